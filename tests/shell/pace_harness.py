"""The real quillmoor window held to its main loop's time and its memory by a page that sends
arguments costly to parse and floods the event bus.

The page, served on the loopback port 1420 (under the port lock of page_harness), makes ten
calls of 67 MB `{"rgba":[0,0,...]}` (under the payload limit, past what any command uses), then
one image of 512 x 512 pixels, then runs four loops that emit 16 MiB payloads
for 15 s with a listener that emits each payload again. Meanwhile the window is pinged every
100 ms as a window manager does and the resident memory of the program and its web process is
sampled. Bound: no ping lost or answered later than 2 s, every call answered, program + web
process at most 1.5 GiB, and the memory of the large arguments given back afterwards.

MODE is `arguments` (the large arguments alone), `flood` (the event flood alone) or `all`.

Run it under xvfb-run. Usage: pace_harness.py QUILLMOOR OUT_DIR [MODE]
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_page_harness as hp  # noqa: E402
import memory_trace  # noqa: E402
import page_harness as ph  # noqa: E402

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor pace page</title>
<style>body{font:16px sans-serif;background:#f4f7fb;color:#1f4e79;margin:40px}</style></head>
<body><h1>Quillmoor pace page</h1><p id="status">running</p><script src="/pace.js"></script></body></html>
"""

PACE_JS = r"""
'use strict';
const q = window.quillmoor;
const results = {};
const mark = (name) => fetch('/mark/' + name, { method: 'POST', body: '', cache: 'no-store' });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const raw = (message) => window.__quillmoorInvoke(message);
async function step(name, run) {
  try { results[name] = { ok: true, value: await run() }; }
  catch (e) { results[name] = { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }
  await mark(name);
}
const refusal = async (p) => {
  try { return { answer: await p }; }
  catch (e) { return { refused: e instanceof Error ? e.message : e }; }
};
const mode = '@MODE@';  // put in by the harness
(async () => {
  await mark('ready');  // answered once the window is pinged
  if (mode !== 'flood') await argumentSteps();
  if (mode !== 'arguments') await floodStep();
  await pause(2000);

  await step('after', () => q.invoke('plugin:path|normalize', { path: '/a/../b' }));
  document.getElementById('status').textContent = 'done';
  document.body.style.background = 'rgb(46, 125, 50)';
  await fetch('/result', { method: 'POST', body: JSON.stringify(results), cache: 'no-store' });
})();

async function argumentSteps() {
  // 67 MB of "0," under one key: 33,500,000 values, past what any command can use.
  await step('parse_cost', async () => {
    const text = '{"rgba":[' + '0,'.repeat(33499999) + '0]}';
    const answers = [];
    // Refused straight from the message handler: the refusal is the JSON text of a string.
    for (let i = 0; i < 10; i++) answers.push(await refusal(raw({ cmd: 'plugin:image|new', args: text })));
    for (const a of answers) if (a.refused !== undefined) a.refused = JSON.parse(a.refused);
    return { bytes: text.length, answers: answers.slice(0, 1), same: answers.every((a) => JSON.stringify(a) === JSON.stringify(answers[0])) };
  });
  await pause(3000);
  await mark('after_parse_cost');

  // A large image within the limit of an argument: 512 x 512 pixels.
  await step('largest_image', async () => {
    const side = 512;
    const text = '{"width":' + side + ',"height":' + side + ',"rgba":[' + '7,'.repeat(side * side * 4 - 1) + '7]}';
    const rid = JSON.parse(await raw({ cmd: 'plugin:image|new', args: text }));
    const size = await q.invoke('plugin:image|size', { rid: rid });
    await q.invoke('plugin:resources|close', { rid: rid });
    return size;
  });
  await pause(3000);
  await mark('after_largest_image');
}

async function floodStep() {
  // A payload reaches the listener exactly as emitted: text beyond ASCII, a NUL, an astral
  // character, quotes and what would end a script, at 2 MiB as well as small.
  await step('exact', async () => {
    const small = { text: 'caf\u00e9 \u0000 \ud83d\ude00 "q" \\ </script> \u2028', n: [1, 2.5, null, true] };
    const big = 'é\u0000😀'.repeat(1 << 19);
    const got = [];
    const stop = await q.listen('pace-exact', (e) => got.push(e.payload));
    await q.emit('pace-exact', small);
    await q.emit('pace-exact', big);
    await q.emit('pace-exact', 'plain text');
    // Payload texts that are not JSON reach the listener as the text itself, a NUL and all (cut
    // at the NUL, '1' would be read as the number 1).
    const rawEmit = (text) => raw({ cmd: 'plugin:event|emit', args: JSON.stringify({ event: 'pace-exact', payload: text }) });
    await rawEmit('not json {');
    await rawEmit('1\u00002');
    for (let i = 0; i < 100 && got.length < 5; i++) await pause(100);
    await stop();
    return { count: got.length, small: JSON.stringify(got[0]) === JSON.stringify(small),
             big: got[1] === big, plain: got[2] === 'plain text', notJson: got[3] === 'not json {',
             nul: got[4] === '1\u00002' };
  });

  // Four loops emitting 16 MiB; the listener emits each payload it gets once more.
  await step('flood', async () => {
    const payload = 'p'.repeat(16 << 20);
    let running = true;
    let calls = 0, answered = 0, refused = 0, delivered = 0;
    let text = null;
    const emit = () => {
      calls++;
      return q.emit('pace-flood', payload).then(() => { answered++; }, (e) => { answered++; refused++; text = e; });
    };
    const stop = await q.listen('pace-flood', (e) => {
      delivered++;
      if (running && e.payload.length === payload.length) emit();
    });
    const loop = async () => { while (running) await emit(); };
    const loops = [loop(), loop(), loop(), loop()];
    await pause(15000);
    running = false;
    await pause(5000);
    const unanswered = calls - answered;
    await Promise.all(loops);
    await stop();
    return { unanswered_5s_after: unanswered, delivered: delivered > 0, refused_text: text,
             counts: { calls: calls, refused: refused, delivered: delivered } };
  });
}
"""

