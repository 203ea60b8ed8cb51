#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/result_file.h"
#include "cli/svg_chart.h"
#include "stats/latency_histogram.h"

namespace brennick {

// One self-contained HTML page of a result: the plots as inline SVG and the
// summary as tables, with no script and nothing fetched from anywhere.
// Given a baseline, every plot over time and by percentile draws its
// series too, and the tables have a column (or a row) of its figures.
std::string ReportHtml(const ResultFile& result, const std::vector<std::string>& sources,
                       const ResultFile* baseline = nullptr);

// One plot of the page, before it is drawn.
struct ReportPlot {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<ChartSeries> series;
};

// The plots over the run's seconds (exposed for tests): throughput, live
// connections, latency, errors and bytes, the baseline's series after the
// run's in each.
std::vector<ReportPlot> OverTimePlots(const ResultFile& result, const ResultFile* baseline);

// Latency by percentile: (p, milliseconds) from the least item at p = 0 to
// the greatest at the rank of the last item; empty for no item.
ChartSeries PercentileCurve(const std::string& name, const LatencyHistogram& h);

// `brennick-cli report FILE... [--partial] [--baseline FILE] -o PAGE`: the
// files (merged when several) as one page; returns the exit code.
int RunReportCommand(const ReportOptions& options);

}  // namespace brennick
