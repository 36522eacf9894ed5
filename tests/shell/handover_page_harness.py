r"""A large reply reaches the page of the real quillmoor program through the page process's
extension: the program hands the bytes over as a sealed memory file and answers the call with a
one-shot token, which the main frame trades for the bytes once.

The test page opens a log whose text goes beyond ASCII (up to characters beyond the 16-bit plane)
and checks, with the server:
- through the bridge, window.quillmoor.invoke resolves to the same value as quillmoor-open's reply;
- the raw call is answered with a token, not a string (the mapped road was taken), and the bytes
  taken with it are quillmoor-open's reply byte for byte, written one byte wide (characters
  beyond ASCII as \u escapes);
- a second take of the same token, and a take of a made-up token, give null;
- a frame inside the page has no way to take replies; small replies still come as strings.
Then the same program without its extension beside it (a copy elsewhere): the call is answered
with the text as a string and the bridge still resolves to the same value.

Run it under xvfb-run. Usage: handover_page_harness.py QUILLMOOR QUILLMOOR_OPEN MAKE_SAMPLE OUT_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import page_harness as ph

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Hand-over test page</h1><p id="status">running</p>
<iframe id="inner" src="/inner.html" width="200" height="60"></iframe>
<script src="/test.js"></script></body></html>
"""

INNER = b"""<!doctype html><html><body>inner frame</body></html>"""

TEST_JS = r"""
'use strict';
const LOG = %(log)s;
function send(path, body) {
  return fetch(path, { method: 'POST', body: body, cache: 'no-store' });
}
function raw(message) {
  return window.webkit.messageHandlers.quillmoor.postMessage(message);
}
(async () => {
  const results = {};
  try {
    const reply = await window.quillmoor.invoke('open_evtx', { path: LOG });
    await send('/bridge', JSON.stringify(reply));

    const answer = await raw({ cmd: 'open_evtx', args: JSON.stringify({ path: LOG }) });
    results.answer_kind = typeof answer;
    results.token = answer && typeof answer === 'object' ? answer.mapped : null;
    const take = window.__quillmoorTakeReply;
    results.take_kind = typeof take;
    if (typeof take === 'function' && typeof results.token === 'string') {
      const bytes = take(results.token);
      results.first_take = bytes instanceof ArrayBuffer ? 'ArrayBuffer' : String(bytes);
      if (bytes instanceof ArrayBuffer) await send('/taken', bytes);
      results.second_take = String(take(results.token));
      results.made_up_take = String(take('0'.repeat(32)));
    }
    const inner = document.getElementById('inner');
    await new Promise((r) => { if (inner.contentDocument && inner.contentDocument.readyState === 'complete') r(); else inner.onload = r; });
    results.frame_take_kind = typeof inner.contentWindow.__quillmoorTakeReply;
    results.small_kind = typeof await raw({ cmd: 'plugin:event|emit', args: JSON.stringify({ event: 'x', payload: '1' }) });
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.getElementById('status').textContent = 'done';
  document.body.style.background = 'rgb(46, 125, 50)';
  await send('/result', JSON.stringify(results));
})();
"""

FALLBACK_JS = r"""
'use strict';
const LOG = %(log)s;
(async () => {
  const results = {};
  try {
    results.answer_kind = typeof await window.webkit.messageHandlers.quillmoor.postMessage(
        { cmd: 'open_evtx', args: JSON.stringify({ path: LOG }) });
    const reply = await window.quillmoor.invoke('open_evtx', { path: LOG });
    await fetch('/bridge', { method: 'POST', body: JSON.stringify(reply), cache: 'no-store' });
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def one_byte_wide(text):
    """The reply with every character beyond ASCII as a \\u escape (a surrogate pair beyond 16 bits)."""
    out = []
    for ch in text.decode("utf-8"):
        cp = ord(ch)
        if cp < 0x80:
            out.append(ch)
        elif cp < 0x10000:
            out.append("\\u%04x" % cp)
        else:
            cp -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)))
    return "".join(out).encode("ascii")


def without_time(value):
    value = dict(value)
    value.pop("parseMs", None)
    return value


def run(c, name, quillmoor, files, out_dir):
    """Runs the program on the page until it posts /result; the posts, or None."""
    state = ph.State()
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true(f"{name}: page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            if finished and name == "mapped":
                window = ph.find_window(ph.WINDOW_TITLE)
                if window:
                    png = os.path.join(out_dir, "handover-window.png")
                    _, _, colours, shows = ph.screenshot(window, png)
                    c.true("screenshot shows the page", shows and colours > 4, f"{colours} colours")
            with state.lock:
                return dict(state.posts) if finished else None
        finally:
            err = ph.end_program(proc, servers, out_dir)
            c.no_panic(err)


def main():
    quillmoor, quillmoor_open, make_sample, out_dir = sys.argv[1:5]
    os.makedirs(out_dir, exist_ok=True)
    log = os.path.abspath(os.path.join(out_dir, "wide.evtx"))
    subprocess.run([make_sample, log, "--wide-text"], check=True)
    expected = subprocess.run([quillmoor_open, log], capture_output=True, check=True).stdout.rstrip(b"\n")
    expected_value = without_time(json.loads(expected))
    c = ph.Checks()
    c.true("reply goes beyond ASCII", re.search(rb"[\x80-\xff]", expected) is not None, "all ASCII")
    c.true("reply is large enough for the mapped road", len(expected) >= 16 * 1024, f"{len(expected)} bytes")
    c.true("reply has a character beyond the 16-bit plane", b"\xf0\x9f\x98\x80" in expected, "no emoji")

    files = {"/": (INDEX, "text/html; charset=utf-8"), "/inner.html": (INNER, "text/html; charset=utf-8"),
             "/test.js": ((TEST_JS % {"log": json.dumps(log)}).encode(), "text/javascript; charset=utf-8")}
    posts = run(c, "mapped", quillmoor, files, out_dir)
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("no error", results.get("error"), None)
        c.equal("bridge value", without_time(json.loads(posts.get("/bridge", b"{}"))), expected_value)
        c.equal("answered with a token", results.get("answer_kind"), "object")
        c.true("token form", re.fullmatch(r"[0-9a-f]{32}", str(results.get("token"))) is not None,
               repr(results.get("token")))
        c.equal("take in the main frame", results.get("take_kind"), "function")
        c.equal("first take", results.get("first_take"), "ArrayBuffer")
        wide = one_byte_wide(expected)
        c.true("taken bytes are the driver's reply one byte wide", ph.same_reply(posts.get("/taken", b""), wide),
               f"{len(posts.get('/taken', b''))} bytes, want {len(wide)}")
        c.equal("second take of the token", results.get("second_take"), "null")
        c.equal("take of a made-up token", results.get("made_up_take"), "null")
        c.equal("no take in a frame", results.get("frame_take_kind"), "undefined")
        c.equal("small reply is a string", results.get("small_kind"), "string")

    # The same program without the extension beside it.
    with tempfile.TemporaryDirectory() as bare:
        lone = os.path.join(bare, "quillmoor")
        shutil.copy2(quillmoor, lone)
        files["/test.js"] = ((FALLBACK_JS % {"log": json.dumps(log)}).encode(), "text/javascript; charset=utf-8")
        posts = run(c, "string road", lone, files, out_dir)
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("string road: no error", results.get("error"), None)
        c.equal("string road: answered with text", results.get("answer_kind"), "string")
        c.equal("string road: bridge value", without_time(json.loads(posts.get("/bridge", b"{}"))), expected_value)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
