// Feeds arbitrary datagrams to the DNS reply reader as answers to one query.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/dns_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brennick::TDnsQuery query;
  query.BuildQuery("mail.brennick.test", brennick::kDnsTypeAaaa);
  std::vector<std::uint8_t> reply(data, data + size);
  // The ID is random per query: put it in, so inputs reach past the header.
  if (reply.size() >= 2) {
    reply[0] = static_cast<std::uint8_t>(query.QueryId >> 8);
    reply[1] = static_cast<std::uint8_t>(query.QueryId);
  }
  query.ReadReply(reply.data(), reply.size());
  brennick::Ipv6Bytes first{};
  query.GetIpv6Answer(0, first);
  return 0;
}
