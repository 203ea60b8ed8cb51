#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace brennick {

enum class TestKind : int { kSmtp = 0, kHttp = 1 };

// Run-wide counters. Changes happen under the engine's CounterLock; the tick
// reads each one as a whole value without the lock.
struct RunCounters {
  std::atomic<std::int32_t> Target{0};
  std::atomic<std::int32_t> Finished{0};
  std::atomic<std::int32_t> Started{0};
  std::atomic<std::int32_t> SocketFailures{0};
  std::atomic<std::int64_t> Bytes{0};
  std::atomic<std::int32_t> Active{0};
  // HTTP items whose whole response had a status of 400 or above.
  std::atomic<std::int32_t> HttpErrors{0};
  // Finished items that did not succeed: no whole response, or a refusal.
  std::atomic<std::int32_t> Failed{0};
};

// One reading of the counters, each taken as a whole value.
struct CounterValues {
  std::int32_t Target = 0;
  std::int32_t Finished = 0;
  std::int32_t Started = 0;
  std::int32_t SocketFailures = 0;
  std::int64_t Bytes = 0;
  std::int32_t Active = 0;
  std::int32_t HttpErrors = 0;
  std::int32_t Failed = 0;
};

// What a start operation captures; guarded by CounterLock.
struct RunParameters {
  std::int32_t MaxThreads = 0;
  std::int32_t PauseMs = 0;
  std::string ServerText;
  std::string FileNameA;
  std::string FileNameB;
  std::string FileNameC;
  std::int32_t CountA = 0;
  std::int32_t CountB = 0;
  std::int32_t CountC = 0;
  std::string FolderPath;
  std::vector<std::string> FolderItems;
};

// Each value names what the session sends on the next good reply.
enum class DialogueState : std::uint8_t {
  MailNext = 0,
  RcptNext = 1,
  DataNext = 2,
  BodyNext = 3,
  QuitNext = 5,
  Closing = 7,
  HeloNext = 8,
  // The command line's extended dialogue (EHLO, RFC 3207 STARTTLS, RFC 4954 AUTH).
  StartTlsNext = 9,
  TlsNext = 10,
  AuthNext = 11,
  LoginUserNext = 12,
  LoginPasswordNext = 13,
};

inline constexpr std::size_t kSenderCapacity = 127;

struct TSMTPConnection {
  std::string Sender;
  brennick::DialogueState DialogueState = brennick::DialogueState::MailNext;
  std::string ReplyText;
  std::string MessageFile;
  std::int32_t RecipientCount = 0;
  std::string Recipients;
};

}  // namespace brennick
