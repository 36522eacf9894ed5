"""The real quillmoor window under a hostile page that calls only allowed commands.

The page, served on the loopback port 1420 (under the port lock of page_harness), tries what
once crashed, froze or grew the program: a submenu chain as long as the page may build with its
bottom appended below its top, menus holding the same submenu twice at every level, a path
resolved from 2,000,000 ".." parts, as many images as the page may hold (then closed), and one
8 MiB event to 100 listeners. Each must be answered with its reply or a clear refusal, and the
program must be alive at the end. The resident memory of the program and of its web process is
printed at each step.

Run it under xvfb-run. Usage: hostile_page_harness.py QUILLMOOR OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_harness as ph  # noqa: E402

LIMIT = 10000  # kMaxLiveResources

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor hostile page</title></head>
<body><p id="status">running</p><script src="/hostile.js"></script></body></html>
"""

HOSTILE_JS = r"""
'use strict';
const q = window.quillmoor;
const results = {};
const mark = (name) => fetch('/mark/' + name, { method: 'POST', body: '', cache: 'no-store' });
async function step(name, run) {
  const started = performance.now();
  try { results[name] = { ok: true, value: await run() }; }
  catch (e) { results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }
  results[name].ms = Math.round(performance.now() - started);
  await mark(name);
}
const refusal = async (p) => { try { return { answer: await p }; } catch (e) { return { refused: e }; } };
(async () => {
  await mark('start');

  // 1. A submenu chain as long as the page may make, its bottom appended below its top.
  await step('chain', async () => {
    const rids = [];
    let stopped = null;
    while (!stopped) {
      try { rids.push((await q.invoke('plugin:menu|new', { kind: 'submenu', text: 'x' })).rid); }
      catch (e) { stopped = e; }
    }
    for (let i = 1; i < rids.length; i++) await q.invoke('plugin:menu|append', { rid: rids[i - 1], items: [rids[i]] });
    const cycle = await refusal(q.invoke('plugin:menu|append', { rid: rids[rids.length - 1], items: [rids[0]] }));
    const got = await q.invoke('plugin:menu|get', { rid: rids[0], id: 'nowhere' });
    // Bottom first: the chain goes as one when the top's id closes last.
    for (const rid of rids.slice().reverse()) await q.invoke('plugin:resources|close', { rid });
    return { made: rids.length, stopped: stopped, cycle: cycle, get: got };
  });

  // 2. Every level holding the next twice, 40 levels: each append checks each node once.
  await step('doubled', async () => {
    const rids = [];
    for (let i = 0; i < 40; i++) rids.push((await q.invoke('plugin:menu|new', { kind: 'submenu', text: 'L' + i })).rid);
    for (let i = 38; i >= 0; i--) await q.invoke('plugin:menu|append', { rid: rids[i], items: [rids[i + 1], rids[i + 1]] });
    const cycle = await refusal(q.invoke('plugin:menu|append', { rid: rids[39], items: [rids[0]] }));
    const got = await q.invoke('plugin:menu|get', { rid: rids[0], id: 'nowhere' });
    const bar = (await q.invoke('plugin:menu|new', { kind: 'menu' })).rid;
    await q.invoke('plugin:menu|append', { rid: bar, items: [rids[0]] });
    const shown = await refusal(q.invoke('plugin:menu|set_as_window_menu', { rid: bar }));
    for (const rid of rids.concat([bar])) await q.invoke('plugin:resources|close', { rid });
    return { cycle: cycle, get: got, shown: shown };
  });

  // 3. A path of 2,000,000 parts.
  await step('resolve', () => q.invoke('plugin:path|resolve', { paths: new Array(2000000).fill('..') }));

  // 4. As many images as the page may hold, then all closed.
  await step('images', async () => {
    const rgba = new Array(8 * 8 * 4).fill(7);
    const rids = [];
    let stopped = null;
    while (!stopped) {
      try { rids.push(await q.invoke('plugin:image|new', { rgba: rgba, width: 8, height: 8 })); }
      catch (e) { stopped = e; }
    }
    await mark('images-made');
    for (const rid of rids) await q.invoke('plugin:resources|close', { rid });
    const again = await q.invoke('plugin:image|new', { rgba: rgba, width: 8, height: 8 });
    await q.invoke('plugin:resources|close', { rid: again });
    return { made: rids.length, stopped: stopped, again: typeof again };
  });

  // 5. One 8 MiB event to 100 listeners.
  await step('event', async () => {
    let got = 0;
    let same = true;
    let first = null;
    const stops = [];
    for (let i = 0; i < 100; i++) {
      stops.push(await q.listen('hostile-big', (e) => {
        got++;
        if (first === null) first = e.payload; else same = same && e.payload === first;
      }));
    }
    await q.emit('hostile-big', 'x'.repeat(8 << 20));
    for (let waited = 0; got < 100 && waited < 60000; waited += 20) await new Promise((r) => setTimeout(r, 20));
    for (const stop of stops) await stop();
    return { got: got, length: first === null ? 0 : first.length, same: same };
  });

  // Still answering.
  await step('after', () => q.invoke('plugin:path|normalize', { path: '/a/../b' }));
  document.getElementById('status').textContent = 'done';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def rss_kib(pid):
    return ph.status_kib(pid, "VmRSS")


web_processes = ph.web_processes


def main():
    quillmoor, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    marks = []
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        state = ph.State()
        proc = None

        def on_post(path):
            if path.startswith("/mark/") and proc is not None:
                web = sum(rss_kib(p) or 0 for p in web_processes(proc.pid))
                marks.append((path[len("/mark/"):], rss_kib(proc.pid), web, time.monotonic()))

        servers = ph.serve_with(ph.static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                                          "/hostile.js": (HOSTILE_JS.encode(),
                                                                          "text/javascript; charset=utf-8")}, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            alive = proc.poll() is None
            c.true("alive at the end", alive, f"exited with {proc.returncode}")
            window = ph.find_window(ph.WINDOW_TITLE, timeout_s=5)
            if window:
                ph.screenshot(window, os.path.join(out_dir, "quillmoor-hostile.png"), timeout_s=1)
            if finished:
                r = json.loads(state.posts["/result"])
                print(json.dumps({k: {kk: (vv if len(json.dumps(vv)) < 300 else "...") for kk, vv in v.items()}
                                  for k, v in r.items()}, indent=1))
                check(c, r)
        finally:
            err = ph.end_program(proc, servers, out_dir)
        c.no_panic(err)
    start = marks[0][3] if marks else 0
    print("step            program RSS (MiB)  web process RSS (MiB)  at (s)")
    for name, rss, web, at in marks:
        print(f"{name:15s} {(rss or 0) / 1024:17.1f}  {web / 1024:21.1f}  {at - start:6.1f}")
    return c.report()


def value(r, name):
    x = r.get(name, {})
    return x.get("value") if x.get("ok") else {"rejected": x.get("error")}


def check(c, r):
    full = ("the page holds %d resources (images, menus and menu items), the most it may hold; close some first"
            % LIMIT)
    chain = value(r, "chain") or {}
    c.equal("chain length", chain.get("made"), LIMIT)
    c.equal("chain stopped", chain.get("stopped"), full)
    c.equal("chain cycle", chain.get("cycle", {}).get("refused", "")[-len("would contain itself"):],
            "would contain itself")
    c.equal("chain get", chain.get("get"), None)
    doubled = value(r, "doubled") or {}
    c.true("doubled cycle", str(doubled.get("cycle", {}).get("refused", "")).endswith("would contain itself"),
           repr(doubled))
    c.equal("doubled get", doubled.get("get"), None)
    c.equal("doubled shown", doubled.get("shown"),
            {"refused": "menus shown would nest 40 levels deep, past the limit of 32 levels"})
    c.equal("resolve", value(r, "resolve"), "/")
    images = value(r, "images") or {}
    c.equal("images made", images.get("made"), LIMIT)
    c.equal("images stopped", images.get("stopped"), full)
    c.equal("image after closing", images.get("again"), "number")
    c.equal("event", value(r, "event"), {"got": 100, "length": 8 << 20, "same": True})
    c.equal("after", value(r, "after"), "/b")


if __name__ == "__main__":
    sys.exit(main())
