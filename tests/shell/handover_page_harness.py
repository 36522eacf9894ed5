r"""A large reply reaches the page of the real quillmoor program through the page process's
extension: the program hands the text over as sealed memory files, which that process parses
where they lie, and answers the call with a one-shot token, which the main frame trades for the
parsed reply once. The rows of a long reply go ahead in pieces while the log is still read.

Two logs: one whose text goes beyond ASCII (up to characters beyond the 16-bit plane), its reply
in one piece, and one of that log's chunk repeated to 16 MB, whose rows go ahead in several pieces.
For each, the test page checks with the server:
- through the bridge, window.quillmoor.invoke resolves to the same value as quillmoor-open's reply;
- the raw call is answered with a token, not a string (the mapped road was taken), and the take
  gives the parsed reply, then each piece of rows that went ahead: the wide log's reply whole, the
  long log's with empty records and at least two pieces, which together are its rows;
- a second take of the same token, and a take of a made-up token, give null;
- a frame inside the page has no way to take replies; small replies still come as strings.
Then the same program without its extension beside it (a copy elsewhere): each call is answered
with the text as a string and the bridge still resolves to the same value.

Run it under xvfb-run.
Usage: handover_page_harness.py QUILLMOOR QUILLMOOR_OPEN MAKE_SAMPLE MAKE_LARGE_LOG OUT_DIR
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
const LOGS = %(logs)s;
function send(path, body) {
  return fetch(path, { method: 'POST', body: body, cache: 'no-store' });
}
function raw(message) {
  return window.webkit.messageHandlers.quillmoor.postMessage(message);
}
async function check(name, log, results) {
  const reply = await window.quillmoor.invoke('open_evtx', { path: log });
  await send('/bridge-' + name, JSON.stringify(reply));

  const answer = await raw({ cmd: 'open_evtx', args: JSON.stringify({ path: log }) });
  const found = {};
  found.answer_kind = typeof answer;
  found.token = answer && typeof answer === 'object' ? answer.mapped : null;
  const take = window.__quillmoorTakeReply;
  found.take_kind = typeof take;
  if (typeof take === 'function' && typeof found.token === 'string') {
    const parts = take(found.token);
    found.parts = Array.isArray(parts) ? parts.length : String(parts);
    if (Array.isArray(parts)) {
      found.first_records = parts[0].records.length;
      found.piece_rows = parts.slice(1).map((rows) => rows.length);
      await send('/taken-' + name, JSON.stringify(parts));
    }
    found.second_take = String(take(found.token));
    found.made_up_take = String(take('0'.repeat(32)));
  }
  results[name] = found;
}
(async () => {
  const results = {};
  try {
    for (const name of Object.keys(LOGS)) await check(name, LOGS[name], results);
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
const LOGS = %(logs)s;
(async () => {
  const results = {};
  try {
    for (const name of Object.keys(LOGS)) {
      results[name] = typeof await window.webkit.messageHandlers.quillmoor.postMessage(
          { cmd: 'open_evtx', args: JSON.stringify({ path: LOGS[name] }) });
      const reply = await window.quillmoor.invoke('open_evtx', { path: LOGS[name] });
      await fetch('/bridge-' + name, { method: 'POST', body: JSON.stringify(reply), cache: 'no-store' });
    }
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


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


def assembled(parts):
    """The reply the bridge makes of a take: the reply, its records filled by the pieces."""
    reply = parts[0]
    for rows in parts[1:]:
        reply["records"].extend(rows)
    return reply


def main():
    quillmoor, quillmoor_open, make_sample, make_large_log, out_dir = sys.argv[1:6]
    os.makedirs(out_dir, exist_ok=True)
    logs = {"wide": os.path.abspath(os.path.join(out_dir, "wide.evtx")),
            "long": os.path.abspath(os.path.join(out_dir, "long.evtx"))}
    subprocess.run([make_sample, logs["wide"], "--wide-text"], check=True)
    with tempfile.TemporaryDirectory() as chunks:
        shutil.copy2(logs["wide"], chunks)
        subprocess.run([make_large_log, logs["long"], "16", chunks], check=True)
    c = ph.Checks()
    expected = {}
    for name, log in logs.items():
        text = subprocess.run([quillmoor_open, log], capture_output=True, check=True).stdout.rstrip(b"\n")
        expected[name] = without_time(json.loads(text))
        size = len(text)
        if name == "wide":
            c.true("wide reply goes beyond ASCII", re.search(rb"[\x80-\xff]", text) is not None, "all ASCII")
            c.true("wide reply is large enough for the mapped road", size >= 16 * 1024, f"{size} bytes")
            c.true("wide reply has a character beyond the 16-bit plane", b"\xf0\x9f\x98\x80" in text, "no emoji")
            c.true("wide reply's rows do not go ahead", size < 4 << 20, f"{size} bytes")
        else:
            c.true("long reply's rows go ahead in at least two pieces", size > 9 << 20, f"{size} bytes")
            c.true("long reply goes beyond ASCII", re.search(rb"[\x80-\xff]", text) is not None, "all ASCII")

    files = {"/": (INDEX, "text/html; charset=utf-8"), "/inner.html": (INNER, "text/html; charset=utf-8"),
             "/test.js": ((TEST_JS % {"logs": json.dumps(logs)}).encode(), "text/javascript; charset=utf-8")}
    posts = run(c, "mapped", quillmoor, files, out_dir)
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("no error", results.get("error"), None)
        for name in logs:
            found = results.get(name, {})
            c.equal(f"{name}: bridge value", without_time(json.loads(posts.get("/bridge-" + name, b"{}"))),
                    expected[name])
            c.equal(f"{name}: answered with a token", found.get("answer_kind"), "object")
            c.true(f"{name}: token form", re.fullmatch(r"[0-9a-f]{32}", str(found.get("token"))) is not None,
                   repr(found.get("token")))
            c.equal(f"{name}: take in the main frame", found.get("take_kind"), "function")
            parts = json.loads(posts.get("/taken-" + name, b"[{}]"))
            if name == "wide":
                c.equal("wide: taken whole", found.get("parts"), 1)
            else:
                c.equal("long: records empty in the reply itself", found.get("first_records"), 0)
                pieces = found.get("piece_rows") or []
                c.true("long: rows came in at least two pieces", len(pieces) >= 2 and all(pieces), repr(pieces))
            c.equal(f"{name}: taken value", without_time(assembled(parts)) if parts and parts[0] else None,
                    expected[name])
            c.equal(f"{name}: second take of the token", found.get("second_take"), "null")
            c.equal(f"{name}: take of a made-up token", found.get("made_up_take"), "null")
        c.equal("no take in a frame", results.get("frame_take_kind"), "undefined")
        c.equal("small reply is a string", results.get("small_kind"), "string")

    # The same program without the extension beside it.
    with tempfile.TemporaryDirectory() as bare:
        lone = os.path.join(bare, "quillmoor")
        shutil.copy2(quillmoor, lone)
        files["/test.js"] = ((FALLBACK_JS % {"logs": json.dumps(logs)}).encode(), "text/javascript; charset=utf-8")
        posts = run(c, "string road", lone, files, out_dir)
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("string road: no error", results.get("error"), None)
        for name in logs:
            c.equal(f"string road: {name} answered with text", results.get(name), "string")
            c.equal(f"string road: {name} bridge value",
                    without_time(json.loads(posts.get("/bridge-" + name, b"{}"))), expected[name])
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
