r"""A page's calls, listeners and replies live and die with that page, in the real quillmoor
program under a virtual display.

- reload: the app's page starts three opens of a 16 MB log, listens to "secret" and emits it
  without waiting, emits six events of 8 MiB to its own listener and waits for the first, posts
  1,000 more opens of that log, then reloads. The new page listens to
  "mine" and must never see the old page's event; its first small open takes at most twice its
  time alone plus 100 ms (plus 1 s under the sanitizer); the program and page process stay under 1.5 GiB and the window
  answers every ping within 2 s.
- large: one open of a 100 MB log while the window is pinged: no ping later than 0.5 s.
- navigate: the same opens, a listen to the drop event and to "secret", then the page goes to
  another origin (127.0.0.2), whose own listen straight to WebKit's handler is refused.
- download: a link with a download attribute is clicked and the page goes to an attachment:
  no file appears under the home folder.
- drop: files dragged onto the window through X's drag-and-drop (a drag source program, the
  pointer moved with XTest), as a user drops them: the app's page that listened for drops and
  went to another origin gets none, the other origin gets none, and after coming back the new
  app page gets a drop only once it listens itself.

Run it under xvfb-run.
Usage: page_life_harness.py QUILLMOOR MAKE_SAMPLE MAKE_LARGE_LOG OUT_DIR [DRAG_SOURCE]
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import page_harness as ph

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor page life</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Page life</h1><p id="status">running</p><script src="/test.js"></script></body></html>
"""

# The first visit leaves work behind and reloads (or leaves); the second reports.
RELOAD_JS = r"""
'use strict';
const BIG = %(big)s;
const SMALL = %(small)s;
const STALE = %(stale)d;
function send(path, body) { return fetch(path, { method: 'POST', body: body, cache: 'no-store' }); }
async function smallOpen() {
  const t0 = performance.now();
  await window.quillmoor.invoke('open_evtx', { path: SMALL });
  return performance.now() - t0;
}
(async () => {
  if (sessionStorage.getItem('visit') !== 'second') {
    sessionStorage.setItem('visit', 'second');
    const q = window.quillmoor;
    for (let i = 0; i < 3; i++) q.invoke('open_evtx', { path: BIG }).catch(() => {});
    q.listen('secret', () => {}).catch(() => {});
    q.emit('secret', { from: 'the old page' }).catch(() => {});
    // Events of 8 MiB on their way when the page goes: the first has come, the rest follow it.
    let first = null;
    const came = new Promise((r) => { first = r; });
    await q.listen('stale', () => first());
    const stale = 's'.repeat(8 << 20);
    for (let i = 0; i < 24; i++) q.emit('stale', stale).catch(() => {});
    await came;
    for (let i = 0; i < STALE; i++) q.invoke('open_evtx', { path: BIG }).catch(() => {});
    await send('/left', '');
    location.reload();
    return;
  }
  const results = { seen: [] };
  try {
    results.first_ms = await smallOpen();
    await window.quillmoor.listen('mine', (e) => results.seen.push(e.payload));
    await window.quillmoor.listen('secret', (e) => results.seen.push(e.payload));
    await new Promise((r) => setTimeout(r, 1500));
    const alone = [];
    for (let i = 0; i < 7; i++) alone.push(await smallOpen());
    alone.sort((a, b) => a - b);
    results.alone_ms = alone[3];
    await window.quillmoor.emit('mine', 'own');
    for (let i = 0; i < 50 && results.seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.body.style.background = 'rgb(46, 125, 50)';
  await send('/result', JSON.stringify(results));
})();
"""

LEAVE_JS = r"""
'use strict';
const BIG = %(big)s;
const OTHER = %(other)s;
(async () => {
  const q = window.quillmoor;
  for (let i = 0; i < 3; i++) q.invoke('open_evtx', { path: BIG }).catch(() => {});
  q.listen('quillmoor://drag-drop', () => {}).catch(() => {});
  q.listen('secret', () => {}).catch(() => {});
  q.emit('secret', { from: 'the app page' }).catch(() => {});
  location.href = OTHER;
})();
"""

