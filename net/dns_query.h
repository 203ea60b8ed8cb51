#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/cancel_signal.h"
#include "net/clock.h"
#include "net/socket_waiter.h"

namespace brennick {

// A DNS server: a numeric address (IPv4, or IPv6 without brackets), or a
// host name that is looked up first.
struct DnsServer {
  std::string Address;
  std::string HostName;
  std::uint16_t Port = 53;
};

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeCname = 5;
inline constexpr std::uint16_t kDnsTypeMx = 15;
inline constexpr std::uint16_t kDnsTypeAaaa = 28;
inline constexpr std::size_t kDnsMessageBytes = 512;

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// One lookup over UDP (RFC 1035): one query, its reply read into typed
// tables. Every read of the reply is bounded by the bytes received, and
// every field of a record by its RDATA.
class TDnsQuery {
 public:
  TDnsQuery();

  // Sends a query of `type` for `name` to the numeric address of Server;
  // true when a reply was received and read. False at once for a server
  // given by name: its look-up is the caller's, bounded as the caller's are.
  bool Query(const std::string& name, std::uint16_t type);
  bool QueryAAAA(const std::string& name) { return Query(name, kDnsTypeAaaa); }
  // dest := the stored AAAA answer `index`, or 16 zero bytes out of range.
  void GetIpv6Answer(std::int32_t index, Ipv6Bytes& dest) const;

  enum class ReplyOutcome { kNotOurs, kUnusable, kRead };
  // Reads `reply` as the answer to the query last built: kNotOurs when it
  // answers another ID or question, kUnusable when it cannot be read.
  ReplyOutcome ReadReply(const std::uint8_t* reply, std::size_t length);
  // Builds the query in QueryBuffer; returns QueryLength.
  std::int32_t BuildQuery(const std::string& name, std::uint16_t type);

  // Settings.
  std::int32_t TimeoutSeconds = 20;
  std::int32_t TimeoutMs = -1;  // when set, overrides TimeoutSeconds (tests)
  DnsServer Server;
  const CancelSignal* Cancel = nullptr;
  SocketWaiter* Waiter = nullptr;  // none: the look-up waits on its thread

  // The last query ended because Cancel was raised.
  bool Stopped = false;

  // The query.
  std::uint16_t QueryId = 0;
  std::array<std::uint8_t, kDnsMessageBytes> QueryBuffer{};
  std::int32_t QueryLength = 0;

  // The reply header.
  std::int32_t ReplyLength = -1;
  std::uint32_t ReplyId = 0;
  std::uint32_t ReplyCode = 0;
  std::uint32_t ReplyOpcode = 0;
  bool AuthoritativeFlag = false;
  bool TruncatedFlag = false;
  bool RecursionAvailableFlag = false;
  std::uint32_t QuestionCount = 0;
  std::uint32_t AnswerCount = 0;
  std::uint32_t AuthorityCount = 0;
  std::uint32_t AdditionalCount = 0;
  std::uint32_t QuestionType = 0;
  std::uint32_t QuestionClass = 0;
  std::string QuestionName;

  // The answer tables.
  std::int32_t MxCount = 0;
  std::int32_t Ipv4Count = 0;
  std::int32_t NameCount = 0;
  std::int32_t Ipv6Count = 0;
  std::vector<std::string> AnswerNames;
  std::vector<std::uint32_t> AnswerTypes;
  std::vector<std::uint32_t> AnswerClasses;
  std::vector<std::uint32_t> AnswerTtls;
  std::vector<std::int32_t> AnswerSlots;
  std::vector<std::uint32_t> MxPreferences;
  std::vector<std::string> MxHosts;
  std::vector<std::array<std::uint8_t, 4>> Ipv4Answers;
  std::vector<Ipv6Bytes> Ipv6Answers;
  std::vector<std::string> NameAnswers;

 private:
  void BuildHeader();
  std::int32_t BuildQuestion(const std::string& name, std::uint16_t type);
  bool SendQuery();
  bool Exchange(int udp_socket);

  // A query without a fresh ID, to read a reply into.
  struct Unnumbered {};
  explicit TDnsQuery(Unnumbered) {}

  std::string asked_name_;
  std::uint16_t asked_type_ = 0;
};

// How a look-up asks its servers: each for at most `per_server_ms`, in
// `attempts` rounds, all before `deadline` on the clock of `waiter`.
struct DnsAsk {
  std::int32_t per_server_ms = 5000;
  std::int32_t attempts = 1;
  Clock::TimePoint deadline;
  const CancelSignal* cancel = nullptr;
  SocketWaiter* waiter = nullptr;
};

enum class DnsAskEnd { kAnswered, kNoSuchName, kNoAnswer, kStopped };

// Asks `servers` in order the question of `type` for `name` until one
// answers it: kAnswered with its reply in `reply`, or kNoSuchName when it
// says there is no such name. A server that fails (SERVFAIL, REFUSED, no
// reply in time, a closed port) passes the question on to the next. Each
// waits no longer than an even share of the time left among the servers
// left in its round, so that a silent first server leaves the others time.
DnsAskEnd AskServers(const std::string& name, std::uint16_t type,
                     const std::vector<DnsServer>& servers, const DnsAsk& ask, TDnsQuery& reply);

// The C library's resolver helpers are always there on this platform.
bool LoadIPv6Helper();

}  // namespace brennick
