#include "plan/run_plan.h"

#include "components/integer_text.h"

namespace brennick {

PlanNumber PlanNumber::Refused(std::string message) {
  PlanNumber number;
  number.refusal_ = std::move(message);
  return number;
}

std::optional<std::int32_t> PlanNumber::Value() const {
  if (refusal_) return std::nullopt;
  return value_;
}

std::int32_t PlanNumber::Read() const {
  if (refusal_) throw EConvertError(*refusal_);
  return value_;
}

}  // namespace brennick
