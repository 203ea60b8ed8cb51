#include "net/dns_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>

#include "net/unique_fd.h"

namespace brennick {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kNameLimit = 255;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kTableLimit = 51;      // A, MX and AAAA records each
constexpr std::size_t kNameTableLimit = 11;  // every other type together

// Bounded reads over the reply: every fetch says whether it fitted.
class ReplyReader {
 public:
  ReplyReader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

  std::optional<std::uint16_t> U16(std::size_t at) const {
    if (at + 2 > length_) return std::nullopt;
    return static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  std::optional<std::uint32_t> U32(std::size_t at) const {
    const auto high = U16(at);
    const auto low = U16(at + 2);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint32_t>(*high) << 16 | *low;
  }
  bool Has(std::size_t at, std::size_t count) const {
    return at <= length_ && count <= length_ - at;
  }
  // `count` bytes at `at`; the caller has checked Has(at, count).
  std::span<const std::uint8_t> Bytes(std::size_t at, std::size_t count) const {
    return {data_ + at, count};
  }

  // A domain name at `at` (RFC 1035 4.1.4); returns the position after it.
  // Its labels and its first pointer lie before `end`; a pointer must point
  // before the labels that led to it, so every jump goes further back and
  // decoding always ends.
  std::optional<std::size_t> Name(std::size_t at, std::string& name,
                                  std::size_t end = SIZE_MAX) const {
    name.clear();
    std::optional<std::size_t> after;
    std::size_t position = at;
    std::size_t segment_start = at;
    std::size_t limit = std::min(end, length_);
    const auto fits = [&](std::size_t from, std::size_t count) {
      return from <= limit && count <= limit - from;
    };
    for (;;) {
      if (!fits(position, 1)) return std::nullopt;
      const std::uint8_t length = data_[position];
      if (length == 0) {
        if (!after) after = position + 1;
        return after;
      }
      if ((length & 0xC0) == 0xC0) {
        if (!fits(position, 2)) return std::nullopt;
        const std::size_t target =
            static_cast<std::size_t>(length & 0x3F) << 8 | data_[position + 1];
        if (target >= segment_start) return std::nullopt;
        if (!after) after = position + 2;
        position = segment_start = target;
        limit = length_;
        continue;
      }
      if ((length & 0xC0) != 0 || !fits(position + 1, length)) return std::nullopt;
      if (!name.empty()) Append(name, ".", 1);
      Append(name, reinterpret_cast<const char*>(data_ + position + 1), length);
      position += 1 + length;
    }
  }

 private:
  static void Append(std::string& name, const char* text, std::size_t count) {
    if (name.size() < kNameLimit) name.append(text, std::min(count, kNameLimit - name.size()));
  }

  const std::uint8_t* data_;
  std::size_t length_;
};

// The RDATA of one record: fixed fields are read from its RDLENGTH bytes
// only; names may point back into the whole reply.
class RecordData {
 public:
  // The caller has checked reply.Has(at, length).
  RecordData(const ReplyReader& reply, std::size_t at, std::size_t length)
      : reply_(reply), at_(at), bytes_(reply.Bytes(at, length)) {}

  std::optional<std::uint16_t> U16(std::size_t offset) const {
    if (offset > bytes_.size() || 2 > bytes_.size() - offset) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]);
  }
  // The first `out.size()` bytes, if there are as many.
  bool Copy(std::span<std::uint8_t> out) const {
    if (out.size() > bytes_.size()) return false;
    std::copy_n(bytes_.begin(), out.size(), out.begin());
    return true;
  }
  bool Name(std::size_t offset, std::string& name) const {
    return offset <= bytes_.size() &&
           reply_.Name(at_ + offset, name, at_ + bytes_.size()).has_value();
  }

 private:
  const ReplyReader& reply_;
  std::size_t at_;
  std::span<const std::uint8_t> bytes_;
};

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

bool LoadIPv6Helper() { return true; }

