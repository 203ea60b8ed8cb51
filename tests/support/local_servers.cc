/*
 * Starts real server programs on loopback ports for tests and makes the certificates they serve.
 * PortServer picks random ports, has a callback write the configuration and build the command line
 * for them, and then polls ListensOn() until the child itself holds every port. Nginx and Stunnel
 * supply such callbacks and keep their files in a temporary directory of their own. Failure is not
 * thrown but left as state, so callers check Started() or `made` before they use a port or a path.
 */
#include "tests/support/local_servers.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace brennick::testing {

bool ListensOn(pid_t pid, std::uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout;
    // State 0A is LISTEN. The nine fields before it have been consumed, so the next one is the
    // socket's inode; the table's heading line never matches.
    if (address == local && state == "0A") fields >> inode;
  }
  if (inode.empty()) return false;
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code error;
  // An open socket shows up among a process's descriptors as a link to "socket:[inode]", which
  // ties the listener to this pid. With the error code, a process already gone gives an empty
  // listing instead of an exception.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == wanted) return true;
  }
  return false;
}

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
    // A program that cannot be started will not do better on other ports, so there is no further
    // attempt; process_ stays null and Started() is false.
    if (!child->Started()) return;
    // Ready once it listens on every port; an exit means a port was taken.
    for (int wait = 0; wait < 250; ++wait) {
      bool all = true;
      for (std::uint16_t port : chosen) all = all && ListensOn(child->Pid(), port);
      if (all) {
        // Set only on success; until then Port() throws, as ports_ is empty.
        ports_ = chosen;
        process_ = std::move(child);
        return;
      }
      // The wait for an exit doubles as the pause between polls, so a child that fails to bind
      // ends the attempt at once.
      if (child->WaitForExit(std::chrono::milliseconds(20))) break;
    }
  }
}

void PortServer::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->WaitForExit(std::chrono::seconds(10));
  // From here Started() is false and a second Stop() does nothing, while Port() still gives the
  // old numbers.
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
  // The paths are filled in even when openssl is absent or fails, so `made` alone tells whether
  // the files can be used.
  made = make.WaitForExit(std::chrono::seconds(30)) == 0;
}

// The file names differ from those of the self-signed constructor, so authority and server
// certificate can share one directory. CA:FALSE marks this one as unable to sign others.
Certificate::Certificate(const TempDir& dir, const Certificate& authority)
    : cert(dir.File("server-cert.pem")), key(dir.File("server-key.pem")) {
  const auto openssl = FindProgram("openssl");
  if (!openssl || !authority.made) return;
  ChildProcess make({*openssl,
                     "req",
                     "-x509",
                     "-CA",
                     authority.cert,
                     "-CAkey",
                     authority.key,
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-keyout",
                     key,
                     "-out",
                     cert,
                     "-days",
                     "2",
                     "-subj",
                     "/CN=localhost",
                     "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1",
                     "-addext",
                     "basicConstraints=critical,CA:FALSE"},
                    dir.File("openssl-server.out"));
  made = make.WaitForExit(std::chrono::seconds(30)) == 0;
}

Nginx::Nginx(const std::string& root, bool log_requests, const Certificate* given,
             const std::string& tls_directives, bool http2) {
  const auto nginx = FindProgram("nginx");
  const Certificate own(dir_);
  const Certificate& certificate = given != nullptr ? *given : own;
  if (!nginx || !certificate.made) return;
  const std::string dir = dir_.Path();
  server_ = std::make_unique<PortServer>(
      2,
      [&](const std::vector<std::uint16_t>& ports) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before nginx starts; each attempt rewrites it with new ports. With daemon and master
        // process off, the child itself holds the listening sockets, as ListensOn() requires.
        // /posted logs nothing, so a proxied POST leaves one line in the access log, not two.
        std::ofstream(dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n"
            << (log_requests ? "  log_format requests '$connection $connection_requests "
                               "$request_method $status $request_length';\n  access_log " +
                                   dir + "/access.log requests;\n"
                             : std::string("  access_log off;\n"))
            << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n"
            << "  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir << ";\n"
            << "  scgi_temp_path " << dir << ";\n"
            << "  server {\n    listen 127.0.0.1:" << ports[0] << (http2 ? " http2" : "") << ";\n"
            << "    listen 127.0.0.1:" << ports[1] << " ssl" << (http2 ? " http2" : "") << ";\n"
            << "    ssl_certificate " << certificate.cert << ";\n"
            << "    ssl_certificate_key " << certificate.key << ";\n"
            << "    " << tls_directives << "\n"
            << "    root " << root
            << ";\n"
            // Proxied, so that the whole body is read before the answer.
            << "    location = /post { proxy_pass http://127.0.0.1:" << ports[0] << "/posted; }\n"
            << "    location = /posted { access_log off; return 200 \"posted\\n\"; }\n"
            << "  }\n}\n";
        return std::vector<std::string>{*nginx, "-p", dir, "-c", dir + "/nginx.conf"};
      },
      dir_.File("nginx.out"));
}

Stunnel::Stunnel(std::uint16_t backend_port) {
  // Some distributions install the program as stunnel4, so that name is tried first.
  auto stunnel = FindProgram("stunnel4");
  if (!stunnel) stunnel = FindProgram("stunnel");
  Certificate certificate(dir_);
  if (!stunnel || !certificate.made) return;
  const std::string dir = dir_.Path();
  server_ = std::make_unique<PortServer>(
      1,
      [&](const std::vector<std::uint16_t>& ports) {
        // Staying in the foreground keeps the listening process the one PortServer started, whose
        // pid it checks.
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
