#include "cli/live_line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cli/error_words.h"

namespace brennick {
namespace {

// One figure of the line; those that may go, go from the lowest rank up.
struct Part {
  std::string text;
  int rank = 0;  // 0: stays
};

std::string Fixed(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The most frequent way the failed items ended, or empty.
std::string TopError(const StatisticsSnapshot& statistics) {
  const auto top =
      std::max_element(statistics.errors.begin(), statistics.errors.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  return top == statistics.errors.end() ? std::string() : CliErrorText(top->first);
}

std::string Joined(const std::vector<Part>& parts) {
  std::string line;
  for (const Part& part : parts) line += (line.empty() ? "" : "  ") + part.text;
  return line;
}

// `text` cut to `width` bytes, never inside a UTF-8 sequence.
std::string CutTo(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string LiveLine(const RunSnapshot& s, bool untargeted, std::string_view state,
                     std::size_t width) {
  const RunTotals& t = s.totals;
  const std::string of = untargeted ? std::string() : "/" + std::to_string(t.target);
  std::vector<Part> parts{
      {Fixed(static_cast<double>(s.elapsed.count()) / 1000, 1) + " s"},
      {std::to_string(t.finished) + of + " items"},
      // Past 100 a second the decimals are noise, and the room is wanted.
      {Fixed(s.ItemsPerSec(), s.ItemsPerSec() >= 100 ? 0 : 1) + "/s"},
      {"ok " + std::to_string(s.Succeeded())},
      {"failed " + std::to_string(t.failed)},
      {"conns " + std::to_string(s.connections_open)},
  };
  if (t.socket_failures > 0)
    parts.push_back({"socket errors " + std::to_string(t.socket_failures), 2});
  if (t.refused_connects > 0) parts.push_back({"refused " + std::to_string(t.refused_connects), 1});
  const std::string top = TopError(s.statistics);
  if (!top.empty()) parts.push_back({"top " + top, 3});
  const std::string end = state.empty() ? std::string() : "  " + std::string(state);
  if (width == 0) return Joined(parts) + end;
  // The state of an ended run is kept whole; the figures fit in what is left.
  if (end.size() >= width) return CutTo(std::string(state), width);
  const std::size_t room = width - end.size();
  // The least telling goes first; the most frequent error is cut before it goes.
  for (int rank = 1; rank <= 3 && Joined(parts).size() > room; ++rank) {
    const auto part =
        std::find_if(parts.begin(), parts.end(), [rank](const Part& p) { return p.rank == rank; });
    if (part == parts.end()) continue;
    if (rank == 3) {
      const std::size_t over = Joined(parts).size() - room;
      constexpr std::size_t kShortest = 12;  // "top " and a name that still reads
      if (part->text.size() >= over + kShortest) {
        part->text = CutTo(part->text, part->text.size() - over);
        continue;
      }
    }
    parts.erase(part);
  }
  return CutTo(Joined(parts), room) + end;
}

}  // namespace brennick