# The page of another origin: what it can reach of the bridge, and whether anything comes.
OTHER_JS = r"""
'use strict';
const results = {};
(async () => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor;
  if (handler) {
    try {
      await handler.postMessage({ cmd: 'plugin:event|listen', args: JSON.stringify({ event: 'secret', handler: 1 }) });
      results.listen = 'served';
    } catch (e) {
      results.listen = 'refused';
    }
  } else {
    results.listen = 'no handler';
  }
  await new Promise((r) => setTimeout(r, 3000));
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""

DOWNLOAD_JS = r"""
'use strict';
(async () => {
  const a = document.createElement('a');
  a.href = '/made.evtx';
  a.download = 'made.evtx';
  document.body.appendChild(a);
  a.click();
  const frame = document.createElement('iframe');
  frame.src = '/attachment.evtx';
  document.body.appendChild(frame);
  await new Promise((r) => setTimeout(r, 1500));
  await fetch('/result', { method: 'POST', body: '', cache: 'no-store' });
})();
"""

# One large open, while the window is pinged.
LARGE_JS = r"""
'use strict';
const LARGE = %(large)s;
(async () => {
  const results = {};
  try {
    await fetch('/started', { method: 'POST', body: '', cache: 'no-store' });
    const t0 = performance.now();
    const reply = await window.quillmoor.invoke('open_evtx', { path: LARGE });
    results.open_ms = performance.now() - t0;
    results.records = reply.records.length;
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""

MADE = b"ElfFile\x00page-made content 5b1f0c2e"

# The app's page: the first visit listens for drops, opens, listens again without waiting and leaves
# for the other origin; the visit after it comes back listens to nothing while a file is dropped, then listens
# and has another dropped. Each post to /drag-N is answered once drop N is over.
DROP_JS = r"""
'use strict';
const BIG = %(big)s;
const OTHER = %(other)s;
(async () => {
  const q = window.quillmoor;
  if (sessionStorage.getItem('visit') !== 'back') {
    sessionStorage.setItem('visit', 'back');
    const heard = (e) => {
      fetch('/old-page-got-a-drop', { method: 'POST', body: JSON.stringify(e.payload), cache: 'no-store' });
    };
    // One listener surely registered, one still waiting behind the opens when the page goes.
    await q.listen('quillmoor://drag-drop', heard);
    for (let i = 0; i < 3; i++) q.invoke('open_evtx', { path: BIG }).catch(() => {});
    q.listen('quillmoor://drag-drop', heard).catch(() => {});
    location.href = OTHER;
    return;
  }
  const results = { drops: [] };
  try {
    await fetch('/drag-2', { method: 'POST', body: '', cache: 'no-store' });
    await new Promise((r) => setTimeout(r, 1500));
    await q.listen('quillmoor://drag-drop', (e) => results.drops.push(e.payload.paths));
    await fetch('/drag-3', { method: 'POST', body: '', cache: 'no-store' });
    for (let i = 0; i < 100 && results.drops.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 500));
  } catch (e) {
    results.error = String(e && e.message !== undefined ? e.message : e);
  }
  document.body.style.background = 'rgb(46, 125, 50)';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""

# The other origin: catches whatever the program would run in it for an event, and the page's own
# drop events, while a file is dropped; then goes back to the app.
OTHER_DROP_JS = r"""
'use strict';
const APP = %(app)s;
const got = [];
const catchAll = function () { got.push(Array.from(arguments)); };
window.__quillmoorEvents = { deliver: catchAll, deliverParsed: catchAll };
for (const name of ['dragenter', 'dragover', 'drop']) {
  document.addEventListener(name, (e) => { got.push([name]); e.preventDefault(); });
}
(async () => {
  await fetch('/drag-1', { method: 'POST', body: '', cache: 'no-store' });
  await new Promise((r) => setTimeout(r, 1500));
  await fetch('/other-result', { method: 'POST', body: JSON.stringify(got), cache: 'no-store' });
  location.href = APP;
})();
"""


def shown_window(title, timeout_s=10):
    """The place and size (x, y, width, height) of the shown window of that title: of the windows
    X lists under it, the one larger than GDK's small leader window."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for line in tree.splitlines():
            if f'"{title}"' not in line:
                continue
            for word in line.split():
                size, _, place = word.partition("+")
                width, _, height = size.partition("x")
                x, _, y = place.partition("+")
                if width.isdigit() and height.isdigit() and x.isdigit() and y.isdigit() and int(width) > 100:
                    return int(x), int(y), int(width), int(height)
        time.sleep(0.2)
    return None


def drag_file(drag_source, path, to_x, to_y):
    """Drags the file from a drag source window onto the screen point (to_x, to_y) with the pointer,
    as a user does: press on the source, move there, release. What the drag source says at its end:
    "dropped" when a window took the drop, "failed" when none did."""
    src_x, src_y = 1440, 880  # below and right of the program's window, inside the screen
    source = subprocess.Popen([drag_source, "file://" + path, str(src_x), str(src_y)], stdout=subprocess.PIPE,
                              text=True)
    try:
        if source.stdout.readline().strip() != "ready":
            return "no drag source"
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x11 = ph.xlib()
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = x11.XOpenDisplay(None)

        def move(x, y, pause_s=0.02):
            xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
            x11.XSync(display, 0)
            time.sleep(pause_s)

        start_x, start_y = src_x + 60, src_y + 40
        move(start_x, start_y, 0.3)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        x11.XSync(display, 0)
        time.sleep(0.1)
        steps = 40
        for i in range(1, steps + 1):
            move(start_x + (to_x - start_x) * i / steps, start_y + (to_y - start_y) * i / steps)
        for _ in range(10):  # the target answers each position before the drop is let go
            move(to_x, to_y, 0.05)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XSync(display, 0)
        x11.XCloseDisplay(display)
        done = threading.Event()
        end = []
        threading.Thread(target=lambda: (end.append(source.stdout.readline().strip()), done.set()), daemon=True).start()
        done.wait(10)
        return end[0] if end else "no end"
    finally:
        source.terminate()
        source.wait()


def run(c, name, quillmoor, files, out_dir, other_files=None, watch=None, times=None, on_post=None,
        until_app_result=False):
    """Runs the program until the page (or the other origin's page, unless until_app_result) posts
    /result; the posts of both, the peak size in KiB and the pinger. `times`, when given, gets when
    each post came; `on_post(path, window)` runs before a post of either page is answered."""
    state = ph.State()
    other = ph.State()
    peak = [0]
    found = [None]
    post_hook = (lambda path: on_post(path, found[0])) if on_post else None
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files, post_hook))
        if other_files:
            server = ph.Server(("127.0.0.2", ph.PORT), ph.static_handler(other, other_files, post_hook))
            threading.Thread(target=server.serve_forever, daemon=True).start()
            servers.append(server)
        # The window of the run before may still be listed while X lets it go: the window found
        # below must be this program's.
        gone_by = time.monotonic() + 10
        while ph.find_window(ph.WINDOW_TITLE, timeout_s=0.05) and time.monotonic() < gone_by:
            time.sleep(0.2)
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        pinger = None
        try:
            window = ph.find_window(ph.WINDOW_TITLE)
            found[0] = window
            c.true(f"{name}: window", window is not None, "no window")
            if window:
                pinger = ph.WindowPinger(window).__enter__()
            done = other.done if other_files and not until_app_result else state.done
            deadline = time.monotonic() + ph.PAGE_TIMEOUT_S
            while not done.is_set() and time.monotonic() < deadline:
                peak[0] = max(peak[0], sum(ph.program_and_pages_kib(proc.pid)))
                done.wait(0.2)
            c.true(f"{name}: page finished", done.is_set(), f"nothing within {ph.PAGE_TIMEOUT_S} s")
            window = ph.find_window(ph.WINDOW_TITLE) if name == "reload" else None
            if window:
                png = os.path.join(out_dir, "page-life-window.png")
                try:
                    _, _, colours, shows = ph.screenshot(window, png)
                    c.true("screenshot shows the page", shows and colours > 2, f"{colours} colours")
                except subprocess.CalledProcessError as e:
                    c.true("screenshot taken", False, str(e))
            if watch:
                watch(home)
        finally:
            if pinger:
                pinger.stop()
            err = ph.end_program(proc, servers, out_dir)
            c.no_panic(err)
    with state.lock, other.lock:
        if times is not None:
            times.update(state.times)
        return dict(state.posts), dict(other.posts), peak[0], pinger


def files_under(home):
    found = []
    for root, _, names in os.walk(home):
        for n in names:
            found.append(os.path.relpath(os.path.join(root, n), home))
    return found


def drops(c, quillmoor, drag_source, big, out_dir):
    """Files dropped through X on the window while the app's page, another origin and the app's
    page again show in it."""
    made = []
    for n in (1, 2, 3):
        path = os.path.abspath(os.path.join(out_dir, f"dropped-{n}.evtx"))
        with open(path, "wb") as f:
            f.write(b"dropped")
        made.append(path)
    ends = {}

    def on_post(path, _):
        shown = shown_window(ph.WINDOW_TITLE) if path.startswith("/drag-") else None
        if shown is None:
            return
        x, y, width, height = shown
        n = int(path[len("/drag-"):])
        ends[n] = drag_file(drag_source, made[n - 1], x + width // 2, y + height // 2)

    app = f"http://localhost:{ph.PORT}/"
    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/test.js": ((DROP_JS % {"big": json.dumps(big), "other": json.dumps(f"http://127.0.0.2:{ph.PORT}/")}
                           ).encode(), "text/javascript; charset=utf-8")}
    other_files = {"/": (b'<!doctype html><html><body>other<script src="/other.js"></script></body></html>',
                         "text/html; charset=utf-8"),
                   "/other.js": ((OTHER_DROP_JS % {"app": json.dumps(app)}).encode(), "text/javascript; charset=utf-8")}
    posts, other_posts, _, _ = run(c, "drop", quillmoor, files, out_dir, other_files=other_files, on_post=on_post,
                                   until_app_result=True)
    print("drop: the drag source said", ends)
    # Each drop was taken by the window: a drop nobody took would test nothing.
    c.equal("drop: every file was dropped on the window", ends, {1: "dropped", 2: "dropped", 3: "dropped"})
    c.equal("drop: the app page that left got no drop", posts.get("/old-page-got-a-drop"), None)
    c.equal("drop: the other origin got nothing", json.loads(other_posts.get("/other-result", b"null")), [])
    r = json.loads(posts.get("/result", b"{}"))
    c.equal("drop: no error", r.get("error"), None)
    c.equal("drop: the app page back got only the drop made after it listened", r.get("drops"), [[made[2]]])


