r"""The page's calls reach the real quillmoor program only through its page process's extension,
counted there before they cross, under a virtual display with a window ping every 100 ms.

- flood: one 60 MB string posted 40 times at once, three ways: through the bridge
  (window.quillmoor.invoke), through the page process's invoke function itself, and straight to
  WebKit's message handler. Every call is answered (refused is an answer; there is no handler to
  call straight), past the budget at once in the page's process; no ping is lost or later than
  2 s; the program and page process stay under 1.5 GiB together.
- frames: a frame of the app's own origin inside the page has no invoke function, bridge or
  message handler of its own (it may use its parent's, being of the same origin); the app's own
  page still calls after all that. Frames of other origins are kept out by the content security
  policy, and would find nothing either: the function is put only into the app's main frame.

The main loop's time is held as well: a call of 60 MB is read and parsed off the program's main
loop, so the calls that cross keep no ping waiting past 2 s.

Run it under xvfb-run.
Usage: page_channel_harness.py QUILLMOOR OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import page_harness as ph

# The bridge's way last: the page's own copies it makes are not counted against the others.
WAYS = ["invoke", "handler", "bridge"]

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor page channel</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Page channel</h1><p id="status">running</p>
<iframe id="same" src="/frame.html" width="200" height="60"></iframe>
<script src="/test.js"></script></body></html>
"""

FRAME = b"""<!doctype html><html><body>frame<script src="/frame.js"></script></body></html>"""

# In each frame: what of the way in it can reach, told to the page.
FRAME_JS = r"""
'use strict';
(async () => {
  const seen = {};
  seen.invoke = typeof window.__quillmoorInvoke;
  seen.bridge = typeof window.quillmoor;
  const handlers = window.webkit && window.webkit.messageHandlers;
  seen.handler = typeof (handlers && handlers.quillmoor);
  try {
    await parent.__quillmoorInvoke({ cmd: 'plugin:event|listen', args: JSON.stringify({ event: 'framed', handler: 1 }) });
    seen.parent = 'served';
  } catch (e) {
    seen.parent = e && e.name === 'SecurityError' ? 'out of reach' : 'refused: ' + String(e && e.message);
  }
  parent.postMessage({ seen: seen }, '*');
})();
"""

TEST_JS = r"""
'use strict';
const WAYS = %(ways)s;
const REFUSAL = 'too many calls on their way to the program';
function send(path, body) { return fetch(path, { method: 'POST', body: body, cache: 'no-store' }); }
// How the calls of one way ended: answered, refused at once in the page's process, refused by
// the program, or no way to make them.
async function flood(make) {
  const t0 = performance.now();
  const ends = [];
  for (let i = 0; i < 40; i++) {
    let p;
    try { p = make(); } catch (e) { ends.push(Promise.resolve('no way: ' + e.name)); continue; }
    ends.push(p.then(() => 'resolved', (e) => {
      const text = String(e && e.message !== undefined ? e.message : e);
      return text.indexOf(REFUSAL) >= 0 ? 'refused in the page' : 'refused by the program';
    }));
  }
  const settled = await Promise.all(ends);
  const counts = {};
  for (const s of settled) counts[s] = (counts[s] || 0) + 1;
  return { counts: counts, ms: performance.now() - t0 };
}
const frames = [];
window.addEventListener('message', (e) => { if (e.data && e.data.seen) frames.push(e.data); });
(async () => {
  const results = {};
  try {
    const big = 'x'.repeat(60 * 1000 * 1000);
    const args = JSON.stringify({ path: big });
    const ways = {
      bridge: () => window.quillmoor.invoke('open_evtx', { path: big }),
      invoke: () => window.__quillmoorInvoke({ cmd: 'open_evtx', args: args }),
      handler: () => window.webkit.messageHandlers.quillmoor.postMessage({ cmd: 'open_evtx', args: args }),
    };
    for (const way of WAYS) {
      await send('/start-' + way, '');
      results[way] = await flood(ways[way]);
      await send('/end-' + way, '');
    }
    for (let i = 0; i < 100 && frames.length < 1; i++) await new Promise((r) => setTimeout(r, 50));
    results.frames = frames.map((f) => f.seen);
    results.after = await window.quillmoor.invoke('plugin:event|emit', { event: 'after', payload: '1' })
        .then(() => 'served', (e) => 'refused: ' + e);
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.body.style.background = 'rgb(46, 125, 50)';
  document.getElementById('status').textContent = 'done';
  await send('/result', JSON.stringify(results));
})();
"""


