"""The real quillmoor program under a virtual X display, driven by a test page.

The test serves its own page on the loopback port 1420 (holding a machine-wide lock on the
port while it does), starts quillmoor, and lets the page call the program through
window.quillmoor. The page posts what it got back to the server, which checks it: the open_evtx
reply byte for byte against quillmoor-open's reply for the same file, and the answers to
refused, declined and malformed calls. A screenshot of the window is taken and checked.

Run it under xvfb-run. Usage: page_harness.py QUILLMOOR QUILLMOOR_OPEN LOG OUT_DIR [MAKE_SAMPLE]
When LOG does not exist (no real logs here), MAKE_SAMPLE writes a generated one in its place.
"""

import contextlib
import fcntl
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# The program's compiled-in configuration, as its golden file holds it: the window the program
# opens and the address its page comes from.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program", "golden", "configuration.json"),
          encoding="utf-8") as _golden:
    CONFIGURATION = json.load(_golden)["context"]
MAIN_WINDOW = CONFIGURATION["windows"][0]
WINDOW_TITLE = MAIN_WINDOW["title"]
WINDOW_SIZE = (MAIN_WINDOW["innerSize"]["width"], MAIN_WINDOW["innerSize"]["height"])
PORT = urllib.parse.urlsplit(CONFIGURATION["build"]["devUrl"]).port
LOCK_PATH = os.path.join(tempfile.gettempdir(), "quillmoor-port-1420.lock")
PAGE_TIMEOUT_S = float(os.environ.get("QUILLMOOR_PAGE_TIMEOUT", "240"))

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor test page</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}
h1{background:#1f4e79;color:#fff;padding:16px}</style></head>
<body><h1>Quillmoor test page</h1><p id="status">running</p>
<script src="/test.js"></script></body></html>
"""

TEST_JS = r"""
'use strict';
const LOG = %(log)s;
const results = {};
function send(path, body) {
  return fetch(path, { method: 'POST', body: body, cache: 'no-store' });
}
async function step(name, run) {
  try {
    results[name] = { ok: true, value: await run() };
  } catch (e) {
    results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e };
  }
}
function raw(message) {
  return window.__quillmoorInvoke(message);
}
(async () => {
  await step('first', () => window.quillmoor.invoke('open_evtx', {}));
  await send('/first', '');

  const started = performance.now();
  let reply;
  try {
    reply = await window.quillmoor.invoke('open_evtx', { path: LOG, ignored: [1, 2] });
  } catch (e) {
    reply = { rejected: e };
  }
  const openMs = performance.now() - started;
  await send('/open-reply', JSON.stringify(reply));
  results.open_ms = openMs;

  await step('refused', () => window.quillmoor.invoke('plugin:window|set_size', { width: 10, height: 10 }));
  await step('refused_save', () => window.quillmoor.invoke('plugin:dialog|save', {}));
  await step('declined', () => window.quillmoor.invoke('Open_evtx', { path: LOG }));
  await step('no_path', () => window.quillmoor.invoke('open_evtx', { other: 1 }));
  await step('null_path', () => window.quillmoor.invoke('open_evtx', { path: null }));
  await step('bytes_payload', () => window.quillmoor.invoke('open_evtx', new Uint8Array([1, 2, 3])));
  await step('directory', () => window.quillmoor.invoke('open_evtx', { path: '/' }));
  await step('device', () => window.quillmoor.invoke('open_evtx', { path: '/dev/null' }));
  await step('tray', () => window.quillmoor.invoke('plugin:tray|new', {}));
  await step('unknown_family', () => window.quillmoor.invoke('plugin:nosuch|thing', {}));
  await step('wrong_case_key', () => window.quillmoor.invoke('plugin:Event|emit', { event: 'x', payload: '1' }));
  await step('not_an_object', () => raw('garbage'));
  await step('not_json', () => raw({ cmd: 'open_evtx', args: '{"path": ' }));
  await step('no_command', () => raw({ args: '{}' }));
  await step('huge', () => window.quillmoor.invoke('open_evtx', { path: 'x'.repeat(65 * 1024 * 1024) }));
  await step('confirm', () => window.confirm('Really?'));
  // The page's own alert would block this script until someone closed its box.
  await step('alert', () => window.alert('Hello'));

  // An allowed query and an event round trip.
  let delivered = null;
  await step('listen', async () => {
    const stop = await window.quillmoor.listen('test-event', (e) => { delivered = e.payload; });
    await window.quillmoor.emit('test-event', { answer: 42, text: 'caf\u00e9 "q"' });
    for (let i = 0; i < 100 && delivered === null; i++) await new Promise((r) => setTimeout(r, 20));
    await stop();
    return delivered;
  });
  await step('bad_event_name', () => window.quillmoor.emit('no spaces', 1));

  // A call made while an open runs is answered after it.
  await step('while_open', async () => {
    const order = [];
    const open = window.quillmoor.invoke('open_evtx', { path: LOG }).then(() => order.push('open'));
    const quick = window.quillmoor.invoke('open_evtx', {}).catch(() => order.push('quick'));
    await Promise.all([open, quick]);
    return order;
  });
  await step('after', () => window.quillmoor.invoke('plugin:event|emit', { event: 'after', payload: 'null' }));

  // emitTo reaches the listeners of the target window only.
  await step('emit_to', async () => {
    const got = [];
    const stop = await window.quillmoor.listen('targeted', (e) => got.push(e.payload));
    await window.quillmoor.emitTo('elsewhere', 'targeted', 1);
    await window.quillmoor.emitTo('main', 'targeted', 2);
    for (let i = 0; i < 100 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 100));
    await stop();
    return got;
  });


  document.getElementById('status').textContent = 'done';
  document.body.style.background = 'rgb(46, 125, 50)';  // the screenshot looks for it
  await send('/result', JSON.stringify(results));
})();
"""


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.posts = {}
        self.times = {}
        self.done = threading.Event()


def static_handler(state, files, on_post=None):
    """Serves files {path: (body, content type)} and records what the page posts in state;
    on_post(path), when given, runs before the post is answered."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send_body(self, body, content_type):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path in files:
                self.send_body(*files[self.path])
            else:
                self.send_error(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with state.lock:
                state.posts[self.path] = body
                state.times[self.path] = time.monotonic()
            if on_post:
                on_post(self.path)
            self.send_body(b"ok", "text/plain")
            if self.path == "/result":
                state.done.set()

    return Handler


def make_handler(state, log_path):
    test_js = (TEST_JS % {"log": json.dumps(log_path)}).encode()
    return static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                  "/test.js": (test_js, "text/javascript; charset=utf-8")})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


