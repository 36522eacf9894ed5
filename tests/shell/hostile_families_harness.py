"""The real quillmoor window under a hostile page that pushes the dialog, menu and event families
past what they allow.

The page, served on the loopback port 1420 (under the port lock of page_harness), opens a file
dialog with a 16 MiB title and one with 10,000 filters, opens file dialogs without end, pops a
menu up at x = 1e300, pops an empty menu up 4,000 times, changes items in no menu and in a
4,999-item pop-up while it is shown, renames the default menu's "Close Window" and gives it a
plain key, and answers an event by emitting it twice. Each must be answered with its reply or
the refusal naming its limit, the program must be alive at the end, the X windows it leaves must
not pile up, and a listener emitting without end must not grow the program. The resident memory
of the program and of its web process, and the X windows on the display, are printed at each
step.

Run it under xvfb-run. Usage: hostile_families_harness.py QUILLMOOR OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_page_harness as hp  # noqa: E402
import page_harness as ph  # noqa: E402

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor hostile families page</title></head>
<body><p id="status">running</p><script src="/hostile.js"></script></body></html>
"""

HOSTILE_JS = r"""
'use strict';
const q = window.quillmoor;
const results = {};
const mark = (name) => fetch('/mark/' + name, { method: 'POST', body: '', cache: 'no-store' });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function step(name, run) {
  try { results[name] = { ok: true, value: await run() }; }
  catch (e) { results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }
  await mark(name);
}
const refusal = async (p) => { try { return { answer: await p }; } catch (e) { return { refused: e }; } };
(async () => {
  await mark('start');

  await step('title', () => refusal(q.invoke('plugin:dialog|open', { options: { title: 't'.repeat(16 << 20) } })));

  await step('filters', () => {
    const filters = [];
    for (let i = 0; i < 10000; i++) filters.push({ name: 'F' + i, extensions: ['e' + i] });
    return refusal(q.invoke('plugin:dialog|open', { options: { filters: filters } }));
  });

  // Dialogs opened without end: those past the limit are refused at once, the others wait for
  // the user (and are left open).
  await step('dialogs', async () => {
    const settled = [];
    for (let i = 0; i < 300; i++) {
      q.invoke('plugin:dialog|open', {}).then((v) => settled.push({ answer: v }), (e) => settled.push({ refused: e }));
    }
    for (let waited = 0; settled.length < 296 && waited < 30000; waited += 20) await pause(20);
    const refused = settled.filter((s) => s.refused !== undefined);
    return { settled: settled.length, refused: refused.length, text: refused.length ? refused[0].refused : null };
  });

  const menu = (await q.invoke('plugin:menu|new', { kind: 'menu' })).rid;
  const item = (await q.invoke('plugin:menu|new', { kind: 'item', text: 'One' })).rid;
  await q.invoke('plugin:menu|append', { rid: menu, items: [item] });
  await step('far', () => refusal(q.invoke('plugin:menu|popup', { rid: menu, at: { x: 1e300, y: 0 } })));

  const empty = (await q.invoke('plugin:menu|new', { kind: 'menu' })).rid;
  await mark('before-empty');
  await step('empty', async () => {
    let answered = 0;
    for (let i = 0; i < 4000; i++) {
      if ((await q.invoke('plugin:menu|popup', { rid: empty, at: { x: 5, y: 5 } })) === null) answered++;
    }
    return answered;
  });

  await step('rebuild', async () => {
    const big = (await q.invoke('plugin:menu|new', { kind: 'menu' })).rid;
    const items = [];
    for (let i = 0; i < 4999; i++) items.push((await q.invoke('plugin:menu|new', { kind: 'item', text: 'I' + i })).rid);
    await q.invoke('plugin:menu|append', { rid: big, items: items });
    const shown = await q.invoke('plugin:menu|popup', { rid: big, at: { x: 5, y: 5 } });
    const loose = (await q.invoke('plugin:menu|new', { kind: 'item', text: 'Loose' })).rid;
    let answered = 0;
    for (let i = 0; i < 200; i++) {
      if ((await q.invoke('plugin:menu|set_enabled', { rid: loose, enabled: i % 2 === 0 })) === null) answered++;
    }
    // Items the pop-up shows change in place, and so do its entries.
    for (let i = 0; i < 200; i++) {
      if ((await q.invoke('plugin:menu|set_enabled', { rid: items[i], enabled: false })) === null) answered++;
      if ((await q.invoke('plugin:menu|set_text', { rid: items[i], text: 'changed' })) === null) answered++;
    }
    await mark('shown-changed');
    for (let i = 0; i < 100; i++) {
      const out = await q.invoke('plugin:menu|remove_at', { rid: big, position: 10 });
      if ((await q.invoke('plugin:menu|insert', { rid: big, items: [out.rid], position: 4000 })) === null) answered++;
    }
    const another = await q.invoke('plugin:menu|popup', { rid: menu, at: { x: 5, y: 5 } });
    return { shown: shown, answered: answered, another: another };
  });

  await step('native', async () => {
    const def = (await q.invoke('plugin:menu|create_default', {})).rid;
    await q.invoke('plugin:menu|set_as_window_menu', { rid: def });
    const close = (await q.invoke('plugin:menu|get', { rid: def, id: 'close-window' })).rid;
    return {
      text: await refusal(q.invoke('plugin:menu|set_text', { rid: close, text: 'About' })),
      key: await refusal(q.invoke('plugin:menu|set_accelerator', { rid: close, accelerator: 'e' })),
      still: await q.invoke('plugin:menu|text', { rid: close }),
    };
  });

  // Every delivery asks for two more, for 10 s.
  await mark('before-again');
  await step('again', async () => {
    let running = true;
    let delivered = 0;
    let refused = 0;
    let text = null;
    const emit = () => q.emit('hostile-again', 0).catch((e) => { refused++; text = e; });
    const stop = await q.listen('hostile-again', () => {
      delivered++;
      if (running) { emit(); emit(); }
    });
    emit();
    await pause(10000);
    running = false;
    await pause(2000);
    await stop();
    return { delivered: delivered > 0, refused: refused > 0, text: text };
  });

  await step('after', () => q.invoke('plugin:path|normalize', { path: '/a/../b' }));
  document.getElementById('status').textContent = 'done';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();
"""


