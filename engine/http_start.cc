#include "engine/http_start.h"

#include "components/integer_text.h"

namespace brennick {

void StartHTTPTestClick(Engine& engine, RunFront& front, const HttpPage& page) {
  front.SetState("Running...");
  const std::int32_t max_threads = StrToInt(page.MaxConn);
  {
    std::lock_guard hold(engine.CounterLock());
    engine.Parameters().MaxThreads = max_threads;
  }
  front.ClearButtonClick();
  front.MarkRunStart();
  engine.Counters().Target = StrToInt(page.CountEdit);
  const std::int32_t pause_ms = StrToInt(page.HSleepInterval);
  {
    std::lock_guard hold(engine.CounterLock());
    engine.Parameters().PauseMs = pause_ms;
  }
  engine.FillClients(TestKind::kHttp, front);
}

}  // namespace brennick
