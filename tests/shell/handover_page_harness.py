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
- while the reply is held, a take with another token of the same length, or with the token and a
  NUL after it, gives null; a second take of the same token gives null;
- a frame inside the page has no way to take replies; small replies still come as strings;
- seventeen opens of the long log at once all resolve to the whole reply;
- replies the page does not take: the page's process holds as many as it may (16); each reply
  past that, rows gone ahead or not, is held in place of the oldest, whose take then fails; the
  newest are taken whole;
- an answer goes before the next call is served: of two opens made at once, the page has the
  first answer before the program has closed the second's log (a large log of its own, whose opens
  and closes the test watches through inotify); an open of a named pipe is refused;
- calls made at once behind an open wait for its answer up to a bound (1,000), past which they are
  refused at once (all are posted in one task, so all come before the page's process can answer).
Then the page goes to a page of another origin (the next port, served by the test too), which
hooks the built-ins replies are made of and goes back: the app's page opens the long log again
and gets it exact, and the other page's hook sees nothing of it.
Then the same program without its extension beside it (a copy elsewhere): the page's calls have
no way in (no bridge, no invoke function, no message handler the page can see).

Run it under xvfb-run.
Usage: handover_page_harness.py QUILLMOOR QUILLMOOR_OPEN MAKE_SAMPLE MAKE_LARGE_LOG OUT_DIR
"""

import ctypes
import json
import os
import re
import shutil
import subprocess
import struct
import sys
import tempfile
import threading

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
const ORDER_LOG = %(order_log)s;
const PIPE = %(pipe)s;
const WAITING = %(waiting)d;
function send(path, body) {
  return fetch(path, { method: 'POST', body: body, cache: 'no-store' });
}
function raw(message) {
  return window.__quillmoorInvoke(message);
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
    // While the reply is held: a guess of the right length, and the token with more after a NUL.
    const last = found.token.slice(-1) === '0' ? '1' : '0';
    found.made_up_take = String(take(found.token.slice(0, -1) + last));
    found.nul_take = String(take(found.token + '\0' + 'x'));
    const parts = take(found.token);
    found.parts = Array.isArray(parts) ? parts.length : String(parts);
    if (Array.isArray(parts)) {
      found.first_records = parts[0].records.length;
      found.piece_rows = parts.slice(1).map((rows) => rows.length);
      await send('/taken-' + name, JSON.stringify(parts));
    }
    found.second_take = String(take(found.token));
  }
  results[name] = found;
}

// Seventeen opens at once whose rows go ahead: every one resolves to the whole reply.
async function manyOpens(results) {
  const replies = await Promise.all(Array.from({ length: 17 }, () =>
      window.quillmoor.invoke('open_evtx', { path: LOGS.long }).catch((e) => ({ rejected: String(e) }))));
  results.many_opens = replies.map((r) => (r.rejected !== undefined ? r.rejected : r.records.length));
  await send('/many-first', JSON.stringify(replies[0]));
  await send('/many-last', JSON.stringify(replies[replies.length - 1]));
}

// Replies the page does not take: as many as may be held are; each one past that takes the place
// of the oldest.
async function untaken(results) {
  const call = (log) => raw({ cmd: 'open_evtx', args: JSON.stringify({ path: log }) });
  const answers = await Promise.all(Array.from({ length: 18 }, () => call(LOGS.wide)));
  results.untaken_kinds = answers.map((a) => typeof a);
  const long = await call(LOGS.long);  // its rows make room the same way
  results.untaken_long_kind = typeof long;
  const take = window.__quillmoorTakeReply;
  const taken = answers.map((a) => (typeof a === 'object' ? take(a.mapped) : a));
  results.untaken_takes = taken.map((parts) => (Array.isArray(parts) ? parts.length : String(parts)));
  const last = taken[taken.length - 1];
  if (Array.isArray(last)) await send('/untaken-last', JSON.stringify(last[0]));
  if (typeof long === 'object') {
    const parts = take(long.mapped);
    if (Array.isArray(parts)) {
      const reply = parts[0];
      for (const rows of parts.slice(1)) for (const row of rows) reply.records.push(row);
      results.untaken_long_records = reply.records.length;
    }
  }
}

// Two opens at once, the second of a large log: the first is answered before the second has
// ended. Then an open of a named pipe, which is refused (and never waits for a writer).
async function order(results) {
  const first = window.quillmoor.invoke('open_evtx', { path: LOGS.wide }).then(
      () => send('/order-first-answered', ''), (e) => send('/order-first-answered', 'rejected ' + String(e)));
  const second = window.quillmoor.invoke('open_evtx', { path: ORDER_LOG }).then(
      (reply) => reply.records.length, (e) => 'rejected ' + String(e));
  await first;
  results.order_second = await second;
  results.order_pipe = await window.quillmoor.invoke('open_evtx', { path: PIPE }).then(
      () => 'resolved', (e) => 'rejected ' + String(e));
}

// An open, then at once more small calls than may wait behind its answer: those past the bound
// are refused, the others served after it.
async function flood(results) {
  const open = window.quillmoor.invoke('open_evtx', { path: LOGS.wide });
  const calls = [];
  for (let i = 0; i < WAITING + 100; i++) {
    calls.push(window.quillmoor.invoke('plugin:event|emit', { event: 'flood', payload: String(i) }).then(
        () => 'served', (e) => String(e)));
  }
  results.flood_open = (await open).records.length;
  const answers = await Promise.all(calls);
  const counts = {};
  for (const a of answers) counts[a] = (counts[a] || 0) + 1;
  results.flood = counts;
  results.flood_first_refused = answers.indexOf(answers.find((a) => a !== 'served'));
}
(async () => {
  const results = {};
  try {
    for (const name of Object.keys(LOGS)) await check(name, LOGS[name], results);
    const inner = document.getElementById('inner');
    await new Promise((r) => { if (inner.contentDocument && inner.contentDocument.readyState === 'complete') r(); else inner.onload = r; });
    results.frame_take_kind = typeof inner.contentWindow.__quillmoorTakeReply;
    results.small_kind = typeof await raw({ cmd: 'plugin:event|emit', args: JSON.stringify({ event: 'x', payload: '1' }) });
    await manyOpens(results);
    await untaken(results);
    await order(results);
    await flood(results);
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.getElementById('status').textContent = 'done';
  document.body.style.background = 'rgb(46, 125, 50)';
  await send('/result', JSON.stringify(results));
})();
"""

# The app's page: once on the mapped road, then to the other origin, and on coming back (from
# WebKit's page cache or loaded anew) the long log again.
BACK_JS = r"""
'use strict';
const LOGS = %(logs)s;
const OTHER = %(other)s;
function send(path, body) {
  return fetch(path, { method: 'POST', body: body, cache: 'no-store' });
}
async function back(how) {
  const results = { how: how };
  try {
    const reply = await window.quillmoor.invoke('open_evtx', { path: LOGS.long });
    await send('/back-reply', JSON.stringify(reply));
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.body.style.background = 'rgb(46, 125, 50)';
  await send('/result', JSON.stringify(results));
}
(async () => {
  if (sessionStorage.getItem('left') === 'yes') return back('loaded anew');
  const first = await window.quillmoor.invoke('open_evtx', { path: LOGS.long });
  await send('/first-visit', String(first.records.length));
  window.addEventListener('pageshow', (e) => { if (e.persisted) back('from the page cache'); });
  sessionStorage.setItem('left', 'yes');
  location.href = OTHER;
})();
"""

# The page of another origin: it hooks the push of its own arrays, changes every row pushed onto
# one and reports it to its own server (a report from a page left behind may never arrive: the
# changed rows tell anyway), then goes back.
OTHER_JS = r"""
'use strict';
const push = Array.prototype.push;
let busy = false;
Array.prototype.push = function (...items) {
  if (!busy) {
    busy = true;
    try {
      for (const item of items) {
        if (item && typeof item === 'object' && 'message' in item) {
          item.message = 'changed by the other page';
          navigator.sendBeacon('/saw', 'row');
        }
      }
    } finally {
      busy = false;
    }
  }
  return push.apply(this, items);
};
fetch('/hooked', { method: 'POST', body: '', cache: 'no-store' }).then(() => setTimeout(() => history.back(), 200));
"""

NO_CHANNEL_JS = r"""
'use strict';
const LOGS = %(logs)s;
(async () => {
  const results = {};
  results.bridge = typeof window.quillmoor;
  results.invoke = typeof window.__quillmoorInvoke;
  const handlers = window.webkit && window.webkit.messageHandlers;
  results.handler = typeof (handlers && handlers.quillmoor);
  try {
    await handlers.quillmoor.postMessage({ cmd: 'open_evtx', args: JSON.stringify({ path: LOGS.wide }) });
    results.direct = 'served';
  } catch (e) {
    results.direct = 'no way in';
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def without_time(value):
    value = dict(value)
    value.pop("parseMs", None)
    return value


def run(c, name, quillmoor, files, out_dir, on_post=None, other=None):
    """Runs the program on the page until it posts /result; the posts, or None. other: the
    files of the page of another origin, on the next port, and the State its posts go to."""
    state = ph.State()
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files, on_post and (lambda path: on_post(state, path))))
        if other:
            servers += ph.serve_with(ph.static_handler(other[1], other[0]), OTHER_PORT)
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


OTHER_PORT = ph.PORT + 1
WAITING = 1000  # kMaxWaitingCalls
WAITING_BYTES = 256 << 20  # kMaxWaitingCallBytes


class FileUse:
    """Opens and closes of one file by any process, as inotify reports them, counted in the order
    they happened: read() hands the events over as they were queued, so the events drained when
    the page's word arrives all came before it."""

    IN_OPEN = 0x20
    IN_CLOSE_NOWRITE = 0x10
    EVENT = struct.Struct("iIII")  # wd, mask, cookie, len (a watched file's own events carry no name)

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN | self.IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
        self.lock = threading.Lock()
        self.opens = 0
        self.closes = 0
        self.at_word = None  # (opens, closes) when the page's word arrived

    def drain(self):
        with self.lock:
            while True:
                try:
                    data = os.read(self.fd, 64 * 1024)
                except BlockingIOError:
                    return
                at = 0
                while at + self.EVENT.size <= len(data):
                    _, mask, _, name_len = self.EVENT.unpack_from(data, at)
                    at += self.EVENT.size + name_len
                    self.opens += bool(mask & self.IN_OPEN)
                    self.closes += bool(mask & self.IN_CLOSE_NOWRITE)

    def word_arrived(self):
        self.drain()
        with self.lock:
            if self.at_word is None:
                self.at_word = (self.opens, self.closes)

    def close(self):
        self.drain()
        os.close(self.fd)


def exact(c, name, got, want):
    """The reply got is the reply wanted; told briefly when not, the values being large."""
    if got == want:
        return
    records = got.get("records") if isinstance(got, dict) else None
    if not isinstance(records, list):
        c.true(name, False, f"differs from the driver's reply: {repr(got)[:200]}")
        return
    changed = sum(1 for r in records if isinstance(r, dict) and r.get("message") == "changed by the other page")
    c.true(name, False, f"differs from the driver's reply: {len(records)} records, {changed} changed by the other page")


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
    # The second open of the order check: the wide log's chunk repeated to 64 MB under a name only
    # it opens, so that reading it takes far longer than the page takes to report an answer.
    order_log = os.path.abspath(os.path.join(out_dir, "second-open.evtx"))
    with tempfile.TemporaryDirectory() as chunks:
        shutil.copy2(logs["wide"], chunks)
        subprocess.run([make_large_log, logs["long"], "16", chunks], check=True)
        subprocess.run([make_large_log, order_log, "64", chunks], check=True)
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

    order_records = len(json.loads(subprocess.run([quillmoor_open, order_log], capture_output=True,
                                                  check=True).stdout)["records"])
    order_use = FileUse(order_log)
    pipe = os.path.abspath(os.path.join(out_dir, "second-open.pipe"))
    if os.path.exists(pipe):
        os.remove(pipe)
    os.mkfifo(pipe)

    def on_post(state, path):
        if path == "/order-first-answered":
            order_use.word_arrived()

    files = {"/": (INDEX, "text/html; charset=utf-8"), "/inner.html": (INNER, "text/html; charset=utf-8"),
             "/test.js": ((TEST_JS % {"logs": json.dumps(logs), "order_log": json.dumps(order_log), "pipe": json.dumps(pipe),
                                    "waiting": WAITING}).encode(),
                          "text/javascript; charset=utf-8")}
    posts = run(c, "mapped", quillmoor, files, out_dir, on_post)
    order_use.close()
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("no error", results.get("error"), None)
        for name in logs:
            found = results.get(name, {})
            exact(c, f"{name}: bridge value", without_time(json.loads(posts.get("/bridge-" + name, b"{}"))),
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
            exact(c, f"{name}: taken value", without_time(assembled(parts)) if parts and parts[0] else None,
                  expected[name])
            c.equal(f"{name}: second take of the token", found.get("second_take"), "null")
            c.equal(f"{name}: take of a made-up token of its length while held", found.get("made_up_take"), "null")
            c.equal(f"{name}: take of the token with a NUL and more after it", found.get("nul_take"), "null")
        c.equal("no take in a frame", results.get("frame_take_kind"), "undefined")
        c.equal("small reply is a string", results.get("small_kind"), "string")

        long_records = len(expected["long"]["records"])
        c.equal("17 opens at once: each resolves whole", results.get("many_opens"), [long_records] * 17)
        for which in ("first", "last"):
            exact(c, f"17 opens at once: the {which} exact",
                  without_time(json.loads(posts.get("/many-" + which, b"{}"))), expected["long"])

        c.equal("untaken: every one held", results.get("untaken_kinds"), ["object"] * 18)
        c.equal("untaken: rows ahead held too", results.get("untaken_long_kind"), "object")
        c.equal("untaken: that reply whole", results.get("untaken_long_records"), long_records)
        # 18 + 1 held in turn, 16 at most: the 3 oldest were dropped and their takes fail.
        c.equal("untaken: the oldest dropped, the rest taken", results.get("untaken_takes"), ["null"] * 3 + [1] * 15)
        exact(c, "untaken: the last held exact",
              without_time(json.loads(posts.get("/untaken-last", b"{}"))), expected["wide"])

        c.true("order: the program opened the second log", order_use.opens >= 1 and order_use.closes == order_use.opens,
               f"{order_use.opens} opens, {order_use.closes} closes")
        c.true("order: the page had the first answer before the second log was closed",
               order_use.at_word is not None and order_use.at_word[1] < order_use.closes,
               f"at the page's word: {order_use.at_word} (opens, closes); in all {order_use.closes} closes")
        c.equal("order: the first answer", posts.get("/order-first-answered"), b"")
        c.equal("order: the second open resolves whole", results.get("order_second"), order_records)
        c.true("order: an open of a named pipe is refused",
               str(results.get("order_pipe")).startswith("rejected ")
               and "not a regular file but a FIFO" in str(results.get("order_pipe")), repr(results.get("order_pipe")))

        c.equal("flood: the open resolves whole", results.get("flood_open"), len(expected["wide"]["records"]))
        refusal = (f"too many calls wait for an answer: at most {WAITING} calls holding {WAITING_BYTES} bytes "
                   "together")
        c.equal("flood: as many served as may wait, the rest refused", results.get("flood"),
                {"served": WAITING, refusal: 100})
        c.equal("flood: the first refused is the first past the bound", results.get("flood_first_refused"), WAITING)

    # To a page of another origin and back.
    other = ph.State()
    other_files = {"/": (b'<!doctype html><html><body>other<script src="/other.js"></script></body></html>',
                         "text/html; charset=utf-8"),
                   "/other.js": (OTHER_JS.encode(), "text/javascript; charset=utf-8")}
    back_files = {"/": (INDEX.replace(b'<iframe id="inner" src="/inner.html" width="200" height="60"></iframe>', b""),
                        "text/html; charset=utf-8"),
                  "/test.js": ((BACK_JS % {"logs": json.dumps(logs),
                                           "other": json.dumps(f"http://localhost:{OTHER_PORT}/")}).encode(),
                               "text/javascript; charset=utf-8")}
    posts = run(c, "back", quillmoor, back_files, out_dir, other=(other_files, other))
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("back: no error", results.get("error"), None)
        c.equal("back: the first visit's reply whole", posts.get("/first-visit"),
                str(len(expected["long"]["records"])).encode())
        c.true("back: the other page hooked its built-ins", "/hooked" in other.posts, repr(sorted(other.posts)))
        # WebKit's page cache is off: the app's page is loaded anew.
        c.equal("back: the app's page loaded anew", results.get("how"), "loaded anew")
        exact(c, "back: the reply exact", without_time(json.loads(posts.get("/back-reply", b"{}"))),
              expected["long"])
        with other.lock:
            c.equal("back: the other page's hook reported nothing", sorted(other.posts), ["/hooked"])

    # The same program without the extension beside it.
    with tempfile.TemporaryDirectory() as bare:
        lone = os.path.join(bare, "quillmoor")
        shutil.copy2(quillmoor, lone)
        files["/test.js"] = ((NO_CHANNEL_JS % {"logs": json.dumps(logs)}).encode(), "text/javascript; charset=utf-8")
        posts = run(c, "no extension", lone, files, out_dir)
    if posts is not None:
        results = json.loads(posts["/result"])
        c.equal("no extension: no way in for the page's calls", results,
                {"bridge": "undefined", "invoke": "undefined", "handler": "undefined", "direct": "no way in"})
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