def main():
    quillmoor, make_sample, make_large_log, out_dir = sys.argv[1:5]
    drag_source = sys.argv[5] if len(sys.argv) > 5 else None
    os.makedirs(out_dir, exist_ok=True)
    small = os.path.abspath(os.path.join(out_dir, "small.evtx"))
    big = os.path.abspath(os.path.join(out_dir, "big.evtx"))
    subprocess.run([make_sample, small], check=True)
    with tempfile.TemporaryDirectory() as chunks:
        shutil.copy2(small, chunks)
        subprocess.run([make_large_log, big, "16", chunks], check=True)
        large = os.path.abspath(os.path.join(out_dir, "large.evtx"))
        subprocess.run([make_large_log, large, "100", chunks], check=True)
    c = ph.Checks()

    # A reload with 1,000 stale opens behind it.
    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/test.js": ((RELOAD_JS % {"big": json.dumps(big), "small": json.dumps(small), "stale": 1000}).encode(),
                          "text/javascript; charset=utf-8")}
    posts, _, peak, pinger = run(c, "reload", quillmoor, files, out_dir)
    if "/result" in posts:
        r = json.loads(posts["/result"])
        c.equal("reload: no error", r.get("error"), None)
        c.equal("reload: the new page saw only its own event", r.get("seen"), ["own"])
        first, alone = r.get("first_ms"), r.get("alone_ms")
        c.true("reload: the new page's small opens are answered", first is not None and alone is not None, repr(r))
        # The old page's open that runs when the new page commits stops at its next record, the
        # ones waiting behind it are dropped, and what was already on its way to the page's
        # process is dropped there unread: the new page is served as if alone, within 2 x alone
        # + 100 ms. A stale open served or waited for takes seconds (1.2 s for 20 of them, 95 s
        # for 1,000). Under the sanitizer the program's every step is several times slower while
        # WebKit's are not (0.32 to 0.49 s against 63 to 78 ms alone): held to 2 x alone + 1 s.
        if first is not None and alone is not None:
            print(f"reload: first small open {first:.1f} ms, alone {alone:.1f} ms")
            slack = 1000 if ph.built_with_asan(quillmoor) else 100
            c.true(f"reload: the first small open takes at most 2 x alone + {slack} ms", first <= 2 * alone + slack,
                   f"{first:.1f} ms against {alone:.1f} ms alone")
    c.true("reload: program + page process under 1.5 GiB", peak <= 1536 * 1024, f"{peak} KiB")
    if pinger:
        # A ping can go unanswered for the harness's own reasons (the window it found replaced
        # under it); a held loop answers late, and that is what is held to the bound.
        c.equal("reload: no ping later than 2 s", pinger.late(2.0), 0)
        print("reload pings:", pinger.summary(), f"peak {peak // 1024} MiB")

    # A large open runs while the window is pinged: the open reads off the main loop.
    if os.path.exists(large):
        files = {"/": (INDEX, "text/html; charset=utf-8"),
                 "/test.js": ((LARGE_JS % {"large": json.dumps(large)}).encode(), "text/javascript; charset=utf-8")}
        times = {}
        posts, _, peak, pinger = run(c, "large", quillmoor, files, out_dir, times=times)
        if "/result" in posts:
            r = json.loads(posts["/result"])
            c.equal("large: no error", r.get("error"), None)
            c.true("large: the open is answered with its rows", (r.get("records") or 0) > 0, repr(r))
            print(f"large: open {r.get('open_ms', 0):.0f} ms, {r.get('records')} records")
        if pinger:
            print("large pings:", pinger.summary(), f"peak {peak // 1024} MiB")
            # From the call to its answer, the main loop is held by no step of the open for long:
            # every ping sent meanwhile is answered well in time.
            start, end = times.get("/started"), times.get("/result")
            if start is not None and end is not None:
                during = [pinger.latency.get(s) for s, t in pinger.sent.items() if start <= t <= end]
                print(f"large: {len(during)} pings during the open, worst "
                      f"{max((d for d in during if d is not None), default=0.0):.2f} s")
                c.equal("large: no ping during the open answered later than 0.5 s",
                        sum(1 for d in during if d is not None and d > 0.5), 0)

    # To another origin with calls left behind.
    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/test.js": ((LEAVE_JS % {"big": json.dumps(big), "other": json.dumps(f"http://127.0.0.2:{ph.PORT}/")}
                           ).encode(), "text/javascript; charset=utf-8")}
    other_files = {"/": (b'<!doctype html><html><body>other<script src="/other.js"></script></body></html>',
                         "text/html; charset=utf-8"),
                   "/other.js": (OTHER_JS.encode(), "text/javascript; charset=utf-8")}
    _, other_posts, _, _ = run(c, "navigate", quillmoor, files, out_dir, other_files=other_files)
    if "/result" in other_posts:
        r = json.loads(other_posts["/result"])
        c.true("navigate: the other origin's own listen is not served", r.get("listen") in ("refused", "no handler"),
               repr(r.get("listen")))

    # Downloads write nothing.
    seen = {}
    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/test.js": (DOWNLOAD_JS.encode(), "text/javascript; charset=utf-8"),
             "/made.evtx": (MADE, "application/octet-stream"),
             "/attachment.evtx": (MADE, "application/x-evtx")}

    def watch(home):
        time.sleep(2.0)  # the navigation to the attachment has had its time
        seen["files"] = [f for f in files_under(home)
                         if not f.startswith(("cache" + os.sep, "data" + os.sep, "config" + os.sep))]
        seen["made"] = []
        for f in files_under(home):
            try:
                with open(os.path.join(home, f), "rb") as fh:
                    if MADE in fh.read():
                        seen["made"].append(f)
            except OSError:
                pass

    run(c, "download", quillmoor, files, out_dir, watch=watch)
    c.equal("download: no file in the home folder", seen.get("files"), [])
    c.equal("download: the page's bytes are nowhere under home", seen.get("made"), [])

    if drag_source:
        drops(c, quillmoor, drag_source, big, out_dir)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
