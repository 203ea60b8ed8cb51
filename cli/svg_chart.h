#pragma once

#include <string>
#include <vector>

namespace brennick {

// One line of a chart: (x, y) points in ascending x.
struct ChartSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;
};

// One bar over [lower, upper) of a logarithmic x axis.
struct ChartBar {
  double lower = 0;
  double upper = 0;
  double count = 0;
};

// Text made safe for HTML and SVG content and attribute values.
std::string EscapeHtml(const std::string& text);

// A self-contained <svg> element: axes with ticks, one polyline per series
// and a legend; nothing outside the element is referred to.
std::string LineChart(const std::string& title, const std::string& x_label,
                      const std::string& y_label, const std::vector<ChartSeries>& series);

// The same frame with bars on a logarithmic x axis, for latency buckets.
std::string BarChart(const std::string& title, const std::string& x_label,
                     const std::string& y_label, const std::vector<ChartBar>& bars);

}  // namespace brennick
