#include "smtp/smtp_protocol.h"

#include "smtp/smtp_client_thread.h"

namespace brennick {
namespace {

// A plain SMTP session spends its time waiting for replies of a few bytes:
// many share a loop that stays busy, where more loops would sleep and be
// woken for every reply.
constexpr std::int32_t kPlainClientsPerLoop = 40;

bool StartsTls(const EngineOptions& options) { return options.smtp.starttls; }

std::int32_t PlainClientsPerLoop(const EngineOptions&) { return kPlainClientsPerLoop; }

std::unique_ptr<FiberTask> MakeClient(SessionHost& host, const ClientArgs& args) {
  return std::make_unique<TSMTPClientThread>(host, args);
}

}  // namespace

Protocol SmtpProtocol() {
  return Protocol{.name = "SMTP",
                  .kind = TestKind::kSmtp,
                  .port = 25,
                  .tls_port = 465,
                  .server_speaks_first = true,
                  .tls_within = &StartsTls,
                  .plain_clients_per_loop = &PlainClientsPerLoop,
                  .make = &MakeClient};
}

}  // namespace brennick