@contextlib.contextmanager
def port_1420():
    """Holds the machine-wide lock of port 1420: tests of every build take turns."""
    with open(LOCK_PATH, "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def serve(state, log_path):
    return serve_with(make_handler(state, log_path))


def serve_with(handler, port=PORT):
    """Serves on port 1420 (or the given one) of the IPv4 and (where there is one) IPv6 loopback."""
    servers = [Server(("127.0.0.1", port), handler)]
    try:
        servers.append(Server6(("::1", port), handler))
    except OSError:
        pass  # no IPv6 loopback here
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    return servers


from x_window import (XClientMessage, WindowPinger, close_window, find_window,  # noqa: F401
                      ignore_x_errors, resize_window, xlib)


DONE_COLOUR = "srgb(46,125,50)"


def screenshot(window_id, out_png, timeout_s=10):
    """Width, height, colour count and whether the page's final colour shows in the window."""
    deadline = time.monotonic() + timeout_s
    while True:
        subprocess.run(["import", "-window", window_id, out_png], check=True)
        info = subprocess.run(["identify", "-format", "%w %h %k", out_png], capture_output=True, text=True,
                              check=True).stdout.split()
        pixel = subprocess.run(["identify", "-format", "%[pixel:p{5,400}]", out_png], capture_output=True,
                               text=True).stdout.strip()
        shows_page = pixel == DONE_COLOUR
        if shows_page or time.monotonic() > deadline:
            return int(info[0]), int(info[1]), int(info[2]), shows_page
        time.sleep(0.2)


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, name, got, want):
        if got != want:
            self.failures.append(f"{name}: got {got!r}, want {want!r}")

    def true(self, name, cond, detail=""):
        if not cond:
            self.failures.append(f"{name}: {detail}")

    def no_panic(self, err):
        self.true("no panic", b"panicked" not in err, err.decode(errors="replace"))

    def report(self):
        """Prints the failures and gives the harness's exit code."""
        for f in self.failures:
            print("FAIL", f)
        print("ok" if not self.failures else f"{len(self.failures)} failures")
        return 1 if self.failures else 0


