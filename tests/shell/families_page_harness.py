"""The shell's built-in command families in the real quillmoor window, called by a test page.

The page, served on the loopback port 1420 (under the port lock of page_harness), calls each
served family at least once and posts the answers back: the window's size after the test
resizes the window from outside (an X request, as a window manager would), a menu set as the
menu bar (seen in a screenshot), an event round trip, an image round trip, path computations.

Run it under xvfb-run. Usage: families_page_harness.py QUILLMOOR OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_harness as ph  # noqa: E402

RESIZED = (1000, 700)

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor families</title>
<style>body{font:16px sans-serif;background:#ffffff;color:#1f4e79;margin:0;padding:24px}</style></head>
<body><h1>Built-in families</h1><p id="status">running</p>
<script src="/families.js"></script></body></html>
"""

FAMILIES_JS = r"""
'use strict';
const q = window.quillmoor;
const results = {};
function post(path, body) {
  return fetch(path, { method: 'POST', body: body === undefined ? '' : body, cache: 'no-store' });
}
async function step(name, run) {
  try { results[name] = { ok: true, value: await run() }; }
  catch (e) { results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(test, ms) {
  for (let waited = 0; !test() && waited < ms; waited += 20) await sleep(20);
  return test();
}
(async () => {
  await step('app', async () => [await q.invoke('plugin:app|name'), await q.invoke('plugin:app|version'),
                                 await q.invoke('plugin:app|identifier'), await q.invoke('plugin:app|supports_multiple_windows')]);
  await step('app_listener', () => q.invoke('plugin:app|register_listener', { event: 'x', handler: 1 }));
  await step('devtools', () => q.invoke('plugin:webview|internal_toggle_devtools', {}));
  await step('tray', () => q.invoke('plugin:tray|new', {}));
  await step('refused', () => q.invoke('plugin:window|set_title', { title: 'x' }));

  // Events: emit reaches the listener, emit_to the target window, nothing after unlisten.
  await step('events', async () => {
    const got = [];
    const stop = await q.listen('families-test', (e) => got.push(e.payload));
    await q.emit('families-test', { n: 1 });
    await q.emitTo('main', 'families-test', { n: 2 });
    await q.emitTo('elsewhere', 'families-test', { n: 3 });
    await until(() => got.length >= 2, 2000);
    await stop();
    await q.emit('families-test', { n: 4 });
    await sleep(200);
    return got;
  });

  // Images.
  await step('image', async () => {
    const rid = await q.invoke('plugin:image|new', { rgba: [1, 2, 3, 4, 250, 251, 252, 253], width: 2, height: 1 });
    const out = [await q.invoke('plugin:image|size', { rid }), await q.invoke('plugin:image|rgba', { rid })];
    await q.invoke('plugin:resources|close', { rid });
    try { await q.invoke('plugin:image|rgba', { rid }); out.push('still there'); } catch (e) { out.push(e); }
    return out;
  });
  await step('image_from_path', () => q.invoke('plugin:image|from_path', { path: '/x.png' }));

  // Paths.
  await step('paths', async () => [
    await q.invoke('plugin:path|join', { paths: ['/var', 'log/', '../tmp', 'a.evtx'] }),
    await q.invoke('plugin:path|dirname', { path: '/var/tmp/a.evtx' }),
    await q.invoke('plugin:path|basename', { path: '/var/tmp/a.evtx' }),
    await q.invoke('plugin:path|extname', { path: '/var/tmp/a.evtx' }),
    await q.invoke('plugin:path|is_absolute', { path: 'var' }),
    await q.invoke('plugin:path|resolve_directory', { directory: 'home' }),
    await q.invoke('plugin:path|resolve_directory', { directory: 'config', path: 'quillmoor' }),
    await q.invoke('plugin:path|resolve_directory', { directory: 'cache' }),
  ]);

  // Windows and web views before and after the window is resized from outside.
  await step('window', async () => [await q.invoke('plugin:window|get_all_windows'), await q.invoke('plugin:window|title'),
                                    await q.invoke('plugin:window|is_visible'), await q.invoke('plugin:window|scale_factor'),
                                    await q.invoke('plugin:webview|get_all_webviews')]);
  await step('size_before', () => q.invoke('plugin:window|inner_size'));
  let resized = null;
  await q.listen('quillmoor://resize', (e) => { resized = e.payload; });
  await post('/resize');
  await until(() => resized && resized.width === %(width)d && resized.height === %(height)d, 5000);
  await step('resize_event', async () => resized);
  await step('size_after', () => q.invoke('plugin:window|inner_size'));

  // A menu bar, seen in the screenshot; a click on its item comes back as an event.
  await step('menu', async () => {
    const bar = await q.invoke('plugin:menu|new', { kind: 'menu' });
    const file = await q.invoke('plugin:menu|new', { kind: 'submenu', text: '&File' });
    const open = await q.invoke('plugin:menu|new', { kind: 'item', id: 'open-log', text: '&Open Log…', accelerator: 'Ctrl+O' });
    const wrap = await q.invoke('plugin:menu|new', { kind: 'check', id: 'wrap', text: '&Wrap', checked: true });
    const help = await q.invoke('plugin:menu|new', { kind: 'submenu', text: '&Help' });
    await q.invoke('plugin:menu|append', { rid: file.rid, items: [open.rid, wrap.rid] });
    await q.invoke('plugin:menu|append', { rid: bar.rid, items: [file.rid, help.rid] });
    await q.invoke('plugin:menu|set_as_window_menu', { rid: bar.rid });
    return [await q.invoke('plugin:menu|items', { rid: bar.rid }), await q.invoke('plugin:menu|text', { rid: open.rid }),
            await q.invoke('plugin:menu|is_checked', { rid: wrap.rid })];
  });
  await sleep(300);
  await step('webview_after_menu', async () => [await q.invoke('plugin:webview|webview_position'),
                                                await q.invoke('plugin:webview|webview_size')]);
  document.getElementById('status').textContent = 'menu bar set';
  await sleep(300);
  await post('/menu-shown');
  document.getElementById('status').textContent = 'done';
  await post('/result', JSON.stringify(results));
})();
""" % {"width": RESIZED[0], "height": RESIZED[1]}


