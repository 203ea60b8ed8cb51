#include "cli/svg_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace brennick {
namespace {

constexpr double kWidth = 560;
constexpr double kHeight = 260;
constexpr double kLeft = 64;
constexpr double kRight = 16;
constexpr double kTop = 30;
constexpr double kBottom = 44;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
constexpr std::array<const char*, 8> kColours{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                              "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Num(double value) { return Format("%.1f", value); }

// A tick label without needless digits: 1500 -> "1500", 0.25 -> "0.25".
std::string TickLabel(double value) {
  std::string text = Format("%.3f", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double NiceStep(double span, int count) {
  if (span <= 0) return 1;
  const double raw = span / count;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) return factor * power;
  }
  return 10 * power;
}

struct Range {
  double low = 0;
  double high = 1;
  double Scale(double v, double length) const { return (v - low) / (high - low) * length; }
};

// The frame, the title and the axis labels; the caller adds the marks.
// `height` is more than kHeight when a legend goes below the plot.
std::string Open(const std::string& title, const std::string& x_label, const std::string& y_label,
                 double height = kHeight) {
  std::string svg = "<svg class=\"chart\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
                    "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) +
                    "\" role=\"img\" aria-label=\"" + EscapeHtml(title) + "\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
         "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Num(kLeft) + "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" +
         EscapeHtml(title) + "</text>\n";
  svg += "<text x=\"" + Num(kLeft + kPlotWidth / 2) + "\" y=\"" + Num(kHeight - 6) +
         "\" font-size=\"11\" text-anchor=\"middle\">" + EscapeHtml(x_label) + "</text>\n";
  svg += "<text x=\"12\" y=\"" + Num(kTop + kPlotHeight / 2) +
         "\" font-size=\"11\" text-anchor=\"middle\" transform=\"rotate(-90 12 " +
         Num(kTop + kPlotHeight / 2) + ")\">" + EscapeHtml(y_label) + "</text>\n";
  svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kPlotWidth) +
         "\" height=\"" + Num(kPlotHeight) + "\" fill=\"none\" stroke=\"#444444\"/>\n";
  return svg;
}

std::string YTicks(const Range& y) {
  std::string svg;
  const double step = NiceStep(y.high - y.low, 5);
  for (int i = 0; i <= 10; ++i) {
    const double value = y.low + i * step;
    if (value > y.high + step / 1000) break;
    const double py = kTop + kPlotHeight - y.Scale(value, kPlotHeight);
    svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + kPlotWidth) + "\" y1=\"" +
           Num(py) + "\" y2=\"" + Num(py) + "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + Num(kLeft - 4) + "\" y=\"" + Num(py + 4) +
           "\" font-size=\"10\" text-anchor=\"end\">" + TickLabel(value) + "</text>\n";
  }
  return svg;
}

std::string XTick(double px, const std::string& label) {
  const double base = kTop + kPlotHeight;
  return "<line x1=\"" + Num(px) + "\" x2=\"" + Num(px) + "\" y1=\"" + Num(base) + "\" y2=\"" +
         Num(base + 4) + "\" stroke=\"#444444\"/>\n<text x=\"" + Num(px) + "\" y=\"" +
         Num(base + 15) + "\" font-size=\"10\" text-anchor=\"middle\">" + label + "</text>\n";
}

// The y range from 0 up to a nice value above every point.
Range YRange(double most) {
  if (most <= 0) return {0, 1};
  // Headroom, so that a flat line does not lie on the frame.
  const double step = NiceStep(most * 1.1, 5);
  return {0, std::ceil(most * 1.1 / step) * step};
}

// A tick of the x axis: where, in the axis' units, and its label.
struct XAxis {
  Range range;
  std::vector<std::pair<double, std::string>> ticks;
};

constexpr int kLegendColumns = 3;
constexpr double kLegendRow = 16;
// Below the x axis' label.
constexpr double kLegendTop = kHeight + 8;

