#pragma once

#include <memory>
#include <utility>

#include "engine/engine.h"
#include "plan/live_values.h"
#include "tests/support/fault_transport.h"

namespace brennick::fuzzing {

// One engine for a whole fuzzing process, since making one costs far more
// than a session; each input's connections open over a script of its own.
// The counters carry over from input to input: read them as differences.
class ScriptedEngine {
 public:
  ScriptedEngine() : engine_(live_, Options(forward_)) {}

  Engine& engine() { return engine_; }
  // The connections opened from now on play `script`.
  std::shared_ptr<testing::FaultTransportFactory> Play(testing::FaultScript script) {
    forward_->current = std::make_shared<testing::FaultTransportFactory>(std::move(script));
    return forward_->current;
  }

 private:
  struct Forward final : TransportFactory {
    ConnectResult Open(const TransportTarget& target) override { return current->Open(target); }
    std::shared_ptr<testing::FaultTransportFactory> current;
  };
  static EngineOptions Options(std::shared_ptr<TransportFactory> transports) {
    EngineOptions options;
    options.client_timeout_ms = 1000;
    options.use_tls = false;
    options.transport_factory = std::move(transports);
    return options;
  }

  FixedLiveValues live_;
  std::shared_ptr<Forward> forward_ = std::make_shared<Forward>();
  Engine engine_;
};

// What the counters moved by between two looks.
inline CounterValues Moved(const CounterValues& before, const CounterValues& after) {
  CounterValues moved;
  moved.Finished = after.Finished - before.Finished;
  moved.Started = after.Started - before.Started;
  moved.Bytes = after.Bytes - before.Bytes;
  moved.HttpErrors = after.HttpErrors - before.HttpErrors;
  moved.Failed = after.Failed - before.Failed;
  moved.SocketFailures = after.SocketFailures - before.SocketFailures;
  return moved;
}

}  // namespace brennick::fuzzing
