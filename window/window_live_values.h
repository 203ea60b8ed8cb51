#pragma once

#include <mutex>
#include <string>

#include "plan/live_values.h"

namespace brennick {

// The page values clients read at every start. The window thread writes
// the copy whenever a control changes; no client thread touches a widget.
class WindowLiveValues : public LiveValues {
 public:
  struct Values {
    bool files_box = false;
    bool ssl_smtp = false;
    bool http_ssl = false;
    std::string host;
    std::string url;
  };

  void Set(Values values) {
    std::lock_guard hold(lock_);
    values_ = std::move(values);
  }

  bool FilesBox() const override { return Read(&Values::files_box); }
  bool SSLSMTP() const override { return Read(&Values::ssl_smtp); }
  bool HTTPSSL() const override { return Read(&Values::http_ssl); }
  std::string HostEdit() const override { return Read(&Values::host); }
  std::string URLEdit() const override { return Read(&Values::url); }

 private:
  template <typename T>
  T Read(T Values::*field) const {
    std::lock_guard hold(lock_);
    return values_.*field;
  }

  mutable std::mutex lock_;
  Values values_;
};

}  // namespace brennick