// The lines of `series` on `x`: a polyline per stretch between gaps, a dot
// for a point alone, and the legend in rows under the plot.
std::string Lines(const std::string& title, const std::string& x_label, const std::string& y_label,
                  const std::vector<ChartSeries>& series, const XAxis& x) {
  double most = 0;
  bool any = false;
  for (const ChartSeries& s : series) {
    for (const auto& [px, py] : s.points) {
      if (std::isnan(py)) continue;
      most = std::max(most, py);
      any = true;
    }
  }
  const Range y = YRange(most);
  const auto rows = static_cast<double>((series.size() + kLegendColumns - 1) / kLegendColumns);
  std::string svg = Open(title, x_label, y_label, kLegendTop + rows * kLegendRow) + YTicks(y);
  for (const auto& [at, label] : x.ticks) {
    svg += XTick(kLeft + x.range.Scale(at, kPlotWidth), EscapeHtml(label));
  }
  // A baseline takes the colour of the run's series of its name.
  std::map<std::string, std::size_t> colour_of;
  std::size_t next_colour = 0;
  for (const ChartSeries& s : series) {
    if (!s.baseline && !colour_of.contains(s.name)) colour_of[s.name] = next_colour++;
  }
  for (std::size_t i = 0; i < series.size(); ++i) {
    const ChartSeries& s = series[i];
    auto found = colour_of.find(s.name);
    if (found == colour_of.end()) found = colour_of.emplace(s.name, next_colour++).first;
    const std::string colour = kColours[found->second % kColours.size()];
    const std::string name = s.baseline ? s.name + " (baseline)" : s.name;
    const std::string stroke =
        "stroke=\"" + colour + "\" stroke-width=\"1.5\"" +
        (s.baseline ? " stroke-dasharray=\"5 3\" stroke-opacity=\"0.7\"" : "");
    svg += "<g data-series=\"" + EscapeHtml(name) + "\">\n";
    std::vector<std::string> stretch;
    const auto flush = [&] {
      if (stretch.size() == 1) {
        const std::size_t comma = stretch[0].find(',');
        svg += "<circle cx=\"" + stretch[0].substr(0, comma) + "\" cy=\"" +
               stretch[0].substr(comma + 1) + "\" r=\"2\" fill=\"" + colour + "\"" +
               (s.baseline ? " fill-opacity=\"0.7\"" : "") + "/>\n";
      } else if (!stretch.empty()) {
        std::string points;
        for (const std::string& p : stretch) points += (points.empty() ? "" : " ") + p;
        svg += "<polyline fill=\"none\" " + stroke + " points=\"" + points + "\"/>\n";
      }
      stretch.clear();
    };
    for (const auto& [px, py] : s.points) {
      if (std::isnan(py)) {
        flush();
        continue;
      }
      stretch.push_back(Num(kLeft + x.range.Scale(px, kPlotWidth)) + "," +
                        Num(kTop + kPlotHeight - y.Scale(py, kPlotHeight)));
    }
    flush();
    svg += "</g>\n";
    const double lx =
        kLeft + static_cast<double>(i % kLegendColumns) * (kPlotWidth / kLegendColumns);
    const double ly = kLegendTop + kLegendRow * static_cast<double>(i / kLegendColumns) - 4;
    svg += "<line x1=\"" + Num(lx) + "\" x2=\"" + Num(lx + 18) + "\" y1=\"" + Num(ly - 4) +
           "\" y2=\"" + Num(ly - 4) + "\" " + stroke + "/><text x=\"" + Num(lx + 22) + "\" y=\"" +
           Num(ly) + "\" font-size=\"11\">" + EscapeHtml(name) + "</text>\n";
  }
  if (!any) {
    svg += "<text x=\"" + Num(kLeft + kPlotWidth / 2) + "\" y=\"" + Num(kTop + kPlotHeight / 2) +
           "\" font-size=\"12\" text-anchor=\"middle\">no data</text>\n";
  }
  return svg + "</svg>\n";
}

