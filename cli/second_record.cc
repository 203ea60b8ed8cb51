/*
 * Converts one second of a run between a SecondRecord and the JSON object of its line. FromJson
 * and ToJson share the key names, so a key changed in one has to change in the other. Fields that
 * only some files have are optionals: an absent key is read as empty and an empty one is not
 * written, which keeps "not known" apart from 0.
 */
#include "cli/second_record.h"

#include <limits>
#include <stdexcept>

#include "cli/json_fields.h"
#include "cli/result_file.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

// A rate or a length of time: a number, never below 0.
std::optional<double> NotNegative(const Json& line, const char* key) {
  // An absent key passes through as empty; only a number that is present and below 0 is refused,
  // so 0 itself is fine.
  const std::optional<double> value = json_field::OptionalNumber(line, key);
  if (value && *value < 0) {
    throw std::invalid_argument("\"" + std::string(key) + "\" must not be below 0");
  }
  return value;
}

}  // namespace

// Does not look at "type", so the caller has to know already that the line is a second.
SecondRecord SecondRecord::FromJson(const Json& line) {
  using namespace json_field;
  SecondRecord r;
  r.run = Text(At(line, "run"), "run");
  r.shard = Text(At(line, "shard"), "shard");
  // These counters have no fallback, unlike the two groups after them, which stay empty when their
  // key is absent.
  for (const auto& [key, field] :
       {std::pair<const char*, std::int64_t SecondRecord::*>{"t", &SecondRecord::t},
        {"wall", &SecondRecord::wall},
        {"started", &SecondRecord::started},
        {"finished", &SecondRecord::finished},
        {"alive", &SecondRecord::alive},
        {"bytes", &SecondRecord::bytes}}) {
    r.*field = Whole(At(line, key), key);
  }
  for (const auto& [key, field] :
       {std::pair<const char*, std::optional<std::int64_t> SecondRecord::*>{
            "succeeded", &SecondRecord::succeeded},
        {"failed", &SecondRecord::failed},
        {"connections", &SecondRecord::connections},
        {"connections_max", &SecondRecord::connections_max},
        {"in_flight_max", &SecondRecord::in_flight_max},
        {"alive_max", &SecondRecord::alive_max}}) {
    r.*field = OptionalWhole(line, key);
  }
  for (const auto& [key, field] : {std::pair<const char*, std::optional<double> SecondRecord::*>{
                                       "alive_mean", &SecondRecord::alive_mean},
                                   {"items_per_sec", &SecondRecord::items_per_sec},
                                   {"kb_per_sec", &SecondRecord::kb_per_sec},
                                   {"p50_ms", &SecondRecord::p50_ms},
                                   {"p99_ms", &SecondRecord::p99_ms},
                                   {"ms", &SecondRecord::ms},
                                   {"loop_lag_ms", &SecondRecord::loop_lag_ms}}) {
    r.*field = NotNegative(line, key);
  }
  for (const auto& [kind, n] : Object(At(line, "errors"), "errors").items()) {
    r.errors[kind] = Count(n, "errors");
  }
  if (const Json* status = Find(line, "http_status")) {
    // Made before the loop, so that an empty object in the file is kept as an empty table and
    // written again, not mistaken for an absent key.
    r.http_status.emplace();
    for (const auto& [code, n] : Object(*status, "http_status").items()) {
      (*r.http_status)[NumberKey(code, "http_status")] = Count(n, "http_status");
    }
  }
  // Percentiles that the line lacks are not filled in from the histogram: `p50_ms` and `p99_ms`
  // hold only what the line said.
  r.histogram = HistogramFromJson(At(line, "histogram"));
  return r;
}

// The order of the statements is the order of the keys in the line, as the object keeps insertion
// order; the optional ones are put in between so that each has its fixed place.
Json SecondRecord::ToJson() const {
  Json line = {{"type", "second"}, {"run", run},         {"shard", shard},      {"t", t},
               {"wall", wall},     {"started", started}, {"finished", finished}};
  const auto put = [&line](const char* key, const auto& value) {
    if (value) line[key] = *value;
  };
  put("succeeded", succeeded);
  put("failed", failed);
  line["alive"] = alive;
  put("connections", connections);
  put("connections_max", connections_max);
  put("in_flight_max", in_flight_max);
  put("alive_max", alive_max);
  put("alive_mean", alive_mean);
  put("items_per_sec", items_per_sec);
  put("kb_per_sec", kb_per_sec);
  Json kinds = Json::object();
  for (const auto& [kind, n] : errors) kinds[kind] = n;
  // Written even when there were no errors, as an empty object, because FromJson reads this key
  // without a fallback.
  line["errors"] = std::move(kinds);
  put("p50_ms", p50_ms);
  put("p99_ms", p99_ms);
  line["histogram"] = HistogramToJson(histogram);
  line["bytes"] = bytes;
  put("ms", ms);
  put("loop_lag_ms", loop_lag_ms);
  if (http_status) {
    Json status = Json::object();
    // Codes become text keys, which NumberKey turns back into numbers on reading.
    for (const auto& [code, n] : *http_status) status[std::to_string(code)] = n;
    line["http_status"] = std::move(status);
  }
  return line;
}

}  // namespace brennick
