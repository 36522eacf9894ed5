"""The real quillmoor program started with standard error closed (2>&-), opening a log with a
failed record from a test page: the failed-records line has nowhere to go and is dropped; the
reply reaches the page, the page shows, and closing the window still ends the program.

Run it under xvfb-run. Usage: closed_stderr_harness.py QUILLMOOR QUILLMOOR_OPEN MAKE_SAMPLE OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_harness as ph  # noqa: E402

INDEX = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmoor closed stderr</title>
<style>body{font:16px sans-serif;background:#ffffff;color:#1f4e79;margin:40px}</style></head>
<body><h1>Standard error closed</h1><p id="status">running</p>
<script src="/closed.js"></script></body></html>
"""

CLOSED_JS = r"""
'use strict';
(async () => {
  let result;
  try {
    const reply = await window.quillmoor.invoke('open_evtx', { path: %(log)s });
    result = { totalCount: reply.totalCount, recordCount: reply.recordCount };
  } catch (e) {
    result = { rejected: String(e && e.message !== undefined ? e.message : e) };
  }
  document.getElementById('status').textContent = 'done';
  document.body.style.background = 'rgb(46, 125, 50)';  // the screenshot looks for it
  await fetch('/result', { method: 'POST', body: JSON.stringify(result), cache: 'no-store' });
})();
"""


def main():
    quillmoor, quillmoor_open, make_sample, out_dir = sys.argv[1:5]
    os.makedirs(out_dir, exist_ok=True)
    log_path = os.path.abspath(os.path.join(out_dir, "failed-record.evtx"))
    subprocess.run([make_sample, log_path, "--failed-record"], check=True)
    c = ph.Checks()
    # The log does make the line: the driver, with its standard error open, writes it.
    driver = subprocess.run([quillmoor_open, log_path], capture_output=True, check=True)
    c.true("failed-records line", b"1 of 7 records" in driver.stderr, driver.stderr.decode(errors="replace"))
    with ph.port_1420(), tempfile.TemporaryDirectory() as home:
        state = ph.State()
        script = (CLOSED_JS % {"log": json.dumps(log_path)}).encode()
        servers = ph.serve_with(ph.static_handler(state, {
            "/": (INDEX, "text/html; charset=utf-8"),
            "/closed.js": (script, "text/javascript; charset=utf-8")}))
        # The shell closes standard error before the program starts; the harness keeps its own.
        proc = subprocess.Popen(["sh", "-c", 'exec "$0" 2>&-', quillmoor], env=ph.home_env(home),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        window = None
        try:
            finished = state.done.wait(ph.PAGE_TIMEOUT_S)
            c.true("page finished", finished, f"no result within {ph.PAGE_TIMEOUT_S} s")
            if finished:
                c.equal("reply", json.loads(state.posts["/result"]),
                        {"totalCount": 6, "recordCount": 6})
            window = ph.find_window(ph.WINDOW_TITLE)
            c.true("window", window is not None, f"no window titled {ph.WINDOW_TITLE}")
            if window:
                _, _, colours, shows_page = ph.screenshot(window, os.path.join(out_dir, "quillmoor-window.png"))
                c.true("screenshot shows the page", shows_page, f"the page's final colour is not there ({colours} colours)")
        finally:
            alive = proc.poll() is None
            closed = window is not None and ph.close_window(window)
            ph.end_program(proc, servers, out_dir, wait_s=60)
        c.true("still running at the end", alive, f"exited early with {proc.returncode}")
        c.true("closed", closed, "the window could not be asked to close")
        c.equal("exit code after the window closed", proc.returncode, 0)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
