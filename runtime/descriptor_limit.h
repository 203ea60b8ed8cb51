#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Raises the soft limit of open files to the hard one, as far as the
// system lets it.
void RaiseDescriptorLimit();

// Raises the limit, then says when `need` still asks for more descriptors
// than it allows; `lower` names what the user lowers ("--threads").
std::optional<std::string> DescriptorProblem(const DescriptorNeed& need, std::string_view lower);

}  // namespace brennick
