#include "tests/support/engine_fixture.h"

#include "protocols/standard_protocols.h"

namespace brennick::testing {

namespace {

// Every protocol, unless the test gave its own.
EngineOptions WithProtocols(EngineOptions options) {
  if (options.protocols.empty()) options.protocols = StandardProtocols();
  return options;
}

}  // namespace

EngineOptions EngineRun::Options(std::int32_t timeout_ms) {
  EngineOptions options;
  options.protocols = StandardProtocols();
  options.client_timeout_ms = timeout_ms;
  return options;
}

EngineRun::EngineRun(std::int32_t timeout_ms) : EngineRun(Options(timeout_ms)) {}

EngineRun::EngineRun(const EngineOptions& options)
    : engine_(std::make_unique<Engine>(live_, WithProtocols(options))), front_(*engine_) {}

void EngineRun::StartHttp(const std::string& host, const std::string& uri, int count, int threads,
                          bool tls) {
  live_.host = host;
  live_.url = uri;
  live_.http_ssl = tls;
  HttpPage page;
  page.MaxConn = std::to_string(threads);
  page.CountEdit = std::to_string(count);
  page.HSleepInterval = "0";
  StartHTTPTestClick(*engine_, front_, page);
}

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