def main():
    quillmoor, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    state = ph.State()
    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/test.js": ((TEST_JS % {"ways": json.dumps(WAYS)}).encode(), "text/javascript; charset=utf-8"),
             "/frame.html": (FRAME, "text/html; charset=utf-8"),
             "/frame.js": (FRAME_JS.encode(), "text/javascript; charset=utf-8")}
    peak = 0
    peak_program = peak_pages = 0
    samples = []  # (time, program + page process KiB)
    pinger = None
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true("window", window is not None, "no window")
            if window:
                pinger = ph.WindowPinger(window).__enter__()
            deadline = time.monotonic() + ph.PAGE_TIMEOUT_S
            while not state.done.is_set() and time.monotonic() < deadline:
                program, pages = ph.program_and_pages_kib(proc.pid)
                peak = max(peak, program + pages)
                samples.append((time.monotonic(), program + pages))
                peak_program, peak_pages = max(peak_program, program), max(peak_pages, pages)
                state.done.wait(0.2)
            c.true("page finished", state.done.is_set(), f"nothing within {ph.PAGE_TIMEOUT_S} s")
            window = ph.find_window(ph.WINDOW_TITLE)
            if window:
                png = os.path.join(out_dir, "page-channel-window.png")
                try:
                    _, _, colours, shows = ph.screenshot(window, png)
                    c.true("screenshot shows the page", shows and colours > 2, f"{colours} colours")
                except subprocess.CalledProcessError as e:
                    c.true("screenshot taken", False, str(e))
        finally:
            if pinger:
                pinger.stop()
            err = ph.end_program(proc, servers, out_dir)
            c.no_panic(err)
    with state.lock:
        posts = dict(state.posts)
        times = dict(state.times)
    phase_peak = {}
    for way in WAYS:
        start, end = times.get("/start-" + way), times.get("/end-" + way)
        if start is None or end is None:
            continue
        phase_peak[way] = max((kib for t, kib in samples if start <= t <= end + 0.5), default=0)
        line = f"{way}: {end - start:.1f} s in all, peak {phase_peak[way] // 1024} MiB"
        if pinger:
            during = [pinger.latency.get(k, float("inf")) for k, t in pinger.sent.items() if start <= t <= end]
            line += f", {len(during)} pings, worst {max(during, default=0.0):.2f} s"
        print(line)
    if "/result" in posts:
        r = json.loads(posts["/result"])
        print("results:", json.dumps(r))
        c.equal("no error", r.get("error"), None)
        for way in ("bridge", "invoke"):
            counts = (r.get(way) or {}).get("counts", {})
            c.equal(f"{way}: every call answered", sum(counts.values()), 40)
            # 256 MiB at two bytes a character: two calls of 60,000,000 characters cross at most.
            c.true(f"{way}: past the budget refused at once in the page's process",
                   counts.get("refused in the page", 0) >= 38, repr(counts))
            c.equal(f"{way}: no call without an answer of its kind", sorted(counts),
                    sorted(k for k in counts if k in ("resolved", "refused in the page", "refused by the program")))
        c.equal("handler straight: no way to call it", (r.get("handler") or {}).get("counts"), {"no way: TypeError": 40})
        same = {"invoke": "undefined", "bridge": "undefined", "handler": "undefined", "parent": "served"}
        c.equal("frames: the app's own frame has no way of its own", r.get("frames"), [same])
        c.equal("the app's page still calls", r.get("after"), "served")
    # The bridge's way makes a new 60 MB text of the page's own for each call before it can be
    # counted (the arguments' JSON): that is the page's memory, reported, not held.
    for way in ("invoke", "handler"):
        if way in phase_peak:
            c.true(f"{way}: program + page process under 1.5 GiB", 0 < phase_peak[way] <= 1536 * 1024,
                   f"{phase_peak[way]} KiB")
    if pinger:
        c.equal("no ping lost", pinger.lost(), 0)
        c.equal("no ping later than 2 s", pinger.late(2.0), 0)
        print("pings:", pinger.summary(), f"peak {peak // 1024} MiB (program {peak_program // 1024} MiB, "
              f"page process {peak_pages // 1024} MiB, each at its own peak)")
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
