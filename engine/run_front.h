#pragma once

#include <string_view>

namespace brennick {

// What a start operation needs of the front end that owns the run display.
class RunFront {
 public:
  virtual ~RunFront() = default;
  virtual void SetState(std::string_view text) = 0;
  // Counters to zero and the run marked in progress.
  virtual void ClearButtonClick() = 0;
  virtual void MarkRunStart() = 0;
  // Lets waiting window messages through between two client starts.
  virtual void PumpMessages() {}
};

}  // namespace brennick