TDnsQuery::TDnsQuery() {
  // A random first ID makes a forged reply a guess, not a certainty.
  std::random_device random;
  QueryId = static_cast<std::uint16_t>(random());
}

void TDnsQuery::BuildHeader() {
  QueryBuffer.fill(0);
  PutU16(&QueryBuffer[0], QueryId);
  PutU16(&QueryBuffer[2], 0x0100);  // standard query, recursion desired
  PutU16(&QueryBuffer[4], 1);       // one question
}

std::int32_t TDnsQuery::BuildQuestion(const std::string& name, std::uint16_t type) {
  std::size_t at = kHeaderBytes;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::size_t length = std::min<std::size_t>(end - start, 255);
    QueryBuffer[at++] = static_cast<std::uint8_t>(length);
    std::copy_n(name.begin() + static_cast<std::ptrdiff_t>(start), length,
                QueryBuffer.begin() + static_cast<std::ptrdiff_t>(at));
    at += length;
    start = end + 1;
  }
  QueryBuffer[at++] = 0;
  PutU16(&QueryBuffer[at], type);
  PutU16(&QueryBuffer[at + 2], kClassIn);
  at += 4;
  return static_cast<std::int32_t>(at - kHeaderBytes);
}

std::int32_t TDnsQuery::BuildQuery(const std::string& name, std::uint16_t type) {
  const std::string cut = name.substr(0, kNameLimit);
  QueryId = static_cast<std::uint16_t>(QueryId + 1);
  BuildHeader();
  QueryLength = static_cast<std::int32_t>(kHeaderBytes) + BuildQuestion(cut, type);
  asked_name_ = cut;
  if (!asked_name_.empty() && asked_name_.back() == '.') asked_name_.pop_back();
  asked_type_ = type;
  return QueryLength;
}

bool TDnsQuery::Query(const std::string& name, std::uint16_t type) {
  BuildQuery(name, type);
  return SendQuery();
}

bool TDnsQuery::SendQuery() {
  ReplyLength = -1;
  Stopped = false;
  const std::string& text = Server.Address.empty() ? Server.HostName : Server.Address;
  sockaddr_storage server{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&server);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&server);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(Server.Port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(Server.Port);
    length = sizeof *v6;
  } else {
    return false;
  }
  if ((server.ss_family == AF_INET && v4->sin_addr.s_addr == htonl(INADDR_ANY)) ||
      (server.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr))) {
    return false;
  }
  const UniqueFd udp(::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!udp.Valid()) return false;
  // Connected: datagrams from any other address are not received.
  if (::connect(udp.Get(), reinterpret_cast<const sockaddr*>(&server), length) != 0) {
    return false;
  }
  const bool answered = Exchange(udp.Get());
  if (Waiter != nullptr) Waiter->Forget(udp.Get());
  return answered;
}

bool TDnsQuery::Exchange(int udp_socket) {
  // One deadline for the whole exchange, on the clock the waits run on.
  const Clock& clock = WaitClockOf(Waiter);
  const auto timeout = TimeoutMs >= 0
                           ? std::chrono::milliseconds(TimeoutMs)
                           : std::chrono::milliseconds(std::int64_t{TimeoutSeconds} * 1000);
  const Clock::TimePoint deadline = clock.Now() + timeout;
  // Rounded up: a wait ends at its deadline, not a fraction of a millisecond before.
  const auto left_ms = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now());
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
  };
  // The wait's end; false when it was not the socket's readiness.
  const auto wait = [&](short events) {
    const std::int32_t left = left_ms();
    if (left == 0) return false;
    const WaitOutcome outcome = WaitForSocket(Waiter, udp_socket, events, left, Cancel);
    Stopped = outcome == WaitOutcome::kCancelled;
    return outcome == WaitOutcome::kReady;
  };

  for (;;) {
    const ssize_t sent = ::send(udp_socket, QueryBuffer.data(),
                                static_cast<std::size_t>(QueryLength), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == QueryLength) break;
    if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
    if (!wait(POLLOUT)) return false;
  }

  std::array<std::uint8_t, kDnsMessageBytes> reply{};
  for (;;) {
    const ssize_t got = ::recv(udp_socket, reply.data(), reply.size(), MSG_DONTWAIT);
    if (got >= 0) {
      // Not the answer to this question: keep waiting, so a stray or
      // forged datagram cannot end the lookup.
      const ReplyOutcome outcome = ReadReply(reply.data(), static_cast<std::size_t>(got));
      if (outcome == ReplyOutcome::kNotOurs) continue;
      return outcome == ReplyOutcome::kRead;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;  // e.g. the server port is closed
    if (!wait(POLLIN)) return false;
  }
}