def status_kib(pid, field):
    """A size field of /proc/PID/status ("VmRSS", "VmHWM") in KiB; None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def web_processes(pid):
    """The WebKit processes started by the program (its descendants)."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children = {}
    names = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            children.setdefault(int(parts[1]), []).append(int(parts[0]))
            names[int(parts[0])] = parts[2]
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if names.get(child, "").startswith("WebKitWebProc"):
                found.append(child)
    return found


def program_and_pages_kib(pid):
    """The program's resident size (VmRSS) and its page processes' together, in KiB."""
    program = status_kib(pid, "VmRSS") or 0
    return program, sum(status_kib(p, "VmRSS") or 0 for p in web_processes(pid))


def built_with_asan(program):
    """Whether the program carries AddressSanitizer's runtime."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def home_env(home):
    """The environment of a program run whose home and XDG folders are all below home."""
    return dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"))


def end_program(proc, servers, out_dir, wait_s=None):
    """Lets the program end by itself within wait_s seconds, if given, else stops it;
    keeps its standard error beside the screenshots and stops the page servers."""
    err = None
    if wait_s is not None:
        try:
            _, err = proc.communicate(timeout=wait_s)
        except subprocess.TimeoutExpired:
            pass
    if err is None:
        proc.send_signal(signal.SIGTERM)
        try:
            _, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
    with open(os.path.join(out_dir, "quillmoor-stderr.txt"), "wb") as f:
        f.write(err)
    for s in servers:
        s.shutdown()
        s.server_close()
    return err


def rejection(results, name):
    r = results.get(name, {})
    return None if r.get("ok", True) else r.get("error")


def check_results(c, results, log_path):
    c.equal("first call", rejection(results, "first"),
            "invalid args `path` for command `open_evtx`: command open_evtx missing required key path")
    c.equal("refused", rejection(results, "refused"), "Command plugin:window|set_size not allowed by ACL")
    c.equal("refused save", rejection(results, "refused_save"), "Command plugin:dialog|save not allowed by ACL")
    c.equal("declined", rejection(results, "declined"), "Command Open_evtx not found")
    c.equal("no path", rejection(results, "no_path"),
            "invalid args `path` for command `open_evtx`: command open_evtx missing required key path")
    c.equal("null path", rejection(results, "null_path"),
            "invalid args `path` for command `open_evtx`: invalid type: null, expected a string")
    c.equal("bytes payload", rejection(results, "bytes_payload"),
            "invalid args `path` for command `open_evtx`: command open_evtx expected a value for key path "
            "but the IPC call used a bytes payload")
    for name, path in (("directory", "/"), ("device", "/dev/null")):
        got = rejection(results, name) or ""
        c.true(name, got.startswith(f"Cannot open file '{path}': ") or got.startswith(f"Cannot parse '{path}': "),
               f"got {got!r}")
    c.equal("tray", rejection(results, "tray"), "plugin tray not found")
    c.equal("unknown family", rejection(results, "unknown_family"), "Command plugin:nosuch|thing not allowed by ACL")
    c.equal("wrong case key", rejection(results, "wrong_case_key"), "Command plugin:Event|emit not allowed by ACL")
    c.true("not an object", "invalid call" in str(rejection(results, "not_an_object")), str(results.get("not_an_object")))
    c.true("not json", "the payload is not JSON" in str(rejection(results, "not_json")), str(results.get("not_json")))
    c.true("no command", "command name must be a string" in str(rejection(results, "no_command")),
           str(results.get("no_command")))
    c.true("huge", "larger than the limit" in str(rejection(results, "huge")), str(results.get("huge"))[:200])
    c.equal("confirm", rejection(results, "confirm"), "Command plugin:dialog|message not allowed by ACL")
    c.equal("alert", results.get("alert"), {"ok": True})
    c.equal("listen", results.get("listen"), {"ok": True, "value": {"answer": 42, "text": 'caf\u00e9 "q"'}})
    c.true("bad event name", "invalid event name" in str(rejection(results, "bad_event_name")),
           str(results.get("bad_event_name")))
    c.equal("while open", results.get("while_open"), {"ok": True, "value": ["open", "quick"]})
    c.equal("after", results.get("after"), {"ok": True, "value": None})
    c.equal("emit to", results.get("emit_to"), {"ok": True, "value": [2]})


def same_reply(got, expected):
    def without_time(text):
        return re.sub(rb'"parseMs":[0-9]+,', b'"parseMs":0,', text, count=1)
    return without_time(got) == without_time(expected)


def main():
    quillmoor, quillmoor_open, log_path, out_dir = sys.argv[1:5]
    os.makedirs(out_dir, exist_ok=True)
    if not os.path.exists(log_path) and len(sys.argv) > 5:
        log_path = os.path.join(out_dir, "generated.evtx")
        subprocess.run([sys.argv[5], log_path], check=True)
    log_path = os.path.abspath(log_path)
    t = time.monotonic()
    expected = subprocess.run([quillmoor_open, log_path], capture_output=True, check=True).stdout.rstrip(b"\n")
    open_s = time.monotonic() - t
    c = Checks()
    with port_1420(), tempfile.TemporaryDirectory() as home:
        state = State()
        servers = serve(state, log_path)
        started = time.monotonic()
        proc = subprocess.Popen([quillmoor], env=home_env(home), stderr=subprocess.PIPE)
        window = None
        try:
            finished = state.done.wait(PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {PAGE_TIMEOUT_S} s")
            window = find_window(WINDOW_TITLE)
            c.true("window", window is not None, f"no window titled {WINDOW_TITLE}")
            if window:
                width, height, colours, shows_page = screenshot(window, os.path.join(out_dir, "quillmoor-window.png"))
                c.equal("screenshot size", (width, height), WINDOW_SIZE)
                c.true("screenshot not blank", colours > 4, f"{colours} colours")
                c.true("screenshot shows the page", shows_page or not finished, "the page's final colour is not there")
            with state.lock:
                posts = dict(state.posts)
                times = dict(state.times)
            if "/first" in times:
                print(f"process start to first call answered: {(times['/first'] - started) * 1000:.0f} ms")
            if finished:
                got = posts.get("/open-reply", b"")
                # The parse time is the one member that two opens may give differently.
                c.true("open reply", same_reply(got, expected),
                       f"reply of {len(posts.get('/open-reply', b''))} bytes differs from quillmoor-open's "
                       f"{len(expected)} bytes; starts {posts.get('/open-reply', b'')[:300]!r}")
                results = json.loads(posts["/result"])
                print(f"open_evtx through the page: {results.get('open_ms', 0):.0f} ms; "
                      f"quillmoor-open process: {open_s * 1000:.0f} ms ({len(expected)} bytes of reply)")
                check_results(c, results, log_path)
        finally:
            alive = proc.poll() is None
            # Closing the last window ends the program with exit code 0.
            closed = window is not None and close_window(window)
            err = end_program(proc, servers, out_dir, wait_s=60)
        c.true("still running at the end", alive, f"exited early with {proc.returncode}: {err.decode(errors='replace')}")
        c.true("closed", closed, "the window could not be asked to close")
        c.equal("exit code after the window closed", proc.returncode, 0)
        c.no_panic(err)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
