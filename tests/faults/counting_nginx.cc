#include "tests/faults/counting_nginx.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"

namespace brennick::testing {

CountingNginx::CountingNginx(std::size_t payload_bytes) : payload_bytes_(payload_bytes) {
  const auto nginx = FindProgram("nginx");
  if (!nginx) return;
  const std::string dir = dir_.Path();
  dir_.Write("payload", std::string(payload_bytes, 'x'));
  server_ = std::make_unique<PortServer>(
      1,
      [&](const std::vector<std::uint16_t>& ports) {
        std::ofstream(dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n"
            << "  log_format whole '$status $body_bytes_sent $request_completion';\n"
            << "  access_log " << dir << "/access.log whole;\n"
            << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n"
            << "  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir << ";\n"
            << "  scgi_temp_path " << dir << ";\n"
            << "  server {\n    listen 127.0.0.1:" << ports[0] << " sndbuf=32k;\n"
            << "    root " << dir << ";\n  }\n}\n";
        return std::vector<std::string>{*nginx, "-p", dir, "-c", dir + "/nginx.conf"};
      },
      dir_.File("nginx.out"));
}

int CountingNginx::StopAndCountWholeResponses() {
  if (!Started()) return -1;
  server_->Stop();
  std::istringstream log(ReadFile(dir_.File("access.log")));
  const std::string whole = "200 " + std::to_string(payload_bytes_) + " OK";
  std::string line;
  int count = 0;
  while (std::getline(log, line)) count += line == whole ? 1 : 0;
  return count;
}

}  // namespace brennick::testing
