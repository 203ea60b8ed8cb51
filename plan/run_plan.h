#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brennick {

// A number of a run's plan: its value or, when the window's text for it was
// no number, the failure its start raises at the step that reads it, after
// the steps before it took effect.
class PlanNumber {
 public:
  PlanNumber() = default;
  // The command line's numbers are values from the start.
  PlanNumber(std::int32_t value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  static PlanNumber Refused(std::string message);

  // Throws EConvertError with the refusal's message.
  std::int32_t Read() const;
  // None for a refused number.
  std::optional<std::int32_t> Value() const;

 private:
  std::int32_t value_ = 0;
  std::optional<std::string> refusal_;
};

// What an SMTP start hands the engine, in the order the start takes it.
struct SmtpRunPlan {
  bool multi_cpu = false;
  // Shift, Ctrl and Alt were held: infinite mode goes on.
  bool infinite = false;
  bool send_helo = false;
  PlanNumber max_threads;
  std::string sender;
  std::string recipients;
  // Every file of the folder once, instead of the three files.
  bool folder = false;
  std::string folder_path;  // as typed; a trailing "\" counts as "/"
  PlanNumber count_c;
  PlanNumber count_a;
  PlanNumber count_b;
  std::string server_text;
  std::string file_a;
  std::string file_b;
  std::string file_c;
  PlanNumber pause_ms;
};

// What an HTTP start hands the engine. Host, URI and TLS reach the clients
// through the live values at every client start.
struct HttpRunPlan {
  PlanNumber max_threads;
  PlanNumber count;
  PlanNumber pause_ms;
};

}  // namespace brennick
