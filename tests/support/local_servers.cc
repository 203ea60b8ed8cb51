#include "tests/support/local_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <random>

#include "net/unique_fd.h"

namespace brennick::testing {
namespace {

bool Accepts(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

PortServer::PortServer(
    std::size_t port_count,
    const std::function<std::vector<std::string>(const std::vector<std::uint16_t>&)>& argv_for,
    const std::string& output_path) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 59999);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<std::uint16_t> chosen;
    for (std::size_t i = 0; i < port_count; ++i) {
      chosen.push_back(static_cast<std::uint16_t>(ports(random)));
    }
    auto child = std::make_unique<ChildProcess>(argv_for(chosen), output_path);
    if (!child->Started()) return;
    // Ready once every port accepts; an exit means a port was taken.
    for (int wait = 0; wait < 250; ++wait) {
      bool all = true;
      for (std::uint16_t port : chosen) all = all && Accepts(port);
      if (all) {
        ports_ = chosen;
        process_ = std::move(child);
        return;
      }
      if (child->WaitForExit(std::chrono::milliseconds(20))) break;
    }
  }
}

void PortServer::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->WaitForExit(std::chrono::seconds(10));
  process_.reset();
}

Certificate::Certificate(const TempDir& dir)
    : cert(dir.File("cert.pem")), key(dir.File("key.pem")) {
  const auto openssl = FindProgram("openssl");
  if (!openssl) return;
  ChildProcess make(
      {*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"},
      dir.File("openssl.out"));
  made = make.WaitForExit(std::chrono::seconds(30)) == 0;
}

Nginx::Nginx(const std::string& root) {
  const auto nginx = FindProgram("nginx");
  Certificate certificate(dir_);
  if (!nginx || !certificate.made) return;
  const std::string dir = dir_.Path();
  server_ = std::make_unique<PortServer>(
      2,
      [&](const std::vector<std::uint16_t>& ports) {
        std::ofstream(dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n"
            << "  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir << ";\n"
            << "  scgi_temp_path " << dir << ";\n"
            << "  server {\n    listen 127.0.0.1:" << ports[0] << ";\n"
            << "    listen 127.0.0.1:" << ports[1] << " ssl;\n"
            << "    ssl_certificate " << certificate.cert << ";\n"
            << "    ssl_certificate_key " << certificate.key << ";\n"
            << "    root " << root << ";\n  }\n}\n";
        return std::vector<std::string>{*nginx, "-p", dir, "-c", dir + "/nginx.conf"};
      },
      dir_.File("nginx.out"));
}

Stunnel::Stunnel(std::uint16_t backend_port) {
  auto stunnel = FindProgram("stunnel4");
  if (!stunnel) stunnel = FindProgram("stunnel");
  Certificate certificate(dir_);
  if (!stunnel || !certificate.made) return;
  const std::string dir = dir_.Path();
  server_ = std::make_unique<PortServer>(
      1,
      [&](const std::vector<std::uint16_t>& ports) {
        std::ofstream(dir + "/stunnel.conf")
            << "foreground = yes\npid =\noutput = " << dir << "/stunnel.log\n"
            << "[smtps]\naccept = 127.0.0.1:" << ports[0] << "\n"
            << "connect = 127.0.0.1:" << backend_port << "\n"
            << "cert = " << certificate.cert << "\nkey = " << certificate.key << "\n";
        return std::vector<std::string>{*stunnel, dir + "/stunnel.conf"};
      },
      dir_.File("stunnel.out"));
}

}  // namespace brennick::testing
