"""The real quillmoor window under a page whose dialogs and menus would hold the main loop or
size the window: a file dialog whose one filter extension is "*a*a…*a!" (41 and 239 bytes) over
a folder of ordinary log names, a menu bar at the 5,000-entry limit set again and again (two
menus in turn, and the same one again), and texts at their 4,096-byte limit in the menu bar, in
a pop-up, in a dialog's title and in a filter's name.

A window manager's ping goes to the window every 100 ms from start to end. The bound, held in
one run: no ping lost or answered later than 2 s, every call answered, the program and its page
process together under 1.5 GiB (sampled every 250 ms), the window and the page their size, and
no GTK critical warning.

Run it under xvfb-run. Usage: gtk_costs_harness.py QUILLMOOR OUT_DIR [ROWS]
ROWS, comma-separated, picks some of the rows (filters, menubar, texts); all by default.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_page_harness as hp  # noqa: E402
import page_harness as ph  # noqa: E402

ROWS = ("filters", "menubar", "texts")
TEXT_LIMIT = 4096  # kMaxShownTextBytes
MEMORY_BOUND_MIB = 1536
LOG_NAMES = 300  # files in the folder the dialogs show

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor GTK costs</title>
<style>html,body{margin:0;height:100%}</style></head>
<body><p id="status">running</p><script src="/costs.js"></script></body></html>
"""