// "0%", "90%", "99%", "99.9%", ...: the percentile 1 - 10^-decades.
std::string PercentileLabel(int decades) {
  if (decades == 0) return "0%";
  if (decades == 1) return "90%";
  std::string label = "99";
  if (decades > 2) label += "." + std::string(static_cast<std::size_t>(decades - 2), '9');
  return label + "%";
}

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LineChart(const std::string& title, const std::string& x_label,
                      const std::string& y_label, const std::vector<ChartSeries>& series) {
  XAxis x{{0, 1}, {}};
  bool any = false;
  for (const ChartSeries& s : series) {
    for (const auto& [px, py] : s.points) {
      x.range.low = any ? std::min(x.range.low, px) : px;
      x.range.high = any ? std::max(x.range.high, px) : px;
      any = true;
    }
  }
  if (x.range.high <= x.range.low) x.range.high = x.range.low + 1;
  const double step = NiceStep(x.range.high - x.range.low, 8);
  const auto first = static_cast<long>(std::ceil(x.range.low / step));
  for (long k = first; k <= first + 20; ++k) {
    const double v = static_cast<double>(k) * step;
    if (v > x.range.high + step / 1000) break;
    x.ticks.emplace_back(v, TickLabel(v));
  }
  return Lines(title, x_label, y_label, series, x);
}

std::string PercentileChart(const std::string& title, const std::string& y_label,
                            const std::vector<ChartSeries>& series) {
  // At least up to 99.99 %, further for a run with the items to show it.
  constexpr int kLeastDecades = 4;
  constexpr int kMostDecades = 9;
  double reach = kLeastDecades;
  std::vector<ChartSeries> placed = series;
  for (ChartSeries& s : placed) {
    for (auto& [px, py] : s.points) {
      px = std::min(-std::log10(std::max(1 - px, 1e-9)), double{kMostDecades});
      reach = std::max(reach, px);
    }
  }
  XAxis x{{0, std::ceil(reach)}, {}};
  for (int k = 0; k <= static_cast<int>(x.range.high); ++k) {
    x.ticks.emplace_back(k, PercentileLabel(k));
  }
  return Lines(title, "percentile", y_label, placed, x);
}

std::string BarChart(const std::string& title, const std::string& x_label,
                     const std::string& y_label, const std::vector<ChartBar>& bars) {
  Range x{0, 1};  // log10 of the values
  double most = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double low = std::log10(std::max(bars[i].lower, 1e-3));
    const double high = std::log10(std::max(bars[i].upper, 1e-3));
    x.low = i == 0 ? low : std::min(x.low, low);
    x.high = i == 0 ? high : std::max(x.high, high);
    most = std::max(most, bars[i].count);
  }
  x.low = std::floor(x.low);
  x.high = std::max(std::ceil(x.high), x.low + 1);
  const Range y = YRange(most);
  std::string svg = Open(title, x_label, y_label) + YTicks(y);
  for (int decade = static_cast<int>(x.low); decade <= static_cast<int>(x.high); ++decade) {
    svg += XTick(kLeft + x.Scale(decade, kPlotWidth), TickLabel(std::pow(10, decade)));
  }
  for (const ChartBar& bar : bars) {
    const double left = kLeft + x.Scale(std::log10(std::max(bar.lower, 1e-3)), kPlotWidth);
    const double right = kLeft + x.Scale(std::log10(std::max(bar.upper, 1e-3)), kPlotWidth);
    const double height = y.Scale(bar.count, kPlotHeight);
    svg += "<rect x=\"" + Num(left) + "\" y=\"" + Num(kTop + kPlotHeight - height) + "\" width=\"" +
           Num(std::max(right - left, 1.0)) + "\" height=\"" + Num(height) +
           "\" fill=\"#1f77b4\"/>\n";
  }
  if (bars.empty()) {
    svg += "<text x=\"" + Num(kLeft + kPlotWidth / 2) + "\" y=\"" + Num(kTop + kPlotHeight / 2) +
           "\" font-size=\"12\" text-anchor=\"middle\">no data</text>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace brennick
