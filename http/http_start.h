#pragma once

#include <string>

#include "engine/engine.h"
#include "engine/run_front.h"

namespace brennick {

// The HTTP page as typed. Host, URI and the SSL box reach the clients through
// the live values at every start, not from here.
struct HttpPage {
  std::string MaxConn = "10";
  std::string CountEdit = "300";
  std::string HSleepInterval = "50";
};

// The HTTP start operation; a numeric text that is not an integer throws
// EConvertError at its step.
void StartHTTPTestClick(Engine& engine, RunFront& front, const HttpPage& page);

}  // namespace brennick
