#!/usr/bin/env python3
"""An agent's own network, as the kit starts an agent (`tamlix --sandbox`):
the internet through the namespace's route, git over https, the tool server
and the brain's model service it is given, and none of this computer's own
loopback servers.

The test never touches the real network: "this computer" is a network
namespace of the test's own, linked to a second one, "the world", which
holds the gateway (10.77.0.1) and an address of the internet (203.0.113.7).
The world and this computer's loopback each have a server on the same port,
answering differently: an agent that reaches the gateway's must get the
world's answer, never this computer's.

Usage: sandbox_net_e2e.py <path of tamlix> <case>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import fail  # noqa: E402

WORLD, GATEWAY, MACHINE = "203.0.113.7", "10.77.0.1", "10.77.0.2"

SERVE = r'''
import http.server, os, socketserver, ssl, sys, threading
host, port, answer, folder, cert = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
class Answer(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder or None, **k)
    def do_GET(self):
        if folder:
            return super().do_GET()
        body = answer.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server((host, port), Answer)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, cert)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
'''


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


class Namespaces:
    """This computer and the world, each a network namespace held by a
    process of its own, linked by a pair of virtual interfaces."""

    def __init__(self, root):
        self.root = root
        self.holders = [subprocess.Popen(["unshare", "--net", "--", "sleep", "600"]) for _ in range(2)]
        self.machine, self.world = (f"/proc/{p.pid}/ns/net" for p in self.holders)
        deadline = time.monotonic() + 10
        while any(os.readlink(ns) == os.readlink("/proc/self/ns/net") for ns in (self.machine, self.world)):
            if time.monotonic() > deadline:
                fail("the test's network namespaces were not made")
            time.sleep(0.01)
        self.servers = []
        m, w = (str(p.pid) for p in self.holders)
        run(["ip", "link", "add", "tmx-m", "netns", m, "type", "veth", "peer", "name", "tmx-w", "netns", w])
        for ns, steps in ((self.machine, [["ip", "link", "set", "lo", "up"],
                                          ["ip", "addr", "add", f"{MACHINE}/24", "dev", "tmx-m"],
                                          ["ip", "link", "set", "tmx-m", "up"],
                                          ["ip", "route", "add", "default", "via", GATEWAY]]),
                          (self.world, [["ip", "link", "set", "lo", "up"],
                                        ["ip", "addr", "add", f"{GATEWAY}/24", "dev", "tmx-w"],
                                        ["ip", "addr", "add", f"{WORLD}/32", "dev", "lo"],
                                        ["ip", "link", "set", "tmx-w", "up"]])):
            for step in steps:
                run(["nsenter", f"--net={ns}", "--", *step])

    def serve(self, ns, host, port, answer, folder="", cert=""):
        proc = subprocess.Popen(["nsenter", f"--net={ns}", "--", "/usr/bin/python3", "-I", "-c", SERVE, host,
                                 str(port), answer, folder, cert], stdout=subprocess.PIPE, text=True)
        if proc.stdout.readline().strip() != "ready":
            fail(f"the server {answer!r} on {host}:{port} did not start")
        self.servers.append(proc)

    def close(self):
        for p in self.servers + self.holders:
            p.kill()
            p.wait()


def https_repository(root):
    """A git repository served over https by the world, with its certificate's authority."""
    cert = os.path.join(root, "world.pem")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
         "1", "-subj", f"/CN={WORLD}", "-addext", f"subjectAltName=IP:{WORLD}", "-keyout", cert, "-out",
         cert + ".crt"])
    with open(cert, "a", encoding="utf-8") as f, open(cert + ".crt", encoding="utf-8") as c:
        f.write(c.read())
    work = os.path.join(root, "work")
    env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    run(["git", "init", "-q", "-b", "main", work], env=env)
    with open(os.path.join(work, "README"), "w", encoding="utf-8") as f:
        f.write("from the world over https\n")
    run(["git", "-C", work, "add", "README"], env=env)
    run(["git", "-C", work, "-c", "user.name=w", "-c", "user.email=w@example.com", "commit", "-qm", "one"], env=env)
    site = os.path.join(root, "site")
    run(["git", "clone", "-q", "--bare", work, os.path.join(site, "repo.git")], env=env)
    run(["git", "-C", os.path.join(site, "repo.git"), "update-server-info"], env=env)
    return site, cert, cert + ".crt"


def case_an_agent_has_the_internet_and_only_the_loopback_it_is_given(tamlix):
    if os.geteuid() != 0:
        print("only root makes the test's own network namespaces")
        return 77
    root = tempfile.mkdtemp(prefix="tamlix-net-e2e-")
    nets = Namespaces(root)
    try:
        home = os.path.join(root, "home")
        os.makedirs(os.path.join(home, ".local/share/com.tamlix.app"))
        site, cert, authority = https_repository(root)
        nets.serve(nets.world, WORLD, 8080, "the world")
        nets.serve(nets.world, GATEWAY, 8080, "the gateway")
        nets.serve(nets.world, WORLD, 8443, "", folder=site, cert=cert)
        # This computer's own loopback: a server of the owner's on the same
        # port, the program's tool server and the brain's model service.
        nets.serve(nets.machine, "127.0.0.1", 8080, "this computer")
        nets.serve(nets.machine, "127.0.0.1", 8081, "the tool server")
        nets.serve(nets.machine, "127.0.0.1", 8082, "the model service")
        script = (f"for url in http://{WORLD}:8080/ http://{GATEWAY}:8080/ http://127.0.0.1:8080/ "
                  "http://127.0.0.1:8081/ \"$OPENAI_BASE_URL\"; do "
                  "echo \"$url: $(curl -s --max-time 5 \"$url\" || echo unreached)\"; done; "
                  f"git clone -q https://{WORLD}:8443/repo.git /tmp/clone && echo \"git: $(cat /tmp/clone/README)\"")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
               "LANG": "C.UTF-8", "ASAN_OPTIONS": "detect_leaks=0", "GIT_CONFIG_NOSYSTEM": "1",
               "GIT_SSL_CAINFO": authority, "OPENAI_BASE_URL": "http://127.0.0.1:8082/v1"}
        ran = subprocess.run(["nsenter", f"--net={nets.machine}", "--", tamlix, "--sandbox", "--forward", "8081",
                              "--env", "OPENAI_BASE_URL", "--env", "GIT_SSL_CAINFO", "--", "/bin/bash", "-c", script],
                             env=env, cwd=home, capture_output=True, text=True, timeout=120)
        said = dict(line.split(": ", 1) for line in ran.stdout.splitlines() if ": " in line)
        want = {f"http://{WORLD}:8080/": "the world", f"http://{GATEWAY}:8080/": "the gateway",
                "http://127.0.0.1:8080/": "unreached", "http://127.0.0.1:8081/": "the tool server",
                "http://127.0.0.1:8082/v1": "the model service", "git": "from the world over https"}
        wrong = [f"{what}: {said.get(what)!r}, not {answer!r}" for what, answer in want.items() if said.get(what) != answer]
        print(f"figure: {len(want) - len(wrong)} of {len(want)} reached as they must from the agent's own network")
        if wrong:
            fail("from the agent's own network:\n" + "\n".join(wrong) + f"\n{ran.stdout}{ran.stderr}")
        if "shares this computer's network" in ran.stderr:
            fail(f"the agent shared this computer's network: {ran.stderr}")
        return 0
    finally:
        nets.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cases = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
    sys.exit(cases[sys.argv[2]](os.path.abspath(sys.argv[1])))