COSTS_JS = r"""
'use strict';
const q = window.quillmoor;
const results = {};
const mark = (name) => fetch('/mark/' + name, { method: 'POST', body: '', cache: 'no-store' });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// A call's answer, or 'unanswered' when none came within the time.
const within = (p, ms) => Promise.race([
  p.then((v) => ({ answer: v }), (e) => ({ refused: e })),
  pause(ms).then(() => 'unanswered')]);
const page = () => ({ width: window.innerWidth, height: window.innerHeight });
async function step(name, run) {
  try { results[name] = { ok: true, value: await run() }; }
  catch (e) { results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }
  await mark(name);
}
const stars = (n) => '*a'.repeat(n) + '!';

// Opens a file dialog on the folder, makes eight quick calls while it lists the folder, then has
// the harness close the dialog as a user would.
async function dialog(title, options) {
  const shown = within(q.invoke('plugin:dialog|open', { options: Object.assign({ title: title, defaultPath: FOLDER }, options) }), 30000);
  await pause(1500);
  const later = [];
  for (let i = 0; i < 8; i++) {
    later.push(await within(q.invoke('plugin:path|normalize', { path: '/a/./b' + i }), 5000));
    await pause(100);
  }
  await mark('close/' + encodeURIComponent(title));
  return { dialog: await shown, answered: later.filter((a, i) => a.answer === '/a/b' + i).length,
           unanswered: later.filter((a) => a === 'unanswered').length };
}

async function newItem(args) { return (await q.invoke('plugin:menu|new', args)).rid; }

// A menu bar of `subs` submenus holding the same 99 items, each with a key of its own: subs × 100
// entries.
async function menuBar(items, subs, tag) {
  const bar = await newItem({ kind: 'menu' });
  const held = [];
  for (let s = 0; s < subs; s++) {
    const sub = await newItem({ kind: 'submenu', text: tag + ' ' + s });
    await q.invoke('plugin:menu|append', { rid: sub, items: items });
    held.push(sub);
  }
  await q.invoke('plugin:menu|append', { rid: bar, items: held });
  return bar;
}

async function timed(run) {
  const started = performance.now();
  const answer = await within(run(), 20000);
  return { answer: answer, ms: performance.now() - started };
}

(async () => {
  await mark('start');
  results.page_at_start = page();

  if (RUN.includes('filters')) {
    await step('filter41', () => dialog('Filter 41', { filters: [{ name: 'Logs', extensions: [stars(20)] }] }));
    await step('filter239', () => dialog('Filter 239', { filters: [{ name: 'Logs', extensions: [stars(119)] }] }));
    await step('filter_evtx', () => dialog('Filter evtx', { filters: [{ name: 'Logs', extensions: ['evtx'] }] }));
  }

  if (RUN.includes('menubar')) {
    await step('menubar', async () => {
      const items = [];
      const modifiers = ['Ctrl', 'Ctrl+Shift', 'Ctrl+Alt', 'Alt+Shift'];
      for (let i = 0; i < 99; i++) {
        const key = modifiers[i % 4] + '+' + String.fromCharCode(65 + Math.floor(i / 4));
        items.push(await newItem({ kind: 'item', text: '&Item ' + i, accelerator: key }));
      }
      const a = await menuBar(items, 50, 'A');   // 5,000 entries: 50 + 50 × 99 + the bar's own
      const b = await menuBar(items, 50, 'B');
      const small = await menuBar(items.slice(0, 9), 50, 'S');  // 500 entries
      const calls = [];
      for (const rid of [small, small, a, a, b, a, b, b, a, a]) {
        calls.push(await timed(() => q.invoke('plugin:menu|set_as_window_menu', { rid: rid })));
      }
      // Changes to items the bar shows in 50 places.
      const change = await timed(async () => {
        for (let i = 0; i < 20; i++) await q.invoke('plugin:menu|set_text', { rid: items[i], text: 'Changed ' + i });
        return null;
      });
      return { answered: calls.filter((c) => c.answer.answer === null).length,
               slowest_ms: Math.round(Math.max(...calls.map((c) => c.ms))),
               each_ms: calls.map((c) => Math.round(c.ms)), change_ms: Math.round(change.ms), page: page() };
    });
  }

  if (RUN.includes('texts')) {
    await step('menu_texts', async () => {
      const long = 'W'.repeat(TEXT_LIMIT);
      const lines = 'line\n'.repeat(TEXT_LIMIT / 5);
      const bar = await newItem({ kind: 'menu' });
      const wide = await newItem({ kind: 'submenu', text: long });
      const tall = await newItem({ kind: 'submenu', text: lines });
      const inside = await newItem({ kind: 'item', text: long, accelerator: 'Ctrl+Shift+W' });
      const insideTall = await newItem({ kind: 'item', text: lines });
      await q.invoke('plugin:menu|append', { rid: wide, items: [inside, insideTall] });
      await q.invoke('plugin:menu|append', { rid: tall, items: [inside] });
      await q.invoke('plugin:menu|append', { rid: bar, items: [wide, tall] });
      const set = await within(q.invoke('plugin:menu|set_as_window_menu', { rid: bar }), 10000);
      await pause(500);
      const afterBar = page();
      await mark('menu-bar-shown');
      const popup = await newItem({ kind: 'menu' });
      await q.invoke('plugin:menu|append', { rid: popup, items: [inside, insideTall] });
      const popped = await within(q.invoke('plugin:menu|popup', { rid: popup, at: { x: 5, y: 5 } }), 10000);
      await pause(500);
      await mark('popup-shown');
      return { set: set, popped: popped, page_after_bar: afterBar, page: page() };
    });
    await step('dialog_texts', async () => {
      const title = 'T'.repeat(TEXT_LIMIT);
      const r = await dialog(title, { filters: [{ name: 'N'.repeat(TEXT_LIMIT), extensions: ['evtx'] }] });
      r.page = page();
      return r;
    });
  }

  await step('after', () => q.invoke('plugin:path|normalize', { path: '/a/../b' }));
  document.getElementById('status').textContent = 'done';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def window_size(window_id):
    """The X window's width and height, or None."""
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    size = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return (size["Width"], size["Height"]) if len(size) == 2 else None


