r"""Replies a page leaves untaken or piles up are bounded, in the real quillmoor program under a
virtual display with the window pinged every 100 ms. In each run no ping is lost or later than
2 s, every call is answered (refused is an answer), and the program and its page process stay
under 1.5 GiB for what is ours: each row runs first as a control page that does all the page's own
work of the row without calling the program (settling each call in the page as the program would),
and the row's peak less the control's growth (its peak over its memory once loaded) is held to
1.5 GiB. The page's own allocation (a million Promises and Errors it keeps) is no viewer's to
bound. Every run samples both processes (VmRSS, VmHWM, their mappings by kind and the memory
files they hold) into OUT_DIR/held-bounds-ROW.tsv and prints where the memory was at its peak.

- untaken: 16 `image|rgba` calls of the largest image a call may carry (its pixels come back as
  8.4 MB of text) posted to the extension's invoke directly; none of the replies is taken.
- busy: 300 `image|rgba` calls (4.2 MB replies) posted while the page keeps its thread busy for
  20 s; then the page yields and waits for every answer, taking none.
- flood: one large reply in flight and 1,000,000 small calls posted behind it.

QUILLMOOR_HELD_ROWS=untaken,busy picks rows. Run it under xvfb-run.
Usage: held_bounds_harness.py QUILLMOOR MAKE_SAMPLE MAKE_LARGE_LOG OUT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import memory_trace
import page_harness as ph

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor held bounds</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Held bounds</h1><p id="status">running</p><script src="/test.js"></script></body></html>
"""

COMMON_JS = r"""
'use strict';
// The control page (CONTROL true) does all the page's own work of the row without calling the
// program: each call is settled in the page as the program would, a reply by a token, a call
// past the 2,000 in flight refused with the same text.
const CONTROL = %(control)s;
const REFUSAL = '"too many calls on their way to the program: at most 2000 calls carrying 268435456 bytes together"';
let inFlight = 0;
function fakePost(cmd, args) {
  JSON.stringify(args);
  if (inFlight >= 2000) return Promise.reject(new Error(REFUSAL));
  inFlight++;
  return new Promise((resolve) => setTimeout(() => {
    inFlight--;
    resolve(cmd === 'plugin:image|rgba' || cmd === 'open_evtx' ? { mapped: '0'.repeat(32) } : 'null');
  }, 0));
}
const post = CONTROL ? fakePost : (cmd, args) => window.__quillmoorInvoke({ cmd, args: JSON.stringify(args) });
const settle = (p) => p.then((v) => ['answered', v], (e) => ['refused', String(e)]);
async function image(width, height, byte) {
  const rgba = new Array(width * height * 4).fill(byte);
  return await window.quillmoor.invoke('plugin:image|new', { rgba, width, height });
}
// The page is loaded: the harness takes its memory then, before the row's work begins.
async function started() {
  await fetch('/started', { method: 'POST', body: '', cache: 'no-store' });
}
async function finish(results) {
  document.body.style.background = 'rgb(46, 125, 50)';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
}
"""

# The largest image a call's arguments may carry (2,097,152 values): 1,024 x 511 x 4 =
# 2,093,056 bytes, each 255, whose pixels come back as 8,372,225 bytes of reply text.
UNTAKEN_JS = COMMON_JS + r"""
(async () => {
  const results = {};
  try {
    await started();
    const rid = await image(1024, 511, 255);
    const answers = await Promise.all(Array.from({ length: 16 }, () => settle(post('plugin:image|rgba', { rid }))));
    results.kinds = answers.map(([how, v]) => how + ' ' + (typeof v === 'object' && v !== null && 'mapped' in v ? 'mapped' : typeof v));
    results.small = await window.quillmoor.invoke('plugin:image|size', { rid });
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await finish(results);
})();
"""

# 1,024 x 511 x 4 zero bytes: 4,186,113 bytes of reply text.
BUSY_JS = COMMON_JS + r"""
(async () => {
  const results = {};
  try {
    await started();
    const rid = await image(1024, 511, 0);
    const calls = Array.from({ length: 300 }, () => settle(post('plugin:image|rgba', { rid })));
    const until = performance.now() + 20000;
    while (performance.now() < until) {}
    const answers = await Promise.all(calls);
    results.answered = answers.filter(([how]) => how === 'answered').length;
    results.refused = answers.filter(([how]) => how === 'refused').length;
    results.small = await window.quillmoor.invoke('plugin:image|size', { rid });
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await finish(results);
})();
"""

FLOOD_JS = COMMON_JS + r"""
const BIG = %(big)s;
(async () => {
  const results = {};
  try {
    await started();
    const large = settle(post('open_evtx', { path: BIG }));
    const small = [];
    for (let i = 0; i < 1000000; i++) small.push(settle(post('plugin:event|emit', { event: 'flood', payload: String(i) })));
    const answers = await Promise.all(small);
    results.small_answered = answers.filter(([how]) => how === 'answered').length;
    results.small_refused = answers.filter(([how]) => how === 'refused').length;
    const [how, value] = await large;
    results.large = how + ' ' + (typeof value === 'object' && value !== null && 'mapped' in value ? 'mapped' : typeof value);
    results.after = await window.quillmoor.invoke('plugin:event|emit', { event: 'after', payload: '0' }).then(
        () => 'answered');
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await finish(results);
})();
"""


