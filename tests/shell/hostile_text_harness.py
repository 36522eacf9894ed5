"""The real quillmoor window under a page that sends text and paths meant to be cut, copied or
waited on: a command name with a lone surrogate (which, cut there, names an allowed command),
arguments with one, names and payloads at and past their limits, base64 that is not, a 60 MiB
event name, a 256 MiB call, and open_evtx of a FIFO, a socket and a character device. Each must be
refused with its exact text, at once, the program alive and answering after; the peak resident
memory of the program around the 256 MiB call is printed and bounded.

Run it under xvfb-run. Usage: hostile_text_harness.py QUILLMOOR OUT_DIR
"""

import json
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_harness as ph  # noqa: E402

NAME_LIMIT = 1024  # kMaxCommandNameBytes
PAYLOAD_LIMIT = 64 << 20  # kMaxCallPayloadBytes
REJECTION_LIMIT = 4096  # kMaxRejectionTextBytes
HUGE_CALL = 256 << 20

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor hostile text</title></head>
<body><p id="status">running</p><script src="/hostile.js"></script></body></html>
"""

HOSTILE_JS = r"""
'use strict';
const q = window.quillmoor;
// Straight to the handler, past the bridge: answers and rejections come back as JSON text.
const post = (message) => window.__quillmoorInvoke(message).then(
  (text) => JSON.parse(text), (e) => { throw JSON.parse(e.message); });
