#include "protocols/standard_protocols.h"

#include "http/http_protocol.h"
#include "smtp/smtp_protocol.h"

namespace brennick {

// The dispatcher takes the first of a run's kind whose rule chooses it.
ProtocolTable StandardProtocols() {
  return {
      SmtpProtocol(),
      Http1Protocol(),
      Http2Protocol(),
  };
}

}  // namespace brennick