MODES = ("all", "arguments", "flood")
REFUSALS = ("in flight, past the limit of", "too many calls on their way to the program: at most ")


def run(c, quillmoor, out_dir, mode):
    """Runs the page once until it posts its result: the result (None without one), the marks of
    its steps in order, the pinger and the memory trace."""
    name = mode
    marks = {}
    order = []
    pinging = threading.Event()
    result = None
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        state = ph.State()
        traces = []

        def on_post(path):
            if path == "/mark/ready":
                pinging.wait(60)
                if traces:
                    traces[0].mark()  # growth is measured from the page once loaded
            if path.startswith("/mark/") and traces:
                marks[path[len("/mark/"):]] = (*traces[0].split(traces[0].sample(False)), time.monotonic())
                order.append(path[len("/mark/"):])

        script = PACE_JS.replace("@MODE@", mode)
        servers = ph.serve_with(ph.static_handler(state, {"/": (INDEX, "text/html; charset=utf-8"),
                                                          "/pace.js": (script.encode(),
                                                                       "text/javascript; charset=utf-8")}, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        pinger = None
        trace = memory_trace.MemoryTrace(proc.pid, interval_s=0.1)
        try:
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true(f"{name}: window", window is not None, f"no window titled {ph.WINDOW_TITLE}")
            if window:
                with ph.WindowPinger(window) as pinger, trace:
                    traces.append(trace)
                    pinging.set()
                    finished = state.done.wait(ph.PAGE_TIMEOUT_S)
                    c.true(f"{name}: page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
                    pinger.stop()
                print(f"{name} pings:", pinger.summary())
                c.equal("pings lost", pinger.lost(), 0)
                c.equal("pings later than 2 s", pinger.late(2.0), 0)
                try:
                    shown = ph.find_window(ph.WINDOW_TITLE, timeout_s=5) or window
                    _, _, colours, shows_page = ph.screenshot(shown, os.path.join(out_dir, "quillmoor-pace.png"))
                    c.true("screenshot shows the page", shows_page, f"{colours} colours, not the final one")
                except subprocess.CalledProcessError as e:
                    c.true("screenshot", False, str(e))
                if finished:
                    result = json.loads(state.posts["/result"])
            c.true(f"{name}: alive at the end", proc.poll() is None, f"exited with {proc.returncode}")
        finally:
            pinging.set()
            trace.stop()
            err = ph.end_program(proc, servers, out_dir)
        c.no_panic(err)
    trace.write(os.path.join(out_dir, f"pace-{name}.tsv"))
    print(f"{name} memory:\n{trace.report()}")
    return result, marks, order, pinger, trace


def main():
    quillmoor, out_dir = sys.argv[1:3]
    mode = sys.argv[3] if len(sys.argv) > 3 else "all"
    if mode not in MODES:
        print(f"unknown mode {mode!r}: one of {', '.join(MODES)}")
        return 2
    os.makedirs(out_dir, exist_ok=True)
    c = ph.Checks()
    r, marks, order, pinger, trace = run(c, quillmoor, out_dir, mode)
    peak = trace.peak()
    print(f"program + web process: peak {peak // 1024} MiB (growth {trace.growth() // 1024} MiB)")
    bound = memory_trace.bound_kib(ph.built_with_asan(quillmoor))
    c.true("program + web process memory", peak <= bound, f"{peak // 1024} MiB, past {bound // 1024} MiB")
    if r is not None:
        print(json.dumps(r, indent=1)[:4000])
        check(c, r, marks, mode, ph.built_with_asan(quillmoor))
    start = marks[order[0]][2] if order else 0
    print("step (ends at)       program RSS (MiB)  web process RSS (MiB)  at (s)  worst ping in it (s)")
    before = start
    for name in order:
        program, web, at = marks[name]
        print(f"{name:20s} {program / 1024:17.1f}  {web / 1024:21.1f}  {at - start:6.1f}  "
              f"{worst_ping_between(pinger, before, at):6.2f}")
        before = at
    return c.report()


def worst_ping_between(pinger, start, end):
    """The longest answer (or wait, for a lost one) of the pings sent between start and end."""
    if pinger is None:
        return 0.0
    worst = 0.0
    for serial, sent in pinger.sent.items():
        if start <= sent < end:
            worst = max(worst, pinger.latency.get(serial, end - sent))
    return worst


def check(c, r, marks, mode, asan=False):
    value = hp.value
    if mode != "flood":
        c.equal("parse cost", value(r, "parse_cost"), {
            "bytes": 67000010, "same": True,
            "answers": [{"refused": "invalid args: 33500003 values, past the limit of 2097152 values"}]})
        c.equal("largest image", value(r, "largest_image"), {"width": 512, "height": 512})
    if mode != "arguments":
        c.equal("payloads delivered exactly", value(r, "exact"),
                {"count": 5, "small": True, "big": True, "plain": True, "notJson": True, "nul": True})
        flood = value(r, "flood") or {}
        c.equal("flood calls unanswered 5 s after", flood.get("unanswered_5s_after"), 0)
        c.equal("flood delivered", flood.get("delivered"), True)
        text = flood.get("refused_text")
        # Refused by the event bus (deliveries in flight) or, before it crosses, by the page's
        # process (calls on their way to the program).
        c.true("flood refusals name the limit", text is None or any(t in text for t in REFUSALS), repr(text))
    c.equal("after", value(r, "after"), "/b")
    if "ready" in marks and "after_parse_cost" in marks:
        kept_mib = (marks["after_parse_cost"][0] - marks["ready"][0]) / 1024
        print(f"program memory kept after the large arguments: {kept_mib:.0f} MiB")
        if not asan:  # the sanitizer's allocator keeps freed memory in quarantine (256 MiB)
            c.true("program memory kept after the large arguments", kept_mib < 64, f"{kept_mib:.0f} MiB")
    if "ready" in marks and "after_largest_image" in marks:
        kept_mib = (marks["after_largest_image"][0] - marks["ready"][0]) / 1024
        print(f"program memory kept after the largest image was closed: {kept_mib:.0f} MiB")
        if not asan:
            c.true("program memory kept after the largest image", kept_mib < 64, f"{kept_mib:.0f} MiB")


if __name__ == "__main__":
    sys.exit(main())
