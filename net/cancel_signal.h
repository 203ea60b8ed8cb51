#pragma once

#include "net/unique_fd.h"

namespace brennick {

// A level-triggered signal on an eventfd: readable from Raise() until Clear().
// Every blocking wait of a stream also watches the engine's stop signal, so
// stopping a run wakes all its clients at once.
class CancelSignal {
 public:
  CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Raise();
  bool Raised() const;
  // Lowers it again, for a signal that is raised once per run.
  void Clear();
  // Readable once raised; -1 when the kernel refused an eventfd.
  int Fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
};

}  // namespace brennick
