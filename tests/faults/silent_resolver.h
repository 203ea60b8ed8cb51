#pragma once

#include <string>

#include "net/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

// A name server on 127.0.0.1:53 that takes every query and answers none,
// named by a resolv.conf of its own mounted over /etc/resolv.conf with
// the system's patient options (5 s a try, 3 tries). Only inside a
// PrivateNetwork: the port and the mount are the namespace's.
class SilentResolver {
 public:
  SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;
  ~SilentResolver();
  bool Started() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }

 private:
  TempDir dir_;
  UniqueFd socket_;  // never read: the queries wait in its buffer, unanswered
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace brennick::testing
