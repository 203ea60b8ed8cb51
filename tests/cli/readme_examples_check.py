#!/usr/bin/env python3
"""Runs every command block of the README as written, against loopback
servers started here in place of the reader's, only their ports changed.

A block (indented or fenced) is a command block when one of its lines
starts with `scripts/run` or `brennick-cli ` (a line starting
`brennick-cli:` is output). The comment line before a block may say
  <!-- example: skip, WHY -->          the block is not run; WHY is printed
  <!-- example: exit 0 or 3, WHY -->   the exit statuses it may end with
and without one a block must exit 0. In a block that runs:
  - `scripts/run` is the built command line (`scripts/run` alone, the
    window, must be marked skip), and so is `brennick-cli`;
  - `scripts/setup ...` is not run: it set up this machine already;
  - a server started in the background (`... &`) is one this check starts
    first, from the README's own line, and `kill %1` is left to the check;
  - every `--server`, `--host` and URL must be on loopback, and nothing else
    runs but the shell's printf, echo, cat, cp and loops.
The blocks run in order in one folder, which holds a link to Messages/, so
that what one block writes (run.jsonl) the next one reads.

usage: readme_examples_check.py README BRENNICK_CLI
exit: 0 every block ran as its README says, 1 otherwise, 77 a server is missing.
"""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(r"^<!--\s*example:\s*(skip|exit ([0-9 or]+))\s*,\s*(.+?)\s*-->$")
COMMAND = re.compile(r"^(scripts/run|brennick-cli)(\s|$)")
# The README's servers, by the address it gives them.
SMTP_ADDRESS, WEB_ADDRESS, POST_ADDRESS = "127.0.0.1:2525", "127.0.0.1:8080", "127.0.0.1:8081"
# nginx's HTTP/2 servers: h2c by prior knowledge, and h2 over TLS.
H2C_ADDRESS, H2_TLS_ADDRESS = "127.0.0.1:8082", "127.0.0.1:8443"
LOOPBACK = re.compile(r"^(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?$")
URL = re.compile(r"^https?://([^/?#]*)", re.IGNORECASE)
BLOCK_TIMEOUT_S = 300
# What a block may run besides the command line: files made for it, and loops.
SHELL_WORDS = {"printf", "echo", "cat", "cp", "for", "do", "done", "#"}
failures = []


def fail(what):
    failures.append(what)
    print("FAILED: " + what, flush=True)


class Block:
    def __init__(self, line, lines, marker):
        self.line = line  # where it starts in the README, from 1
        self.commands = join_continued(lines)
        self.marker = marker

    def is_command_block(self):
        return any(COMMAND.match(c) for c in self.commands)


def join_continued(lines):
    commands, current = [], ""
    for raw in lines:
        text = raw.strip()
        if text.endswith("\\"):
            current += text[:-1] + " "
            continue
        commands.append(current + text)
        current = ""
    if current:
        commands.append(current)
    return [c for c in commands if c]


def blocks_of(readme):
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, marker, i = [], None, 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            blocks.append(Block(start + 1, body, marker))
            marker, previous_blank = None, False
        elif line.startswith("    ") and previous_blank:
            start, body = i, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            blocks.append(Block(start + 1, body, marker))
            marker, previous_blank = None, True
            continue
        elif line.strip():
            found = MARKER.match(line.strip())
            marker = found if found else None
        previous_blank = not line.strip()
        i += 1
    return blocks


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, what):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    fail("%s did not listen on port %d" % (what, port))
    return False


