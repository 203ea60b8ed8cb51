#include "engine/protocol.h"

#include "engine/engine_options.h"

namespace brennick {

const Protocol* FindProtocol(const ProtocolTable& table, TestKind kind,
                             const EngineOptions& options) {
  for (const Protocol& protocol : table) {
    if (protocol.kind == kind && (protocol.chosen == nullptr || protocol.chosen(options))) {
      return &protocol;
    }
  }
  return nullptr;
}

}  // namespace brennick
