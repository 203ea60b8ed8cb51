#pragma once

#include <mutex>
#include <string>

#include "plan/live_values.h"
#include "plan/server_address.h"

namespace brennick {

// The page values clients read at every start. The window thread writes
// the copy; no client thread touches a widget. A check box counts as soon
// as it changes; a text only once it is committed (Enter, or focus leaving
// its box) and fit for a start: until then, or when a start would refuse
// it, clients go on with the one committed before, so that no half-typed
// address ever receives load.
class WindowLiveValues : public LiveValues {
 public:
  struct Checks {
    bool files_box = false;
    bool ssl_smtp = false;
    bool http_ssl = false;
  };

  void SetChecks(const Checks& checks) {
    std::lock_guard hold(lock_);
    checks_ = checks;
  }
  // False, the last committed host kept, when a start would refuse `text`.
  bool CommitHost(const std::string& text) {
    if (ServerTextProblem(text)) return false;
    std::lock_guard hold(lock_);
    host_ = text;
    return true;
  }
  void CommitUrl(const std::string& text) {
    std::lock_guard hold(lock_);
    url_ = text;
  }

  bool FilesBox() const override { return Read(checks_.files_box); }
  bool SSLSMTP() const override { return Read(checks_.ssl_smtp); }
  bool HTTPSSL() const override { return Read(checks_.http_ssl); }
  std::string HostEdit() const override { return Read(host_); }
  std::string URLEdit() const override { return Read(url_); }

 private:
  template <typename T>
  T Read(const T& field) const {
    std::lock_guard hold(lock_);
    return field;
  }

  mutable std::mutex lock_;
  Checks checks_;
  std::string host_;
  std::string url_;
};

}  // namespace brennick
