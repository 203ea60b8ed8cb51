// Folds arbitrary replies, and plays them as the peer of a whole SMTP
// session over the fault transport, in pieces of every size. The first byte
// chooses the session: bits 0-3 the largest piece (0: any), bit 4 the peer
// closes after its last reply, bit 5 HELO first, bit 7 TLS. 0xFF bytes split
// the rest into replies: the first goes out at once, each later one once the
// client has written another line, or at once too with bit 6.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "smtp/smtp_client_thread.h"
#include "smtp/smtp_protocol.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scripted_engine.h"
#include "tests/support/fault_transport.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using fuzzing::Require;

constexpr std::string_view kMessage = "Subject: fuzz\r\n\r\nbody\r\n";

void CheckFold(std::string_view input) {
  std::string folded(input);
  FoldReply(folded);
  Require(folded.size() <= input.size() && input.substr(input.size() - folded.size()) == folded,
          "a folded reply is a suffix of the reply");
  // Nothing is left to fold: no complete continuation line at the front.
  Require(folded.find("\r\n") == std::string::npos || folded.size() < 4 || folded[3] != '-',
          "a folded reply starts with its last line");
}

void CheckSession(std::string_view input, const std::string& message_file) {
  if (input.empty()) return;
  const auto flags = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  const bool helo = (flags & 0x20) != 0;
  const bool eager = (flags & 0x40) != 0;
  const bool tls = (flags & 0x80) != 0;

  testing::FaultScript script;
  script.max_read = flags & 0x0F;
  script.close_at_end = (flags & 0x10) != 0;
  std::size_t peer_bytes = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\xff', start);
    std::string reply(input.substr(start, end == std::string_view::npos ? end : end - start));
    peer_bytes += reply.size();
    script.steps.push_back({script.steps.empty() || eager ? "" : "\r\n", std::move(reply)});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  static fuzzing::ScriptedEngine scripted;
  Engine& engine = scripted.engine();
  const auto transports = scripted.Play(std::move(script));
  engine.Configure([&](RunParameters&, TSMTPConnection& connection) {
    connection.Sender = "s@fuzz.test";
    connection.Recipients = "a@fuzz.test;b@fuzz.test";
    connection.RecipientCount = 1;
    connection.DialogueState = helo ? DialogueState::HeloNext : DialogueState::MailNext;
  });
  const CounterValues before = engine.Counters();

  ClientArgs args;
  args.HostName = "mail.fuzz.test";
  args.Item = message_file;
  args.Port = 25;
  args.UseTLS = tls;
  args.ServerSpeaksFirst = SmtpProtocol().server_speaks_first;
  args.Slot = engine.CurrentSlot(0);
  static WorkerStorage storage;
  std::int64_t bytes_read = 0;
  {
    TSMTPClientThread client(engine.Host(), args);
    client.Run(storage);
    bytes_read = client.LastIo().bytes_read;
  }

  // Whatever the replies, the client says only what the dialogue says, in order.
  std::string dialogue = helo ? "HELO " + std::string(kHeloHostName) + "\r\n" : "";
  dialogue += "MAIL From:s@fuzz.test\r\nRCPT To:a@fuzz.test\r\n";
  dialogue += "DATA\r\n" + std::string(kMessage) + "\r\n.\r\nQUIT\r\n";
  const std::string written = transports->Written().at(0);
  Require(dialogue.compare(0, written.size(), written) == 0 && written.size() <= dialogue.size(),
          "the client writes a prefix of the dialogue");
  const CounterValues counters = fuzzing::Moved(before, engine.Counters());
  Require(counters.Bytes == static_cast<std::int64_t>(written.size()),
          "every byte written is counted once");
  // A last reply that came whole just before the peer went away: the item
  // is done without its QUIT. One cut short is no answer at all.
  const std::string_view quit = "QUIT\r\n";
  const std::string_view message_sent =
      std::string_view(dialogue).substr(0, dialogue.size() - quit.size());
  Require(counters.Finished == 0 || written == dialogue || written == message_sent,
          "finished only once the whole message went out");
  Require(counters.Finished == 1 || written != dialogue, "finished once QUIT went out");
  Require(counters.Finished <= 1 && counters.Started == 0, "one item, no other client");
  Require(bytes_read >= 0 && bytes_read <= static_cast<std::int64_t>(peer_bytes),
          "no read past what the peer sent");
  Require(transports->AllClosed() && engine.AliveClients() == 0, "the session cleaned up");
}

}  // namespace
}  // namespace brennick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const brennick::testing::TempDir dir;
  static const std::string message_file = dir.Write("m.eml", std::string(brennick::kMessage));
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  brennick::CheckFold(input);
  brennick::CheckSession(input, message_file);
  return 0;
}