def nginx_answering_post(work, ports):
    """A server that answers every request, a POST too, with 200: over
    HTTP/1 on the POST address, and over HTTP/2 on the h2c and TLS ones."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        return None
    prefix = os.path.join(work, "nginx")
    os.makedirs(prefix)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", prefix + "/key.pem",
                    "-out", prefix + "/cert.pem", "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    conf = os.path.join(prefix, "nginx.conf")
    answer = 'location / { return 200 "ok\\n"; }'
    with open(conf, "w", encoding="utf-8") as f:
        f.write("daemon off; master_process off; error_log stderr warn;\n"
                "pid %s/nginx.pid; events {}\n"
                "http { access_log off; client_body_temp_path %s/body;\n"
                "  proxy_temp_path %s/proxy; fastcgi_temp_path %s/fcgi;\n"
                "  uwsgi_temp_path %s/uwsgi; scgi_temp_path %s/scgi;\n"
                % ((prefix,) * 6))
        f.write("  server { listen 127.0.0.1:%d; %s }\n" % (ports[POST_ADDRESS], answer))
        f.write("  server { listen 127.0.0.1:%d http2; %s }\n" % (ports[H2C_ADDRESS], answer))
        f.write("  server { listen 127.0.0.1:%d ssl http2; ssl_certificate %s/cert.pem;\n"
                "    ssl_certificate_key %s/key.pem; %s }\n"
                % (ports[H2_TLS_ADDRESS], prefix, prefix, answer))
        f.write("}\n")
    return subprocess.Popen([nginx, "-p", prefix, "-c", conf, "-e", "stderr"],
                            stdout=subprocess.DEVNULL)


def substitute(command, cli, ports):
    for address, port in ports.items():
        command = command.replace(address, "127.0.0.1:%d" % port)
    command = re.sub(r"(^|[\s;(])(scripts/run|brennick-cli)(?=\s)", lambda m: m.group(1) + cli,
                     command)
    return command


def off_loopback(command):
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return None
    for i, word in enumerate(words[:-1]):
        if word in ("--server", "--host") and not LOOPBACK.match(words[i + 1]):
            return words[i + 1]
    for word in words:
        for name in ("--server=", "--host="):
            if word.startswith(name) and not LOOPBACK.match(word[len(name):]):
                return word[len(name):]
        # A URL, as the argument or as --url: its host and port.
        url = URL.match(word[len("--url="):] if word.startswith("--url=") else word)
        if url and not LOOPBACK.match(url.group(1)):
            return word
    return None


def without_comment(command):
    return re.sub(r"\s+#[^'\"]*$", "", command)


def is_background_server(command):
    command = without_comment(command)
    return command.endswith("&") and ("smtp-sink" in command or "http.server" in command)


def start_servers(blocks, work, ports, servers):
    """Starts the README's own background servers, and the POST server."""
    for block in blocks:
        for command in block.commands:
            if not is_background_server(command):
                continue
            port = ports[SMTP_ADDRESS if "smtp-sink" in command else WEB_ADDRESS]
            line = substitute(without_comment(command)[:-1].strip(), "", ports)
            # http.server takes its port as a word of its own.
            line = re.sub(r"(http\.server\s+)%s\b" % WEB_ADDRESS.split(":")[1],
                          lambda m: m.group(1) + str(port), line)
            print("starting the README's server: " + line, flush=True)
            process = subprocess.Popen(["bash", "-c", "exec " + line], cwd=work,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            servers.append(process)
            if not wait_listening(port, process, line):
                return False
    post = nginx_answering_post(work, ports)
    if post is None:
        print("nginx is missing")
        return None
    servers.append(post)
    return all(wait_listening(ports[address], post, "nginx")
               for address in (POST_ADDRESS, H2C_ADDRESS, H2_TLS_ADDRESS))


def run_block(block, cli, ports, work):
    allowed = {0}
    if block.marker and block.marker.group(2):
        allowed = {int(n) for n in block.marker.group(2).split("or")}
    script = []
    for command in block.commands:
        if command.startswith("scripts/setup"):
            print("  not run (this machine is set up): " + command)
            continue
        if is_background_server(command) or command == "kill %1":
            print("  the check's own: " + command)
            continue
        if re.match(r"^scripts/run\s*(#.*)?$", command):
            fail("README line %d: `scripts/run` alone opens the window: mark the block skip"
                 % block.line)
            return
        first = command.split()[0]
        if not COMMAND.match(command) and first not in SHELL_WORDS:
            fail("README line %d: the check runs no '%s': mark the block skip" % (block.line, first))
            return
        away = off_loopback(substitute(command, cli, ports))
        if away:
            fail("README line %d: '%s' is not on loopback: mark the block skip" % (block.line, away))
            return
        script.append(substitute(command, cli, ports))
    print("  running:\n    " + "\n    ".join(script), flush=True)
    try:
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", "\n".join(script)], cwd=work,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=BLOCK_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        fail("README line %d: still running after %d s" % (block.line, BLOCK_TIMEOUT_S))
        return
    if done.returncode not in allowed:
        fail("README line %d: exit %d, not %s:\n%s" % (block.line, done.returncode,
                                                      " or ".join(map(str, sorted(allowed))),
                                                      done.stderr[-1500:]))
    else:
        print("  exit %d" % done.returncode, flush=True)


def in_private_network():
    """As root, the whole check runs with a loopback of its own and nothing else."""
    if os.geteuid() != 0 or os.environ.get("BRENNICK_PRIVATE_NET") or not shutil.which("unshare"):
        return
    os.environ["BRENNICK_PRIVATE_NET"] = "1"
    inner = "ip link set lo up && exec " + " ".join(shlex.quote(a) for a in
                                                   [sys.executable] + sys.argv)
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", inner])


def main():
    in_private_network()
    if os.environ.get("BRENNICK_PRIVATE_NET"):
        print("in a network namespace of its own: loopback only")
    readme, cli = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    blocks = blocks_of(readme)
    commands = [b for b in blocks if b.is_command_block()]
    if not commands:
        fail("no command block found in " + readme)
        return 1
    ports = {address: free_port()
             for address in (SMTP_ADDRESS, WEB_ADDRESS, POST_ADDRESS, H2C_ADDRESS, H2_TLS_ADDRESS)}
    servers = []
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(os.path.dirname(readme), "Messages"),
                   os.path.join(work, "Messages"))
        try:
            started = start_servers(commands, work, ports, servers)
            if started is None:
                return 77
            if started:
                for block in commands:
                    if block.marker and block.marker.group(1) == "skip":
                        print("README line %d: skipped, %s" % (block.line, block.marker.group(3)))
                        continue
                    print("README line %d:" % block.line, flush=True)
                    run_block(block, cli, ports, work)
        finally:
            for server in servers:
                server.terminate()
                server.wait(timeout=30)
    if failures:
        print("%d of %d command blocks failed" % (len(failures), len(commands)))
        return 1
    print("every command block of the README ran as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
