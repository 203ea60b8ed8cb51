#pragma once

#include <cstddef>
#include <cstdint>

namespace brennick {

// The most the command line takes of each input: far above what a real run
// uses, and low enough that no value or file can exhaust the machine before
// the run starts. The README states each.

// Client connections at once: the kernel gives a process about a million
// descriptors at most (fs.nr_open), one a client.
inline constexpr std::int32_t kMostThreads = 1'000'000;
// Event loops: each is pinned to a processor of its own, and the processor
// sets of Linux hold 1024.
inline constexpr std::int32_t kMostLoops = 1024;
// RCPT commands of one message: servers take 100 at least, and limit it to
// a few thousand (Postfix 1000, Exchange 5000).
inline constexpr std::int32_t kMostRecipientsPerMessage = 10'000;
// -H lines: servers refuse more than about 100 header fields.
inline constexpr std::size_t kMostHeaderLines = 100;
inline constexpr std::size_t kMostBodyBytes = std::size_t{1} << 30;
// --urls and --recipients.
inline constexpr std::size_t kMostListBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMostListLines = 1'000'000;
// The first line of --password-file.
inline constexpr std::size_t kMostPasswordBytes = 1024;
// Shards of one run.
inline constexpr std::int32_t kMostShards = 10'000;
// A line of a result file: a summary with every phase's histogram full is
// well under 1 MiB.
inline constexpr std::size_t kMostResultLineBytes = std::size_t{16} << 20;

}  // namespace brennick
