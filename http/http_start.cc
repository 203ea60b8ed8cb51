#include "http/http_start.h"

namespace brennick {

void StartHttpRun(Engine& engine, RunFront& front, const HttpRunPlan& plan) {
  front.SetState("Running...");
  const std::int32_t max_threads = plan.max_threads.Read();
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.MaxThreads = max_threads; });
  front.ClearButtonClick();
  front.MarkRunStart();
  engine.SetTarget(plan.count.Read());
  const std::int32_t pause_ms = plan.pause_ms.Read();
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.PauseMs = pause_ms; });
  engine.FillClients(TestKind::kHttp, front);
}

}  // namespace brennick