TDnsQuery::ReplyOutcome TDnsQuery::ReadReply(const std::uint8_t* data, std::size_t length) {
  constexpr ReplyOutcome kNotOurs = ReplyOutcome::kNotOurs;
  constexpr ReplyOutcome kUnusable = ReplyOutcome::kUnusable;
  const ReplyReader reader(data, length);
  if (length < kHeaderBytes || length > kDnsMessageBytes) return kNotOurs;
  const std::uint16_t flags = *reader.U16(2);
  if ((flags & 0x8000) == 0 || *reader.U16(0) != QueryId) return kNotOurs;

  const std::uint32_t question_count = *reader.U16(4);
  const std::uint32_t answer_count = *reader.U16(6);
  std::size_t at = kHeaderBytes;
  std::string question_name;
  std::uint32_t question_type = 0;
  std::uint32_t question_class = 0;
  if (question_count != 0) {
    const auto after = reader.Name(at, question_name);
    if (!after || !reader.U16(*after) || !reader.U16(*after + 2)) return kNotOurs;
    question_type = *reader.U16(*after);
    question_class = *reader.U16(*after + 2);
    at = *after + 4;
  }
  // The reply must answer the question that was asked.
  if (question_count == 0 || !EqualNoCase(question_name, asked_name_) ||
      question_type != asked_type_ || question_class != kClassIn) {
    return kNotOurs;
  }

  // Everything is read into a new query first: an unusable reply changes nothing.
  TDnsQuery next{Unnumbered{}};
  next.QueryId = QueryId;
  next.asked_name_ = asked_name_;
  next.asked_type_ = asked_type_;
  for (std::uint32_t i = 0; i < answer_count; ++i) {
    std::string owner;
    const auto after = reader.Name(at, owner);
    if (!after || !reader.Has(*after, 10)) return kUnusable;
    const std::uint16_t type = *reader.U16(*after);
    const std::size_t data_at = *after + 10;
    const std::size_t data_length = *reader.U16(*after + 8);
    if (!reader.Has(data_at, data_length)) return kUnusable;
    next.AnswerNames.push_back(owner);
    next.AnswerTypes.push_back(type);
    next.AnswerClasses.push_back(*reader.U16(*after + 2));
    next.AnswerTtls.push_back(*reader.U32(*after + 4));
    at = data_at + data_length;

    // Stored while its table has room; records beyond are read and skipped.
    const RecordData rdata(reader, data_at, data_length);
    std::int32_t slot = -1;
    if (type == kDnsTypeA) {
      if (next.Ipv4Answers.size() < kTableLimit) {
        std::array<std::uint8_t, 4> address{};
        if (!rdata.Copy(address)) return kUnusable;
        slot = static_cast<std::int32_t>(next.Ipv4Answers.size());
        next.Ipv4Answers.push_back(address);
      }
    } else if (type == kDnsTypeMx) {
      if (next.MxHosts.size() < kTableLimit) {
        std::string host;
        const auto preference = rdata.U16(0);
        if (!preference || !rdata.Name(2, host)) return kUnusable;
        slot = static_cast<std::int32_t>(next.MxHosts.size());
        next.MxPreferences.push_back(*preference);
        next.MxHosts.push_back(host);
      }
    } else if (type == kDnsTypeAaaa) {
      if (next.Ipv6Answers.size() < kTableLimit) {
        Ipv6Bytes address{};
        if (!rdata.Copy(address)) return kUnusable;
        slot = static_cast<std::int32_t>(next.Ipv6Answers.size());
        next.Ipv6Answers.push_back(address);
      }
    } else if (next.NameAnswers.size() < kNameTableLimit) {
      std::string name;
      if (!rdata.Name(0, name)) return kUnusable;
      slot = static_cast<std::int32_t>(next.NameAnswers.size());
      next.NameAnswers.push_back(name);
    }
    next.AnswerSlots.push_back(slot);
  }

  next.ReplyLength = static_cast<std::int32_t>(length);
  next.ReplyId = *reader.U16(0);
  next.ReplyCode = flags & 0x000F;
  next.ReplyOpcode = flags >> 11 & 0x000F;
  next.AuthoritativeFlag = (flags & 0x0400) != 0;
  next.TruncatedFlag = (flags & 0x0200) != 0;
  next.RecursionAvailableFlag = (flags & 0x0080) != 0;
  next.QuestionCount = question_count;
  next.AnswerCount = answer_count;
  next.AuthorityCount = *reader.U16(8);
  next.AdditionalCount = *reader.U16(10);
  next.QuestionName = question_name;
  next.QuestionType = question_type;
  next.QuestionClass = question_class;
  next.MxCount = static_cast<std::int32_t>(next.MxHosts.size());
  next.Ipv4Count = static_cast<std::int32_t>(next.Ipv4Answers.size());
  next.NameCount = static_cast<std::int32_t>(next.NameAnswers.size());
  next.Ipv6Count = static_cast<std::int32_t>(next.Ipv6Answers.size());
  // The settings stay this object's own.
  next.TimeoutSeconds = TimeoutSeconds;
  next.TimeoutMs = TimeoutMs;
  next.Server = Server;
  next.Cancel = Cancel;
  next.Waiter = Waiter;
  next.QueryBuffer = QueryBuffer;
  next.QueryLength = QueryLength;
  *this = std::move(next);
  return ReplyOutcome::kRead;
}

