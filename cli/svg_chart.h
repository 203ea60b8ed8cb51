#pragma once

#include <string>
#include <vector>

namespace brennick {

// One line of a chart: (x, y) points in ascending x. A NaN y is a gap: the
// line stops before it and starts again after it.
struct ChartSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;
  // A baseline's series: dashed and lighter, in the colour of the run's
  // series of the same name, so that the two read as a pair.
  bool baseline = false;
};

// One bar over [lower, upper) of a logarithmic x axis.
struct ChartBar {
  double lower = 0;
  double upper = 0;
  double count = 0;
};

// Text made safe for HTML and SVG content and attribute values.
std::string EscapeHtml(const std::string& text);

// A self-contained <svg> element: axes with ticks, the lines of each series
// in a <g data-series="NAME"> (baseline ones "NAME (baseline)") and a
// legend; nothing outside the element is referred to.
std::string LineChart(const std::string& title, const std::string& x_label,
                      const std::string& y_label, const std::vector<ChartSeries>& series);

// The same for latency by percentile: each point's x is a fraction p in
// [0, 1), drawn at log10(1 / (1 - p)) so that the tail gets the room, with
// ticks at 0 %, 90 %, 99 %, 99.9 %, ...
std::string PercentileChart(const std::string& title, const std::string& y_label,
                            const std::vector<ChartSeries>& series);

// The same frame with bars on a logarithmic x axis, for latency buckets.
std::string BarChart(const std::string& title, const std::string& x_label,
                     const std::string& y_label, const std::vector<ChartBar>& bars);

}  // namespace brennick
