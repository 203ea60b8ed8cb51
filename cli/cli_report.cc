#include "cli/cli_report.h"

#include <cstring>

#include "net/win_socket_error.h"

namespace brennick {
namespace {

StatusPanels Figures(const RunReport& report) {
  StatusPanels panels;
  PaintFigures(report.sample, report.elapsed, panels);
  return panels;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// What a stalled run can tell about why no client is left.
std::string StallReason(const RunReport& report) {
  std::string reason;
  for (const auto& [code, count] : report.failure_codes) {
    reason += (reason.empty() ? "" : "; ") + std::to_string(count) + " connects failed with " +
              std::to_string(code) + " (" + WinSockErrorText(code) + ")";
  }
  for (const auto& [file, error] : report.unopened_files) {
    reason += (reason.empty() ? "" : "; ") + std::string("cannot open message file '") + file +
              "': " + std::strerror(error);
  }
  if (reason.empty()) return "every session ended before its item was done";
  return reason;
}

}  // namespace

std::string StatusLine(const RunReport& report) {
  const StatusPanels f = Figures(report);
  return "Time " + f.TimePanel + "  Connections " + f.ConPanel + "  Items " + f.MsgPanel + "/" +
         std::to_string(report.sample.Target) + "  Items/Sec " + f.MsgSecPanel + "  KB " +
         f.KBPanel + "  KB/Sec " + f.SpeedPanel + "  Winsock Errors " + f.SockPanel + "  " +
         report.state;
}

std::string SummaryText(const RunReport& report, bool http) {
  const StatusPanels f = Figures(report);
  std::string text =
      "Time:           " + f.TimePanel + "\n" + "Connections:    " + f.ConPanel + "\n" +
      "Items/Sec:      " + f.MsgSecPanel + "\n" + "KB:             " + f.KBPanel + "\n" +
      "Items:          " + f.MsgPanel + " of " + std::to_string(report.sample.Target) + "\n" +
      "KB/Sec:         " + f.SpeedPanel + "\n" + "Winsock Errors: " + f.SockPanel + "\n";
  for (const auto& [code, count] : report.failure_codes) {
    text += "  failed connects: " + std::to_string(count) + " x " + std::to_string(code) + " (" +
            WinSockErrorText(code) + ")\n";
  }
  if (http) text += "HTTP errors:    " + std::to_string(report.http_errors) + "\n";
  text += "State:          " + report.state + "\n";
  if (report.state == "Stalled") text += "Why:            " + StallReason(report) + "\n";
  return text;
}

std::string SummaryJson(const RunReport& report, bool http) {
  const StatusPanels f = Figures(report);
  const CounterSample& s = report.sample;
  std::string codes;
  for (const auto& [code, count] : report.failure_codes) {
    if (!codes.empty()) codes += ",";
    codes += "\"" + std::to_string(code) + "\":" + std::to_string(count);
  }
  std::string files;
  for (const auto& [file, error] : report.unopened_files) {
    if (!files.empty()) files += ",";
    files += JsonString(file) + ":" + JsonString(std::strerror(error));
  }
  return "{\"state\":" + JsonString(report.state) + ",\"target\":" + std::to_string(s.Target) +
         ",\"finished\":" + std::to_string(s.Finished) +
         ",\"started\":" + std::to_string(report.started) +
         ",\"active\":" + std::to_string(s.Active) +
         ",\"socket_failures\":" + std::to_string(s.SocketFailures) +
         ",\"bytes\":" + std::to_string(s.Bytes) +
         ",\"elapsed_ms\":" + std::to_string(report.elapsed.count()) +
         ",\"items_per_sec\":" + f.MsgSecPanel + ",\"kb_per_sec\":" + f.SpeedPanel +
         (http ? ",\"http_errors\":" + std::to_string(report.http_errors) : std::string()) +
         ",\"failure_codes\":{" + codes + "},\"unopened_files\":{" + files + "}}\n";
}

}  // namespace brennick
