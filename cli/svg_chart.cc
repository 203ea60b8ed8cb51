#include "cli/svg_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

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
std::string Open(const std::string& title, const std::string& x_label, const std::string& y_label) {
  std::string svg = "<svg class=\"chart\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
                    "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
                    "\" role=\"img\" aria-label=\"" + EscapeHtml(title) + "\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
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
  Range x{0, 1};
  double most = 0;
  bool any = false;
  for (const ChartSeries& s : series) {
    for (const auto& [px, py] : s.points) {
      x.low = any ? std::min(x.low, px) : px;
      x.high = any ? std::max(x.high, px) : px;
      most = std::max(most, py);
      any = true;
    }
  }
  if (x.high <= x.low) x.high = x.low + 1;
  const Range y = YRange(most);
  std::string svg = Open(title, x_label, y_label) + YTicks(y);
  const double step = NiceStep(x.high - x.low, 8);
  const auto first = static_cast<long>(std::ceil(x.low / step));
  for (long k = first; k <= first + 20; ++k) {
    const double v = static_cast<double>(k) * step;
    if (v > x.high + step / 1000) break;
    svg += XTick(kLeft + x.Scale(v, kPlotWidth), TickLabel(v));
  }
  for (std::size_t i = 0; i < series.size(); ++i) {
    const char* colour = kColours[i % kColours.size()];
    std::string points;
    for (const auto& [px, py] : series[i].points) {
      if (!points.empty()) points += ' ';
      points += Num(kLeft + x.Scale(px, kPlotWidth)) + "," +
                Num(kTop + kPlotHeight - y.Scale(py, kPlotHeight));
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
    const double lx = kLeft + kPlotWidth - 110;
    const double ly = kTop + 14 + 14 * static_cast<double>(i);
    svg += "<rect x=\"" + Num(lx) + "\" y=\"" + Num(ly - 8) +
           "\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/><text x=\"" + Num(lx + 14) +
           "\" y=\"" + Num(ly) + "\" font-size=\"11\">" + EscapeHtml(series[i].name) + "</text>\n";
  }
  if (!any) {
    svg += "<text x=\"" + Num(kLeft + kPlotWidth / 2) + "\" y=\"" + Num(kTop + kPlotHeight / 2) +
           "\" font-size=\"12\" text-anchor=\"middle\">no data</text>\n";
  }
  return svg + "</svg>\n";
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
