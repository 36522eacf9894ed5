r"""Replies a page leaves untaken or piles up are bounded, in the real quillmoor program under a
virtual display with the window pinged every 100 ms. In each run the program and its page
process stay under 1.5 GiB, no ping is lost or later than 2 s, and every call is answered.

- untaken: 16 `image|rgba` calls of a 16.5 MB image posted to WebKit's message handler directly;
  none of the replies is taken.
- busy: 300 `image|rgba` calls of a 4 MiB image posted while the page keeps its thread busy for
  20 s; then the page yields and waits for every answer.
- flood: one large reply in flight and 1,000,000 small calls posted behind it.

Run it under xvfb-run.
Usage: held_bounds_harness.py QUILLMOOR MAKE_SAMPLE MAKE_LARGE_LOG OUT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import page_harness as ph

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor held bounds</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Held bounds</h1><p id="status">running</p><script src="/test.js"></script></body></html>
"""

COMMON_JS = r"""
'use strict';
const post = (cmd, args) => window.__quillmoorInvoke({ cmd, args: JSON.stringify(args) });
const settle = (p) => p.then((v) => ['answered', v], (e) => ['refused', String(e)]);
async function image(width, height) {
  const rgba = new Array(width * height * 4).fill(0);
  return await window.quillmoor.invoke('plugin:image|new', { rgba, width, height });
}
async function finish(results) {
  document.body.style.background = 'rgb(46, 125, 50)';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
}
"""

# 16.5 MB of pixels: 2,064 x 2,000 x 4 = 16,512,000 bytes.
UNTAKEN_JS = COMMON_JS + r"""
(async () => {
  const results = {};
  try {
    const rid = await image(2064, 2000);
    const answers = await Promise.all(Array.from({ length: 16 }, () => settle(post('plugin:image|rgba', { rid }))));
    results.kinds = answers.map(([how, v]) => how + ' ' + (typeof v === 'object' && v !== null && 'mapped' in v ? 'mapped' : typeof v));
    results.small = await window.quillmoor.invoke('plugin:image|size', { rid });
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await finish(results);
})();
"""

# 4 MiB of pixels: 1,024 x 1,024 x 4.
BUSY_JS = COMMON_JS + r"""
(async () => {
  const results = {};
  try {
    const rid = await image(1024, 1024);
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
    const large = settle(post('open_evtx', { path: BIG }));
    const small = [];
    for (let i = 0; i < 1000000; i++) small.push(settle(post('plugin:event|emit', { event: 'flood', payload: i })));
    const answers = await Promise.all(small);
    results.small_answered = answers.filter(([how]) => how === 'answered').length;
    results.small_refused = answers.filter(([how]) => how === 'refused').length;
    const [how, value] = await large;
    results.large = how + ' ' + (typeof value === 'object' && value !== null && 'mapped' in value ? 'mapped' : typeof value);
    results.after = await window.quillmoor.invoke('plugin:event|emit', { event: 'after', payload: 0 }).then(
        () => 'answered');
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await finish(results);
})();
"""


def run(c, name, quillmoor, script, out_dir, shot=False):
    """Runs the program until the page posts /result; the result, the peak size in KiB."""
    state = ph.State()
    files = {"/": (INDEX, "text/html; charset=utf-8"), "/test.js": (script.encode(), "text/javascript; charset=utf-8")}
    peak = 0
    result = None
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        pinger = None
        try:
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true(f"{name}: window", window is not None, "no window")
            if window:
                pinger = ph.WindowPinger(window).__enter__()
            deadline = time.monotonic() + ph.PAGE_TIMEOUT_S
            while not state.done.is_set() and time.monotonic() < deadline and proc.poll() is None:
                peak = max(peak, sum(ph.program_and_pages_kib(proc.pid)))
                state.done.wait(0.2)
            c.true(f"{name}: page finished", state.done.is_set(), f"nothing within {ph.PAGE_TIMEOUT_S} s")
            c.true(f"{name}: the program lives", proc.poll() is None, f"exit {proc.poll()}")
            if shot and window:
                png = os.path.join(out_dir, f"held-bounds-{name}.png")
                try:
                    _, _, colours, shows = ph.screenshot(window, png)
                    c.true(f"{name}: screenshot shows the page", shows and colours > 2, f"{colours} colours")
                except subprocess.CalledProcessError as e:
                    c.true(f"{name}: screenshot taken", False, str(e))
        finally:
            if pinger:
                pinger.stop()
            err = ph.end_program(proc, servers, out_dir)
            c.no_panic(err)
    with state.lock:
        if "/result" in state.posts:
            result = json.loads(state.posts["/result"])
    c.true(f"{name}: program + page process under 1.5 GiB", peak <= 1536 * 1024, f"{peak // 1024} MiB")
    if pinger:
        c.equal(f"{name}: no ping lost", pinger.lost(), 0)
        c.equal(f"{name}: no ping later than 2 s", pinger.late(2.0), 0)
        print(f"{name} pings:", pinger.summary(), f"peak {peak // 1024} MiB")
    return result or {}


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
        r = run(c, "untaken", quillmoor, UNTAKEN_JS, out_dir, shot=True)
        c.equal("untaken: no error", r.get("error"), None)
        c.equal("untaken: every call answered, each held in the page's process", r.get("kinds"),
                ["answered mapped"] * 16)
        c.equal("untaken: a later call is served", r.get("small"), {"width": 2064, "height": 2000})
        print("untaken:", json.dumps(r)[:300])

    if "busy" in only:
        r = run(c, "busy", quillmoor, BUSY_JS, out_dir)
        c.equal("busy: no error", r.get("error"), None)
        c.equal("busy: every call answered", (r.get("answered") or 0) + (r.get("refused") or 0), 300)
        c.equal("busy: a later call is served", r.get("small"), {"width": 1024, "height": 1024})
        print("busy:", json.dumps(r)[:300])

    if "flood" in only:
        r = run(c, "flood", quillmoor, FLOOD_JS % {"big": json.dumps(big)}, out_dir)
        c.equal("flood: no error", r.get("error"), None)
        c.equal("flood: every small call answered",
                (r.get("small_answered") or 0) + (r.get("small_refused") or 0), 1000000)
        c.true("flood: the large reply answered", str(r.get("large", "")).startswith("answered"), repr(r.get("large")))
        c.equal("flood: a later call is served", r.get("after"), "answered")
        print("flood:", json.dumps(r)[:300])
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
