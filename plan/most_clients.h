#pragma once

#include <cstdint>

#include "plan/run_plan.h"

namespace brennick {

// What the clients of one run hold open at once.
struct DescriptorNeed {
  std::int64_t clients = 0;
  // Message files they may hold open together: each is held once for all
  // the sessions sending it.
  std::int64_t files = 0;
};

// The most clients a run has at once: its thread limit, or its items when
// fewer. A refused number of the plan throws EConvertError.
DescriptorNeed MostClients(const SmtpRunPlan& plan);
DescriptorNeed MostClients(const HttpRunPlan& plan);

}  // namespace brennick
