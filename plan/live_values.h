#pragma once

#include <string>

namespace brennick {

// The page values the dispatcher takes afresh at every client start, from
// any thread. The window keeps a copy it refreshes on change.
class LiveValues {
 public:
  virtual ~LiveValues() = default;
  virtual bool FilesBox() const = 0;
  virtual bool SSLSMTP() const = 0;
  virtual bool HTTPSSL() const = 0;
  virtual std::string HostEdit() const = 0;
  virtual std::string URLEdit() const = 0;
};

// Values that never change during a run, as the command line has them.
class FixedLiveValues : public LiveValues {
 public:
  bool files_box = false;
  bool ssl_smtp = false;
  bool http_ssl = false;
  std::string host;
  std::string url;

  bool FilesBox() const override { return files_box; }
  bool SSLSMTP() const override { return ssl_smtp; }
  bool HTTPSSL() const override { return http_ssl; }
  std::string HostEdit() const override { return host; }
  std::string URLEdit() const override { return url; }
};

}  // namespace brennick
