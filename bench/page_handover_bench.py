"""Times how a big open_evtx reply reaches the page of the real quillmoor program.

Builds a large log from the sample chunks (make_large_log), then, in each run, times
quillmoor-open on it and runs quillmoor under a virtual display with a page served on the
loopback port 1420 (under the port lock the tests take) that opens the same log through
window.quillmoor.invoke. Prints per run:
- page: from the call to the page holding the parsed reply, and its ratio to the driver's wall
  time in the same run;
- memory: the program's own process, idle (VmRSS once the page is loaded) and peak (VmHWM),
  with the peak's excess over idle in replies, and VmRSS 3 s after the page got the reply; the
  page's web process peak beside it;
- main loop: the longest a _NET_WM_PING sent to the window (every 20 ms) went unanswered while
  the call ran, which only the program's main loop answers.
A benchmark, not a test: it prints figures and checks only that the page got every record.

Usage: page_handover_bench.py BUILD_DIR [--mb 120] [--runs 3] [--log PATH] [--quillmoor EXE]
Runs itself under tests/shell/xvfb.sh when there is no DISPLAY.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
import page_harness as ph  # noqa: E402

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor hand-over bench</title>
<style>body{font:16px sans-serif;background:#ffffff;color:#1f4e79;margin:40px}</style></head>
<body><h1>Hand-over bench</h1><p id="status">running</p>
<script src="/bench.js"></script></body></html>
"""

BENCH_JS = r"""
'use strict';
(async () => {
  await fetch('/ready', { method: 'POST', body: '', cache: 'no-store' });
  const started = performance.now();
  let result;
  try {
    const reply = await window.quillmoor.invoke('open_evtx', { path: %(log)s });
    const ms = performance.now() - started;
    window.heldReply = reply;
    result = { ms: ms, recordCount: reply.recordCount, parseMs: reply.parseMs };
  } catch (e) {
    result = { rejected: String(e && e.message !== undefined ? e.message : e) };
  }
  document.getElementById('status').textContent = 'done: ' + JSON.stringify(result);
  await fetch('/done', { method: 'POST', body: JSON.stringify(result), cache: 'no-store' });
})();
"""

def web_process_peak_kb(pid):
    return max((ph.status_kib(child, "VmHWM") or 0 for child in ph.web_processes(pid)), default=0)


def run_driver(quillmoor_open, log, out_path):
    with open(out_path, "wb") as out:
        started = time.monotonic()
        proc = subprocess.Popen([quillmoor_open, log], stdout=out)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - started
    if status != 0:
        sys.exit(f"quillmoor-open failed on {log}")
    with open(out_path, "rb") as f:
        head = f.read(1 << 16)
    records = int(re.search(rb'"recordCount":(\d+)', head).group(1))
    return seconds, usage.ru_maxrss, os.path.getsize(out_path), records


def run_page(quillmoor, log, work):
    state = ph.State()
    figures = {}

    def on_post(path):
        if path == "/ready":
            time.sleep(1.0)  # let the freshly loaded page settle
            figures["idle_kb"] = ph.status_kib(proc.pid, "VmRSS") or 0
            window = ph.find_window("Quillmoor")
            if window:
                # Pinged every 20 ms; its worst answer is the longest the main loop was held.
                figures["pinger"] = ph.WindowPinger(window, interval_s=0.02).__enter__()
        elif path == "/done":
            figures["peak_kb"] = ph.status_kib(proc.pid, "VmHWM") or 0
            figures["web_peak_kb"] = web_process_peak_kb(proc.pid)
            if "pinger" in figures:
                figures["pinger"].stop()
            state.done.set()

    files = {"/": (INDEX, "text/html; charset=utf-8"),
             "/bench.js": ((BENCH_JS % {"log": json.dumps(log)}).encode(), "text/javascript; charset=utf-8")}
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        servers = ph.serve_with(ph.static_handler(state, files, on_post))
        proc = subprocess.Popen([quillmoor], env=ph.home_env(home), stderr=subprocess.PIPE)
        try:
            if not state.done.wait(600):
                sys.exit("the page got no reply within 600 s")
            if "pinger" in figures:
                figures["pinger"].stop()
            time.sleep(3.0)
            figures["after_kb"] = ph.status_kib(proc.pid, "VmRSS") or 0
        finally:
            ph.end_program(proc, servers, work)
        figures.update(json.loads(state.posts["/done"]))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--mb", type=int, default=120)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--log")
    parser.add_argument("--quillmoor")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        xvfb = os.path.join(HERE, "..", "tests", "shell", "xvfb.sh")
        os.execvp(xvfb, [xvfb, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    build = os.path.abspath(args.build)
    quillmoor = args.quillmoor or os.path.join(build, "quillmoor")
    quillmoor_open = os.path.join(build, "quillmoor-open")
    with tempfile.TemporaryDirectory() as work:
        log = args.log or os.path.join(work, "large.evtx")
        if not args.log:
            subprocess.run([os.path.join(build, "make_large_log"), log, str(args.mb)], check=True)
        print(f"log: {os.path.getsize(log) / 1e6:.1f} MB; program: {quillmoor}")
        for run in range(1, args.runs + 1):
            driver_s, driver_kb, reply_bytes, records = run_driver(quillmoor_open, log, os.path.join(work, "reply.json"))
            page = run_page(quillmoor, log, work)
            if "rejected" in page:
                sys.exit(f"the call was rejected: {page['rejected']}")
            if page["recordCount"] != records:
                sys.exit(f"the page got {page['recordCount']} records, the driver {records}")
            reply_mb = reply_bytes / 1e6
            idle_mb, peak_mb = page["idle_kb"] / 1e3, page["peak_kb"] / 1e3
            pinger = page.get("pinger")
            blocked = f"{pinger.worst():.2f} s ({len(pinger.sent)} pings, {pinger.lost()} lost)" if pinger else "not measured (no window)"
            print(f"run {run}: reply {reply_mb:.1f} MB, {records} records; driver {driver_s:.2f} s, "
                  f"peak {driver_kb / 1e3:.0f} MB")
            print(f"  page holds the parsed reply after {page['ms'] / 1e3:.2f} s = "
                  f"{page['ms'] / 1e3 / driver_s:.2f}x the driver (parseMs {page['parseMs']})")
            print(f"  program: idle {idle_mb:.0f} MB, peak {peak_mb:.0f} MB = idle + "
                  f"{(peak_mb - idle_mb) / reply_mb:.2f}x reply, {page['after_kb'] / 1e3:.0f} MB 3 s after; "
                  f"web process peak {page['web_peak_kb'] / 1e3:.0f} MB")
            print(f"  main loop blocked at most {blocked} (driver's open {driver_s:.2f} s)")
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
