/*
 * Runs a private Postfix from a temporary directory and reads its log to tell what it received.
 * The constructor checks the prerequisites, writes main.cf once, and then writes master.cf and
 * starts Postfix for each pair of ports it tries; failure_ keeps the reason when this does not
 * work out. The master detaches from the command that starts it, so it is followed through a
 * pidfd, which stays tied to that one process even if its number is reused. Mail goes to the
 * discard transport, so the log is the evidence of delivery.
 */
#include "tests/support/postfix_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/child_process.h"

namespace brennick::testing {
namespace {

constexpr auto kCommandLimit = std::chrono::seconds(30);

std::string RandomPassword() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> letter(0, 25);
  std::string password = "Pw-";
  for (int i = 0; i < 16; ++i) password += static_cast<char>('a' + letter(random));
  return password;
}

// Runs a command to its end within the limit; true when it exits 0.
bool Run(const std::vector<std::string>& argv, const std::string& output_path,
         const std::string& input = "") {
  std::vector<std::string> command = argv;
  if (!input.empty()) {
    // The password goes in on standard input, never as an argument.
    command = {"/bin/sh", "-c", "printf '%s' \"$0\" | \"$@\"", input};
    // The shell runs these words as "$@". A pipeline's status is that of its last command, so the
    // exit code tested below is still argv's own.
    command.insert(command.end(), argv.begin(), argv.end());
  }
  ChildProcess child(command, output_path);
  return child.Started() && child.WaitForExit(kCommandLimit) == 0;
}

bool ChownToPostfix(const std::string& path) {
  return Run({"/bin/chown", "-R", "postfix", path}, "");
}

// Waits until `pidfd` reports its process gone, at most `limit`.
bool WaitGone(int pidfd, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process ends. A time-out gives 0 and an error -1, and both
  // count as not gone.
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

}  // namespace

// Counts lines that contain `text`, not occurrences: a line holding it twice adds one.
int CountLines(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

PostfixServer::PostfixServer(PostfixOptions options) : certificate_(dir_) {
  // Requiring a login without offering one would leave the client no way to relay mail.
  if (options.auth_required) options.auth = true;
  const auto postfix = FindProgram("postfix");
  if (!postfix) {
    failure_ = "postfix is not installed";
    return;
  }
  if (::geteuid() != 0) {
    failure_ = "a private Postfix needs root";
    return;
  }
  if ((options.starttls || options.tls_wrapper) && !certificate_.made) {
    failure_ = "no certificate could be made";
    return;
  }
  // Postfix's daemons run as its own user and must reach the queue.
  ::chmod(dir_.Path().c_str(), 0755);
  // Must come before WriteConfiguration(), which stores this password in the SASL database.
  password_ = RandomPassword();
  // The ports appear only in master.cf, so main.cf serves all the attempts below.
  if (!WriteConfiguration(options)) return;
  // Postfix binds its ports itself: try random ones until a start succeeds.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 59999);
  for (int attempt = 0; attempt < 10 && !Started(); ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(random));
    // Zero stands for no TLS port, here and in StartOnPorts().
    const auto tls_port = options.tls_wrapper ? static_cast<std::uint16_t>(ports(random)) : 0;
    if (port == tls_port) continue;
    if (StartOnPorts(port, tls_port)) return;
    // Only a port taken by someone else is worth another try.
    if (Log().find("Address already in use") == std::string::npos) break;
  }
  // A more exact reason set by StartOnPorts() is kept; otherwise the whole mail log becomes the
  // explanation.
  if (failure_.empty()) failure_ = "postfix did not start: " + Log();
}

PostfixServer::~PostfixServer() { Stop(); }

bool PostfixServer::WriteConfiguration(const PostfixOptions& options) {
  const std::string dir = dir_.Path();
  std::filesystem::create_directories(dir + "/etc");
  std::filesystem::create_directories(dir + "/queue");
  std::ofstream main(dir + "/etc/main.cf");
  main << "compatibility_level = 3.6\n"
       << "queue_directory = " << dir << "/queue\n"
       << "data_directory = " << dir << "/data\n"
       << "maillog_file_prefixes = " << dir << "\n"
       << "maillog_file = " << dir << "/maillog\n"
       << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
       << "myhostname = postfix.brennick.test\nmydomain = brennick.test\n"
       << "mydestination =\nrelay_domains =\nlocal_recipient_maps =\n"
       << "alias_maps =\nalias_database =\nbiff = no\n"
       << "default_transport = discard\nlocal_transport = discard\n"
       << "relay_transport = discard\n"
       // No look-ups that could leave the machine, and no pause under load.
       << "smtpd_peername_lookup = no\nin_flow_delay = 0s\n"
       << "smtpd_helo_required = " << (options.helo_required ? "yes" : "no") << "\n"
       << "strict_rfc821_envelopes = " << (options.strict_rfc821_envelopes ? "yes" : "no") << "\n";
  // With mynetworks empty, being on loopback earns a client nothing and only a login permits
  // relaying; in the other branch any loopback client may relay without one.
  if (options.auth_required) {
    main << "mynetworks =\nsmtpd_relay_restrictions = permit_sasl_authenticated, reject\n";
  } else {
    main << "mynetworks = 127.0.0.0/8\n"
         << "smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject\n";
  }
  // With tls_wrapper alone the level here is "none", so the plain port offers no STARTTLS; the
  // wrapper port overrides it with its own options in master.cf.
  if (options.starttls || options.tls_wrapper) {
    main << "smtpd_tls_cert_file = " << certificate_.cert << "\n"
         << "smtpd_tls_key_file = " << certificate_.key << "\n"
         << "smtpd_tls_loglevel = 1\n"
         << "smtpd_tls_security_level = " << (options.starttls ? "may" : "none") << "\n";
  }
  if (options.auth) {
    // Debian's Postfix looks for smtpd.conf beside main.cf, whatever the path says.
    const std::string sasl = dir + "/etc/sasl";
    std::filesystem::create_directories(sasl);
    std::ofstream(sasl + "/smtpd.conf") << "pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
                                        << "mech_list: PLAIN LOGIN\n"
                                        << "sasldb_path: " << sasl << "/sasldb2\n";
    const auto saslpasswd = FindProgram("saslpasswd2");
    // The order matters: saslpasswd2 creates the database as root, and only then can the recursive
    // chown hand it to the user smtpd runs as.
    if (!saslpasswd ||
        !Run({*saslpasswd, "-p", "-c", "-f", sasl + "/sasldb2", "-u", "brennick.test", user_},
             dir + "/saslpasswd.out", password_) ||
        !ChownToPostfix(sasl)) {
      failure_ = "no SASL user could be made (saslpasswd2 of sasl2-bin)";
      return false;
    }
    main << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = cyrus\nsmtpd_sasl_path = smtpd\n"
         << "cyrus_sasl_config_path = " << sasl << "\n"
         << "smtpd_sasl_local_domain = brennick.test\n"
         << "smtpd_sasl_security_options = noanonymous\n";
  }
  // Written last because Postfix takes the last value when a parameter is set twice, so a test's
  // own lines override the ones above.
  for (const std::string& line : options.main_cf) main << line << "\n";
  return static_cast<bool>(main);
}

bool PostfixServer::StartOnPorts(std::uint16_t port, std::uint16_t tls_port) {
  const std::string dir = dir_.Path();
  {
    // The enclosing block closes the file, and so flushes it, before `postfix start` reads it.
    std::ofstream master(dir + "/etc/master.cf");
    master << "127.0.0.1:" << port << " inet n - n - - smtpd\n";
    if (tls_port != 0) {
      master << "127.0.0.1:" << tls_port << " inet n - n - - smtpd\n"
             << "  -o smtpd_tls_wrappermode=yes\n  -o smtpd_tls_security_level=encrypt\n";
    }
    // The services both ports rely on. postlog is the one that writes maillog_file, without which
    // Log() would have nothing to read.
    for (const char* service :
         {"pickup unix n - n 60 1 pickup", "cleanup unix n - n - 0 cleanup",
          "qmgr unix n - n 300 1 qmgr", "tlsmgr unix - - n 1000? 1 tlsmgr",
          "rewrite unix - - n - - trivial-rewrite", "bounce unix - - n - 0 bounce",
          "defer unix - - n - 0 bounce", "trace unix - - n - 0 bounce",
          "verify unix - - n - 1 verify", "proxymap unix - - n - - proxymap",
          "error unix - - n - - error", "retry unix - - n - - error",
          "discard unix - - n - - discard", "anvil unix - - n - 1 anvil",
          "scache unix - - n - 1 scache", "postlog unix-dgram n - n - 1 postlogd"}) {
      master << service << "\n";
    }
  }
  // `postfix start` returns once the master has bound every port, or fails.
  const auto postfix = FindProgram("postfix");
  if (!Run({*postfix, "-c", dir + "/etc", "start"}, dir + "/start.out")) return false;
  const std::string pid_text = ReadFile(dir + "/queue/pid/master.pid");
  // atoi skips the blanks that pad the number and gives 0 for an empty file, which leaves the
  // descriptor invalid and ends in the failure branch below.
  const pid_t pid = std::atoi(pid_text.c_str());
  UniqueFd master(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  if (!master.Valid() || !ListensOn(pid, port) || (tls_port != 0 && !ListensOn(pid, tls_port))) {
    // A master that runs without the wanted ports is killed and waited for, so that it does not
    // linger on the queue directory.
    if (master.Valid()) {
      ::syscall(SYS_pidfd_send_signal, master.Get(), SIGKILL, nullptr, 0);
      WaitGone(master.Get(), kCommandLimit);
    }
    failure_ = "postfix started but does not listen on its ports";
    return false;
  }
  // The members change only once the listeners are confirmed; the clear() below drops the reason
  // left by an earlier attempt.
  master_ = std::move(master);
  port_ = port;
  tls_port_ = tls_port;
  failure_.clear();
  return true;
}

std::string PostfixServer::Log() const { return ReadFile(dir_.File("maillog")); }

std::string PostfixServer::SettledLog(std::chrono::milliseconds limit) const {
  // Postfix writes its log through a datagram service, a little behind the
  // sessions: read the file again at each change until it adds up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The watch is in place before the first read of the log, so a line written between a read and
  // the poll still wakes the poll.
  UniqueFd changes(::inotify_init1(IN_CLOEXEC));
  if (changes.Valid()) ::inotify_add_watch(changes.Get(), dir_.Path().c_str(), IN_MODIFY);
  for (;;) {
    std::string log = Log();
    // At least one session must have begun, or an empty log would pass as settled before the
    // client's connection was logged.
    const bool sessions_ended =
        CountLines(log, "]: connect from ") > 0 &&
        CountLines(log, "]: connect from ") == CountLines(log, "]: disconnect from ");
    // Each queued message logs a message-id and, once it leaves the queue, "removed". One
    // message-id with no "removed" keeps the loop waiting; none of either counts as an empty
    // queue.
    const bool queue_empty = CountLines(log, ": message-id=") == CountLines(log, ": removed");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the limit, or at once when there is no inotify, the log comes back as it stands, so a
    // caller cannot take the result as proof that everything has ended.
    if ((sessions_ended && queue_empty) || left.count() <= 0 || !changes.Valid()) return log;
    pollfd p{changes.Get(), POLLIN, 0};
    // Reading takes the events off the queue; otherwise the next poll would return immediately and
    // the loop would spin. A poll that times out or is interrupted just leads to another look at
    // log and deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) == 1) {
      char events[4096];
      (void)::read(changes.Get(), events, sizeof events);
    }
  }
}

// Counts messages that have left the queue; if `limit` runs out first, this is the number so far.
int PostfixServer::DeliveredMessages(std::chrono::milliseconds limit) const {
  return CountLines(SettledLog(limit), ": removed");
}

void PostfixServer::Stop() {
  if (!master_.Valid()) return;
  // The master ends its daemons on SIGTERM.
  ::syscall(SYS_pidfd_send_signal, master_.Get(), SIGTERM, nullptr, 0);
  // Ten seconds for an orderly end, then SIGKILL, which only reaches the master itself.
  if (!WaitGone(master_.Get(), std::chrono::seconds(10))) {
    ::syscall(SYS_pidfd_send_signal, master_.Get(), SIGKILL, nullptr, 0);
    WaitGone(master_.Get(), std::chrono::seconds(10));
  }
  // Makes a later call return at the top, including the one from the destructor after an explicit
  // Stop().
  master_.Reset();
}

}  // namespace brennick::testing