const results = {};
const mark = (name) => fetch('/mark/' + name, { method: 'POST', body: '', cache: 'no-store' });
const answer = async (p) => {
  try { return { answer: await p }; } catch (e) { return { refused: e && e.message !== undefined ? e.message : e }; }
};
async function step(name, run) {
  try { results[name] = await run(); } catch (e) { results[name] = { error: String(e) }; }
  await mark(name);
}
(async () => {
  await mark('start');
  // Cut at its lone surrogate, the name would be plugin:window|title, which the page may call.
  await step('surrogate_name', () => answer(q.invoke('plugin:window|title\uDC00|set_size', {})));
  await step('paired_name', () => answer(q.invoke('plugin:window|title\uD83D\uDE00', {})));
  await step('surrogate_args', () => answer(post({ cmd: 'plugin:path|normalize', args: '{"path":"/a"}\uDC00 junk' })));
  await step('escaped_surrogate', () => answer(q.invoke('plugin:path|normalize', { path: '/a\uDC00' })));
  await step('surrogate_base64', () => answer(post({ cmd: 'plugin:image|new', bytes64: 'AAAA\uD800' })));
  await step('bad_base64', () => answer(post({ cmd: 'plugin:image|new', bytes64: 'AA A' })));
  await step('name_at_limit', () => answer(q.invoke('x'.repeat(NAME_LIMIT), {})));
  await step('name_over', () => answer(q.invoke('x'.repeat(NAME_LIMIT + 1), {})));
  // Two-byte characters: the limit is on bytes, not characters.
  await step('name_over_in_bytes', () => answer(q.invoke('\u00e9'.repeat(NAME_LIMIT / 2) + 'x', {})));
  await step('payload_at_limit', async () => {
    const r = await answer(post({ cmd: 'plugin:path|normalize', args: '{"path":"' + 'a'.repeat(PAYLOAD_LIMIT - 11) + '"}' }));
    return typeof r.answer === 'string' ? { length: r.answer.length, head: r.answer.slice(0, 3) } : r;
  });
  await step('payload_over', () => answer(post({ cmd: 'plugin:path|normalize',
                                                  args: '{"path":"' + 'a'.repeat(PAYLOAD_LIMIT - 10) + '"}' })));
  await step('long_event', async () => {
    const r = await answer(q.emit('e'.repeat(60 << 20), 1));
    return { length: String(r.refused).length, head: String(r.refused).slice(0, 30), tail: String(r.refused).slice(-60) };
  });
  await mark('before_huge');
  await step('huge', () => answer(post({ cmd: 'plugin:path|normalize', args: 'x'.repeat(HUGE_CALL) })));
  for (const [name, path] of Object.entries(SPECIAL)) {
    await step('open_' + name, () => answer(q.invoke('open_evtx', { path: path })));
  }
  await step('after', () => answer(q.invoke('plugin:path|normalize', { path: '/a/../b' })));
  document.getElementById('status').textContent = 'done';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def main():
    quillmoor, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    marks = {}
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        fifo = os.path.join(home, "fifo.evtx")
        os.mkfifo(fifo)
        sock_path = os.path.join(home, "socket.evtx")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(sock_path)
        special = {"fifo": fifo, "socket": sock_path, "device": "/dev/null"}
        script = ("const NAME_LIMIT = %d, PAYLOAD_LIMIT = %d, HUGE_CALL = %d, SPECIAL = %s;\n"
                  % (NAME_LIMIT, PAYLOAD_LIMIT, HUGE_CALL, json.dumps(special))) + HOSTILE_JS
        state = ph.State()
        proc = None

        def on_post(path):
            if path.startswith("/mark/") and proc is not None:
                marks[path[len("/mark/"):]] = ph.status_kib(proc.pid, "VmHWM")

        servers = ph.serve_with(ph.static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                                          "/hostile.js": (script.encode(),
                                                                          "text/javascript; charset=utf-8")}, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            c.true("alive at the end", proc.poll() is None, f"exited with {proc.returncode}")
            if finished:
                r = json.loads(state.posts["/result"])
                print(json.dumps(r, indent=1)[:4000])
                check(c, r, special)
        finally:
            err = ph.end_program(proc, servers, out_dir)
            sock.close()
        c.no_panic(err)
    before, after = marks.get("before_huge"), marks.get("huge")
    print(f"peak resident memory of the program: {before} KiB before the {HUGE_CALL >> 20} MiB call, {after} KiB after")
    if before is not None and after is not None:
        # The engine holds the call's string and its message (two copies); the shell adds none.
        c.true("huge call not copied", after - before < 3 * (HUGE_CALL >> 10),
               f"peak grew by {(after - before) >> 10} MiB for a {HUGE_CALL >> 20} MiB call")
    return c.report()


def check(c, r, special):
    surrogate = "is not well-formed Unicode (it holds a lone surrogate)"
    too_large = f"invalid args: the payload is larger than the limit of {PAYLOAD_LIMIT} bytes"
    name_over = f"invalid call: the command name is longer than the limit of {NAME_LIMIT} bytes"
    c.equal("surrogate name", r.get("surrogate_name"), {"refused": "invalid call: the command name " + surrogate})
    c.equal("paired name", r.get("paired_name"),
            {"refused": "Command plugin:window|title\U0001F600 not allowed by ACL"})
    c.equal("surrogate args", r.get("surrogate_args"), {"refused": "invalid args: the payload " + surrogate})
    c.equal("escaped surrogate", r.get("escaped_surrogate"),
            {"refused": "invalid args: the payload is not JSON: Problem while parsing a string"})
    c.equal("surrogate base64", r.get("surrogate_base64"), {"refused": "invalid args: the bytes payload " + surrogate})
    c.equal("bad base64", r.get("bad_base64"), {"refused": "invalid args: the bytes payload is not base64 text"})
    c.equal("name at limit", r.get("name_at_limit"), {"refused": "Command " + "x" * NAME_LIMIT + " not found"})
    c.equal("name over", r.get("name_over"), {"refused": name_over})
    c.equal("name over in bytes", r.get("name_over_in_bytes"), {"refused": name_over})
    # The answer is the path itself (normalized, it stays as it is).
    c.equal("payload at limit", r.get("payload_at_limit"), {"length": PAYLOAD_LIMIT - 11, "head": "aaa"})
    c.equal("payload over", str(r.get("payload_over"))[:200], str({"refused": too_large}))
    event = r.get("long_event") or {}
    c.true("long event bounded", 0 < event.get("length", 0) <= REJECTION_LIMIT, repr(event))
    c.equal("long event head", event.get("head"), 'invalid event name "' + "e" * 10)
    c.true("long event tail", str(event.get("tail", "")).endswith(
        "e\": only letters, digits, '-', '/', ':' and '_' are allowed"), repr(event))
    c.equal("huge", r.get("huge"), {"refused": too_large})
    kinds = {"fifo": "a FIFO", "socket": "a socket", "device": "a character device"}
    for name, path in special.items():
        c.equal("open " + name, r.get("open_" + name),
                {"refused": f"Cannot open file '{path}': not a regular file but {kinds[name]}"})
    c.equal("after", r.get("after"), {"answer": "/b"})


if __name__ == "__main__":
    sys.exit(main())