def run(c, name, quillmoor, script, out_dir, shot=False, control=False):
    """Runs the program until the page posts /result; the result and the run's memory trace."""
    state = ph.State()
    files = {"/": (INDEX, "text/html; charset=utf-8"), "/test.js": (script.encode(), "text/javascript; charset=utf-8")}
    traces = []

    def on_post(path):
        if path == "/started" and traces:
            traces[0].mark()

    result = None
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        pinger = None
        trace = memory_trace.MemoryTrace(proc.pid).__enter__()
        traces.append(trace)
        try:
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true(f"{name}: window", window is not None, "no window")
            if window:
                pinger = ph.WindowPinger(window).__enter__()
            deadline = time.monotonic() + ph.PAGE_TIMEOUT_S
            while not state.done.is_set() and time.monotonic() < deadline and proc.poll() is None:
                state.done.wait(0.2)
            # What stays after the page is done counts too.
            time.sleep(1.0)
            c.true(f"{name}: page finished", state.done.is_set(), f"nothing within {ph.PAGE_TIMEOUT_S} s")
            c.true(f"{name}: the program lives", proc.poll() is None, f"exit {proc.poll()}")
            if shot and window:
                png = os.path.join(out_dir, f"held-bounds-{name}.png")
                try:
                    # Looked up again: the window found first may not be the one shown now.
                    shown = ph.find_window(ph.WINDOW_TITLE, timeout_s=5) or window
                    _, _, colours, shows = ph.screenshot(shown, png)
                    c.true(f"{name}: screenshot shows the page", shows and colours > 2, f"{colours} colours")
                except subprocess.CalledProcessError as e:
                    c.true(f"{name}: screenshot taken", False, str(e))
        finally:
            if pinger:
                pinger.stop()
            trace.stop()
            err = ph.end_program(proc, servers, out_dir)
            c.no_panic(err)
    peak = trace.peak()
    trace.write(os.path.join(out_dir, f"held-bounds-{name}.tsv"))
    print(f"{name} memory:\n{trace.report()}")
    with state.lock:
        if "/result" in state.posts:
            result = json.loads(state.posts["/result"])
    if pinger:
        print(f"{name} pings:", pinger.summary(), f"peak {peak // 1024} MiB")
    if pinger and not control:  # the control page's run is there for its memory alone
        c.equal(f"{name}: no ping lost", pinger.lost(), 0)
        c.equal(f"{name}: no ping later than 2 s", pinger.late(2.0), 0)
    return result or {}, trace


def held_row(c, name, quillmoor, script, out_dir, shot=False):
    """Runs the row's control page, then the row; checks what is ours against 1.5 GiB: the
    program and page process at their peak less what the control page's own work grew them by
    (its peak over its first sample), which no viewer can bound. The row's result."""
    _, control = run(c, f"{name}-control", quillmoor, script % {"control": "true"}, out_dir, control=True)
    growth = control.growth()
    result, trace = run(c, name, quillmoor, script % {"control": "false"}, out_dir, shot=shot)
    ours = memory_trace.ours(trace, control)
    print(f"{name}: peak {trace.peak() // 1024} MiB (growth {trace.growth() // 1024} MiB); the control page "
          f"peak {control.peak() // 1024} MiB, its own growth {growth // 1024} MiB; ours {ours // 1024} MiB")
    c.true(f"{name}: program + page process less the page's own growth under 1.5 GiB",
           ours <= memory_trace.bound_kib(ph.built_with_asan(quillmoor)), f"{ours // 1024} MiB")
    return result


def main():
    quillmoor, make_sample, make_large_log, out_dir = sys.argv[1:5]
    os.makedirs(out_dir, exist_ok=True)
    small = os.path.abspath(os.path.join(out_dir, "small.evtx"))
    big = os.path.abspath(os.path.join(out_dir, "big.evtx"))
    subprocess.run([make_sample, small], check=True)
    with tempfile.TemporaryDirectory() as chunks:
        shutil.copy2(small, chunks)
        subprocess.run([make_large_log, big, "16", chunks], check=True)
    c = ph.Checks()
    only = os.environ.get("QUILLMOOR_HELD_ROWS", "untaken,busy,flood").split(",")

    if "untaken" in only:
        r = held_row(c, "untaken", quillmoor, UNTAKEN_JS, out_dir, shot=True)
        c.equal("untaken: no error", r.get("error"), None)
        c.equal("untaken: every call answered, each held in the page's process", r.get("kinds"),
                ["answered mapped"] * 16)
        c.equal("untaken: a later call is served", r.get("small"), {"width": 1024, "height": 511})
        print("untaken:", json.dumps(r)[:300])

    if "busy" in only:
        r = held_row(c, "busy", quillmoor, BUSY_JS, out_dir)
        c.equal("busy: no error", r.get("error"), None)
        c.equal("busy: every call answered", (r.get("answered") or 0) + (r.get("refused") or 0), 300)
        c.equal("busy: a later call is served", r.get("small"), {"width": 1024, "height": 511})
        print("busy:", json.dumps(r)[:300])

    if "flood" in only:
        big_js = json.dumps(big).replace("%", "%%")
        r = held_row(c, "flood", quillmoor, FLOOD_JS.replace("%(big)s", big_js), out_dir)
        c.equal("flood: no error", r.get("error"), None)
        c.equal("flood: every small call answered",
                (r.get("small_answered") or 0) + (r.get("small_refused") or 0), 1000000)
        c.true("flood: the large reply answered", str(r.get("large", "")).startswith("answered"), repr(r.get("large")))
        c.equal("flood: a later call is served", r.get("after"), "answered")
        print("flood:", json.dumps(r)[:300])
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