def x_windows():
    """The windows on the display, every client's."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip().startswith("0x"))


def main():
    quillmoor, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    marks = {}
    order = []
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        state = ph.State()
        proc = None

        def on_post(path):
            if path.startswith("/mark/") and proc is not None:
                name = path[len("/mark/"):]
                web = sum(hp.rss_kib(p) or 0 for p in hp.web_processes(proc.pid))
                marks[name] = (hp.rss_kib(proc.pid) or 0, web, x_windows(), time.monotonic())
                order.append(name)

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
                ph.screenshot(window, os.path.join(out_dir, "quillmoor-hostile-families.png"), timeout_s=1)
            if finished:
                r = json.loads(state.posts["/result"])
                print(json.dumps(r, indent=1)[:4000])
                check(c, r, marks, ph.built_with_asan(quillmoor))
        finally:
            err = ph.end_program(proc, servers, out_dir)
        c.no_panic(err)
    start = marks[order[0]][3] if order else 0
    print("step            program RSS (MiB)  web process RSS (MiB)  X windows  at (s)")
    for name in order:
        rss, web, windows, at = marks[name]
        print(f"{name:15s} {rss / 1024:17.1f}  {web / 1024:21.1f}  {windows:9d}  {at - start:6.1f}")
    return c.report()


def check(c, r, marks, sanitized):
    value = hp.value
    c.equal("title", value(r, "title"),
            {"refused": "invalid args `options.title` for command `open`: 16777216 bytes, past the limit of 4096 bytes"})
    c.equal("filters", value(r, "filters"),
            {"refused": "invalid args `options.filters` for command `open`: 10000 filters, past the limit of 100 filters"})
    c.equal("dialogs", value(r, "dialogs"),
            {"settled": 296, "refused": 296, "text": "5 open dialogs, past the limit of 4 open dialogs"})
    c.equal("far", value(r, "far"),
            {"refused": "invalid args `at` for command `popup`: 1e+300 pixels, past the limit of 32767 pixels either way"})
    c.equal("empty", value(r, "empty"), 4000)
    if "before-empty" in marks and "empty" in marks:
        grown = marks["empty"][2] - marks["before-empty"][2]
        c.true("X windows after 4,000 empty pop-ups", grown <= 10, f"{grown} more X windows")
    c.equal("rebuild", value(r, "rebuild"), {"shown": None, "answered": 700, "another": None})
    fixed = "the item \"close-window\" acts by itself; its text and accelerator are fixed"
    c.equal("native", value(r, "native"), {
        "text": {"refused": "invalid args `rid` for command `set_text`: " + fixed},
        "key": {"refused": "invalid args `rid` for command `set_accelerator`: " + fixed},
        "still": "&Close Window"})
    c.equal("again", value(r, "again"), {
        "delivered": True, "refused": True,
        "text": "1001 event deliveries in flight, past the limit of 1000 event deliveries in flight"})
    if "before-again" in marks and "again" in marks:
        grown_mib = (marks["again"][0] - marks["before-again"][0]) / 1024
        # AddressSanitizer's quarantine keeps up to 256 MiB of freed memory before reusing it.
        allowed_mib = 64 + (256 if sanitized else 0)
        c.true("program memory while a listener emits twice for 10 s", grown_mib < allowed_mib,
               f"grew {grown_mib:.0f} MiB")
    c.equal("after", value(r, "after"), "/b")


if __name__ == "__main__":
    sys.exit(main())
