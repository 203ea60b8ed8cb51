#include "http/http_start.h"

#include "components/integer_text.h"

namespace brennick {

void StartHTTPTestClick(Engine& engine, RunFront& front, const HttpPage& page) {
  front.SetState("Running...");
  const std::int32_t max_threads = StrToInt(page.MaxConn);
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.MaxThreads = max_threads; });
  front.ClearButtonClick();
  front.MarkRunStart();
  engine.SetTarget(StrToInt(page.CountEdit));
  const std::int32_t pause_ms = StrToInt(page.HSleepInterval);
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.PauseMs = pause_ms; });
  engine.FillClients(TestKind::kHttp, front);
}

}  // namespace brennick