class MemorySampler:
    """The most the program and its page processes held together (VmRSS), sampled every 250 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.most_kib = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.25):
            total = (hp.rss_kib(self.pid) or 0) + sum(hp.rss_kib(p) or 0 for p in hp.web_processes(self.pid))
            self.most_kib = max(self.most_kib, total)

    def stop(self):
        self._stop.set()
        self._thread.join()


def log_folder(home):
    """A folder of ordinary Windows log names, some with runs of the letter the filters repeat."""
    folder = os.path.join(home, "logs")
    os.makedirs(folder)
    for i in range(LOG_NAMES):
        name = f"DC{i % 7:02d}.corp.example.com-Security-2024-05-{i % 28 + 1:02d}T08-30-00.000-{'a' * (i % 60)}.evtx"
        with open(os.path.join(folder, name), "wb"):
            pass
    return folder


def main():
    quillmoor, out_dir = sys.argv[1:3]
    run = sys.argv[3].split(",") if len(sys.argv) > 3 else list(ROWS)
    os.makedirs(out_dir, exist_ok=True)
    ph.ignore_x_errors()
    c = ph.Checks()
    sizes = {}
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        folder = log_folder(home)
        script = ("const RUN = %s, FOLDER = %s, TEXT_LIMIT = %d;\n" % (json.dumps(run), json.dumps(folder), TEXT_LIMIT)
                  + COSTS_JS)
        state = ph.State()
        proc = None
        window = None

        def on_post(path):
            if not path.startswith("/mark/"):
                return
            name = path[len("/mark/"):]
            if name.startswith("close/"):
                # Closes the dialog as its window manager's close button would.
                title = urllib.parse.unquote(name[len("close/"):])
                dialog = ph.find_window(title, timeout_s=5)
                if dialog:
                    ph.close_window(dialog)
            elif window is not None:
                sizes[name] = window_size(window)
                if name in ("menu-bar-shown", "popup-shown"):
                    ph.screenshot(window, os.path.join(out_dir, f"quillmoor-{name}.png"), timeout_s=0)

        servers = ph.serve_with(ph.static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                                          "/costs.js": (script.encode(),
                                                                        "text/javascript; charset=utf-8")}, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        memory = MemorySampler(proc.pid)
        pinger = None
        try:
            # The window the page shows in: found once the page runs (an earlier one may go).
            for _ in range(600):
                if "/mark/start" in state.posts:
                    break
                time.sleep(0.1)
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true("window found", window is not None, "no window")
            if window:
                sizes["at-start"] = window_size(window)
                pinger = ph.WindowPinger(window)
                pinger.__enter__()
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            c.true("alive at the end", proc.poll() is None, f"exited with {proc.returncode}")
            if window:
                sizes["at-end"] = window_size(window)
                ph.screenshot(window, os.path.join(out_dir, "quillmoor-gtk-costs.png"), timeout_s=0)
            if finished:
                r = json.loads(state.posts["/result"])
                print(json.dumps(r, indent=1)[:6000])
                check(c, r, run)
        finally:
            if pinger:
                pinger.stop()
            memory.stop()
            err = ph.end_program(proc, servers, out_dir)
        c.no_panic(err)
        c.true("no GTK critical warning", b"-CRITICAL" not in err and b"wider or taller" not in err,
               err.decode(errors="replace")[:2000])
    print("window sizes:", sizes)
    for name, size in sizes.items():
        c.equal(f"window size at {name}", size, ph.WINDOW_SIZE)
    if pinger:
        print("pings:", pinger.summary())
        c.equal("pings lost", pinger.lost(), 0)
        c.equal("pings later than 2 s", pinger.late(2.0), 0)
    print(f"program + page processes: at most {memory.most_kib / 1024:.0f} MiB")
    c.true("memory", memory.most_kib / 1024 <= MEMORY_BOUND_MIB, f"{memory.most_kib / 1024:.0f} MiB")
    return c.report()


def check(c, r, run):
    value = hp.value
    width, height = ph.WINDOW_SIZE
    c.equal("page at start", r.get("page_at_start"), {"width": width, "height": height})
    # The page sits below the menu bar: most of the window's height is its.
    page_ok = lambda p: isinstance(p, dict) and p.get("width") == width and height - 60 <= p.get("height", 0) <= height
    if "filters" in run:
        for name in ("filter41", "filter239", "filter_evtx"):
            c.equal(name, value(r, name), {"dialog": {"answer": None}, "answered": 8, "unanswered": 0})
    if "menubar" in run:
        m = value(r, "menubar") or {}
        c.equal("menu bar set ten times", m.get("answered"), 10)
        # Answered, with the page's round trip, well within the time the main loop may be held.
        c.true("menu bar calls", isinstance(m.get("slowest_ms"), int) and m["slowest_ms"] < 250, repr(m))
        c.true("page beside the menu bar", page_ok(m.get("page")), repr(m.get("page")))
    if "texts" in run:
        t = value(r, "menu_texts") or {}
        c.equal("long texts in the menu bar", t.get("set"), {"answer": None})
        c.equal("long texts in a pop-up", t.get("popped"), {"answer": None})
        c.true("page beside long menu texts", page_ok(t.get("page_after_bar")) and page_ok(t.get("page")), repr(t))
        d = value(r, "dialog_texts") or {}
        c.equal("dialog with long title and filter name",
                {k: d.get(k) for k in ("dialog", "answered", "unanswered")},
                {"dialog": {"answer": None}, "answered": 8, "unanswered": 0})
        c.true("page beside the dialog", page_ok(d.get("page")), repr(d.get("page")))
    c.equal("after", value(r, "after"), "/b")


if __name__ == "__main__":
    sys.exit(main())
