#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "tests/support/temp_dir.h"
#include "window/form_start.h"

namespace brennick {

struct EngineTestAccess {
  static RunCounters& Counters(Engine& engine) { return engine.dispatcher_.Tally().Counters(); }
  static int Pacers(const Engine& engine) { return engine.life_.Pacers(); }
  static ClientLoops* Loops(Engine& engine) { return engine.loops_.get(); }
};

}  // namespace brennick

namespace brennick::testing {

// The front end of a test: no display, counters reset as the window does.
class TestFront : public RunFront {
 public:
  explicit TestFront(Engine& engine) : engine_(engine) {}
  void SetState(std::string_view text) override { state = text; }
  void ClearButtonClick() override { engine_.ResetCounters(); }
  void MarkRunStart() override {}
  std::string state;

 private:
  Engine& engine_;
};

// An engine with short client time-outs and one run at a time.
class EngineRun {
 public:
  // Every client wait, read, write and TLS call bounded by `timeout_ms`.
  explicit EngineRun(std::int32_t timeout_ms = 2000);
  // With every protocol when `options` names none.
  explicit EngineRun(const EngineOptions& options);
  static EngineOptions Options(std::int32_t timeout_ms);

  // A page with one plan row of `count` items of file A, pause 0, all CPUs.
  SmtpPage Page(const std::string& server, const std::string& file_a, int count = 1) const;
  void Start(const SmtpPage& page);
  void StartHttp(const std::string& host, const std::string& uri, int count, int threads = 1,
                 bool tls = false);
  // True when every client thread has ended in time.
  bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

  Engine& engine() { return *engine_; }
  FixedLiveValues& live() { return live_; }
  CounterValues counters() const { return engine_->Counters(); }

 private:
  FixedLiveValues live_;
  std::unique_ptr<Engine> engine_;
  TestFront front_;
};

}  // namespace brennick::testing
