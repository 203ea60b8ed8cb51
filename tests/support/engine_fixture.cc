#include "tests/support/engine_fixture.h"

namespace brennick::testing {

EngineRun::EngineRun(std::int32_t timeout_ms)
    : engine_(std::make_unique<Engine>(live_, EngineOptions{timeout_ms})), front_(*engine_) {}

SmtpPage EngineRun::Page(const std::string& server, const std::string& file_a, int count) const {
  SmtpPage page;
  page.SMTPServer = server;
  page.FromEdit = "sender@example.test";
  page.ToEdit = "rcpt@example.test";
  page.FileEdit1 = file_a;
  page.FileCount1 = std::to_string(count);
  page.FileCount25 = "0";
  page.FileCount500 = "0";
  page.SleepInterval = "0";
  page.MultiCPU = true;
  return page;
}

void EngineRun::Start(const SmtpPage& page) {
  live_.files_box = page.FilesBox;
  live_.ssl_smtp = page.SSLSMTP;
  SendAllButtonClick(*engine_, front_, page);
}

bool EngineRun::Finish(std::chrono::milliseconds limit) { return engine_->WaitForClients(limit); }

}  // namespace brennick::testing
