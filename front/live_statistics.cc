#include "front/live_statistics.h"

#include <cmath>
#include <cstdio>

namespace brennick {
namespace {

// Wide enough for a 64-bit count times 1000 and 100, and for 1024 times a
// 64-bit number of milliseconds.
__extension__ typedef __int128 Wide;

// numerator ÷ denominator with two decimal places, cut toward zero like the
// integer division it is: exact quotients show exactly, others are never
// rounded up. denominator is not 0.
std::string FormatQuotient(Wide numerator, Wide denominator) {
  constexpr int kDigits = 2;
  constexpr Wide kScale = 100;
  Wide quotient = numerator * kScale / denominator;
  const bool negative = quotient < 0;
  if (negative) quotient = -quotient;
  const auto decimal = [](Wide value, std::size_t width) {
    std::string text;
    do {
      text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
      value /= 10;
    } while (value != 0);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
  };
  return (negative ? "-" : "") + decimal(quotient / kScale, 1) + "." +
         decimal(quotient % kScale, kDigits);
}

}  // namespace

CounterSample SampleCounters(const CounterValues& counters, bool infinite_mode) {
  CounterSample sample;
  sample.Target = counters.Target;
  sample.Finished = counters.Finished;
  sample.Active = counters.Active;
  sample.SocketFailures = counters.SocketFailures;
  sample.Bytes = counters.Bytes;
  sample.InfiniteMode = infinite_mode;
  return sample;
}

std::string FormatTruncated(long double value, int digits) {
  // Truncated toward zero, the sign before the whole number: -1.25 is "-1.25".
  if (value < 0) {
    const std::string magnitude = FormatTruncated(-value, digits);
    return magnitude.find_first_not_of("0.") == std::string::npos ? magnitude : "-" + magnitude;
  }
  if (digits <= 0) return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
  const long double whole_part = std::trunc(value);
  std::int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  const auto part = static_cast<std::int32_t>(std::trunc((value - whole_part) * scale));
  std::string fraction = std::to_string(part);
  if (fraction.size() < static_cast<std::size_t>(digits)) {
    fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
  }
  fraction.resize(static_cast<std::size_t>(digits));
  return std::to_string(static_cast<std::int64_t>(whole_part)) + "." + fraction;
}

std::string FormatElapsed(std::chrono::milliseconds elapsed) {
  const std::int64_t ms = elapsed.count() < 0 ? 0 : elapsed.count();
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void PaintFigures(const CounterSample& sample, std::chrono::milliseconds elapsed,
                  StatusPanels& panels) {
  panels.TimePanel = FormatElapsed(elapsed);
  panels.ConPanel = std::to_string(sample.Active);
  panels.KBPanel = FormatQuotient(sample.Bytes, 1024);
  panels.MsgPanel = std::to_string(sample.Finished);
  panels.SockPanel = std::to_string(sample.SocketFailures);
  // The true elapsed milliseconds; never 0, so the first millisecond has rates.
  const Wide divisor_ms = elapsed.count() <= 0 ? 1 : elapsed.count();
  // KB of 1024 bytes per second.
  panels.SpeedPanel = FormatQuotient(Wide{sample.Bytes} * 1000, divisor_ms * 1024);
  panels.MsgSecPanel = FormatQuotient(Wide{sample.Finished} * 1000, divisor_ms);
}

bool TimerTimer(const CounterSample& sample, RunClock& clock, StatusPanels& panels,
                RunClockType::time_point now) {
  if (!clock.RunDone && sample.Finished != 0) {
    PaintFigures(sample, std::chrono::round<std::chrono::milliseconds>(now - clock.RunStart),
                 panels);
  }
  if (!clock.RunDone && sample.Finished >= sample.Target) {
    clock.RunDone = true;
    panels.StatePanel = "Done";
    return sample.InfiniteMode;
  }
  return false;
}

}  // namespace brennick