def serve(state, on_post):
    return ph.serve_with(ph.static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                                   "/families.js": (FAMILIES_JS.encode(), "text/javascript; charset=utf-8")},
                                           on_post))


def value(results, name):
    r = results.get(name, {})
    return r.get("value") if r.get("ok") else {"rejected": r.get("error")}


def check_results(c, results, home, shots):
    config = ph.CONFIGURATION
    c.equal("app", value(results, "app"), [config["productName"], config["version"], config["identifier"], True])
    c.equal("app listener", value(results, "app_listener"), {"rejected": "Command register_listener not found"})
    c.equal("devtools", value(results, "devtools"), {"rejected": "Command internal_toggle_devtools not found"})
    c.equal("tray", value(results, "tray"), {"rejected": "plugin tray not found"})
    c.equal("refused", value(results, "refused"), {"rejected": "Command plugin:window|set_title not allowed by ACL"})
    c.equal("events", value(results, "events"), [{"n": 1}, {"n": 2}])
    c.equal("image", value(results, "image"),
            [{"width": 2, "height": 1}, [1, 2, 3, 4, 250, 251, 252, 253],
             "invalid args `rid` for command `rgba`: no resource with id 1 (unknown or closed)"])
    c.equal("image from path", value(results, "image_from_path"),
            {"rejected": "this build of the shell lacks image file formats: create the image from RGBA pixels "
                         "with plugin:image|new"})
    c.equal("paths", value(results, "paths"),
            ["/var/tmp/a.evtx", "/var/tmp", "a.evtx", "evtx", False, home,
             os.path.join(home, "config", "quillmoor"), os.path.join(home, "cache")])
    c.equal("window", value(results, "window"),
            [["main"], ph.WINDOW_TITLE, True, 1, [{"label": "main", "windowLabel": "main"}]])
    c.equal("size before", value(results, "size_before"), ph.MAIN_WINDOW["innerSize"])
    c.equal("resize event", value(results, "resize_event"), {"width": RESIZED[0], "height": RESIZED[1]})
    c.equal("size after", value(results, "size_after"), {"width": RESIZED[0], "height": RESIZED[1]})
    menu = value(results, "menu")
    c.true("menu", isinstance(menu, list) and len(menu) == 3 and [i["kind"] for i in menu[0]] == ["submenu", "submenu"]
           and menu[1:] == ["&Open Log…", True], repr(menu))
    position, size = (value(results, "webview_after_menu") or [None, None])[:2]
    bar = position.get("y", 0) if isinstance(position, dict) else 0
    c.true("menu bar height", 10 < bar < 80, repr(position))
    c.equal("web view below the menu bar", size, {"width": RESIZED[0], "height": RESIZED[1] - bar})
    if shots.get("before") and shots.get("after"):
        c.true("menu bar in the screenshot", strip_differs(shots["before"], shots["after"], max(bar, 1)),
               "the top of the window looks the same with and without the menu bar")


def strip_differs(before_png, after_png, height):
    """Whether the top `height` rows of the two screenshots differ."""
    def strip(png):
        return subprocess.run(["convert", png, "-crop", f"{RESIZED[0]}x{height}+0+0", "+repage", "-depth", "8", "rgb:-"],
                              capture_output=True, check=True).stdout
    return strip(before_png) != strip(after_png)


def main():
    quillmoor, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    shots = {}
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        state = ph.State()
        window = {}

        def on_post(path):
            if path == "/resize":
                window["id"] = ph.find_window(ph.WINDOW_TITLE)
                if window["id"]:
                    shots["before"] = os.path.join(out_dir, "quillmoor-before-menu-bar.png")
                    ph.screenshot(window["id"], shots["before"])
                    ph.resize_window(window["id"], *RESIZED)
            elif path == "/menu-shown" and window.get("id"):
                shots["after"] = os.path.join(out_dir, "quillmoor-menu-bar.png")
                ph.screenshot(window["id"], shots["after"])

        servers = serve(state, on_post)
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            c.true("window", bool(window.get("id")), f"no window titled {ph.WINDOW_TITLE}")
            if finished:
                results = json.loads(state.posts["/result"])
                check_results(c, results, home, shots)
        finally:
            err = ph.end_program(proc, servers, out_dir)
        c.no_panic(err)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