DnsAskEnd AskServers(const std::string& name, std::uint16_t type,
                     const std::vector<DnsServer>& servers, const DnsAsk& ask, TDnsQuery& reply) {
  constexpr std::uint32_t kNameError = 3;
  const Clock& clock = WaitClockOf(ask.waiter);
  for (std::int32_t round = 0; round < ask.attempts; ++round) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(ask.deadline - clock.Now()).count();
      if (left <= 0) return DnsAskEnd::kNoAnswer;
      const auto share = left / static_cast<std::int64_t>(servers.size() - i);
      TDnsQuery query;
      const std::int64_t longest = std::max(ask.per_server_ms, 1);
      query.TimeoutMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(share, 1, longest));
      query.Server = servers[i];
      query.Cancel = ask.cancel;
      query.Waiter = ask.waiter;
      const bool read = query.Query(name, type);
      if (query.Stopped) return DnsAskEnd::kStopped;
      if (!read) continue;
      // A truncated reply without the records asked for is no answer.
      const std::int64_t of_type = type == kDnsTypeA      ? query.Ipv4Count
                                   : type == kDnsTypeAaaa ? query.Ipv6Count
                                                          : query.AnswerCount;
      if (query.ReplyCode == 0 && (!query.TruncatedFlag || of_type > 0)) {
        reply = std::move(query);
        return DnsAskEnd::kAnswered;
      }
      if (query.ReplyCode == kNameError) return DnsAskEnd::kNoSuchName;
    }
  }
  return DnsAskEnd::kNoAnswer;
}

void TDnsQuery::GetIpv6Answer(std::int32_t index, Ipv6Bytes& dest) const {
  if (index >= 0 && index < Ipv6Count) {
    dest = Ipv6Answers[static_cast<std::size_t>(index)];
  } else {
    dest.fill(0);
  }
}

}  // namespace brennick
