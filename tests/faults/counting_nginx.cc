#include "tests/faults/counting_nginx.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"

namespace brennick::testing {

CountingNginx::CountingNginx(std::size_t payload_bytes, std::size_t bytes_per_second, bool ipv6)
    : payload_bytes_(payload_bytes) {
  const auto nginx = FindProgram("nginx");
  if (!nginx) return;
  const std::string dir = dir_.Path();
  dir_.Write("payload", std::string(payload_bytes, 'x'));
  server_ = std::make_unique<PortServer>(
      1,
      [&](const std::vector<std::uint16_t>& ports) {
        std::ofstream conf(dir + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
             << "worker_rlimit_nofile 16384;\n"
             << "events { worker_connections 8192; }\n"
             << "http {\n"
             << "  log_format whole '$remote_addr $status $body_bytes_sent $request_completion';\n"
             << "  access_log " << dir << "/access.log whole;\n"
             << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n"
             << "  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir << ";\n"
             << "  scgi_temp_path " << dir << ";\n"
             << "  server {\n    listen 127.0.0.1:" << ports[0] << " sndbuf=32k backlog=8192;\n"
             << "    root " << dir << ";\n";
        if (ipv6) conf << "    listen [::1]:" << ports[0] << " backlog=8192;\n";
        if (bytes_per_second > 0) conf << "    limit_rate " << bytes_per_second << ";\n";
        conf << "  }\n}\n";
        conf.close();
        return std::vector<std::string>{*nginx, "-p", dir, "-c", dir + "/nginx.conf"};
      },
      dir_.File("nginx.out"));
}

int CountingNginx::StopAndCountWholeResponses() {
  if (!Started()) return -1;
  server_->Stop();
  std::istringstream log(ReadFile(dir_.File("access.log")));
  const std::string whole = " 200 " + std::to_string(payload_bytes_) + " OK";
  std::string line;
  int count = 0;
  by_source_.clear();
  while (std::getline(log, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.substr(space) != whole) continue;
    count += 1;
    by_source_[line.substr(0, space)] += 1;
  }
  return count;
}

}  // namespace brennick::testing
