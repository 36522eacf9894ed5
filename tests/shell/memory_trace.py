"""Where a process's memory is, over time: samples of the program and its page processes
(VmRSS, VmHWM, and the resident size of their mappings grouped by kind: anonymous memory, the
brk heap, each kind of memory file, files), and the memory files each holds open, mapped or not
(a file handed over and still held by a descriptor costs memory that no resident size shows).

Use as a context manager around a run; `peak()` is the largest program + page processes sum
seen, `report()` the samples at that peak and at the end, `write(path)` every sample as TSV.
`ours(row, control)` is what a run holds less its control page's own growth: the control page
does the page's own work without calling the program, and what that work grows the processes by
is the page's to bound, not the viewer's."""

import os
import threading
import time

import page_harness as ph


BOUND_KIB = 1536 * 1024  # what the program and its page process may hold of ours: 1.5 GiB
# Under AddressSanitizer the program's allocator keeps up to 256 MiB of freed memory in quarantine
# (its default size): the sanitizer's memory, not ours.
ASAN_QUARANTINE_KIB = 256 * 1024


def bound_kib(asan):
    """The bound on ours for a program built with or without AddressSanitizer, in KiB."""
    return BOUND_KIB + (ASAN_QUARANTINE_KIB if asan else 0)


def ours(row, control):
    """The row's peak less its control page's growth (the control's peak over its memory once
    loaded), in KiB."""
    return row.peak() - control.growth()


def _group(path):
    if not path:
        return "anon"
    if path.startswith("/memfd:"):
        return "memfd:" + path[len("/memfd:"):].replace(" (deleted)", "")
    if path.startswith("["):
        return path
    return "files"


def mappings_kib(pid):
    """The resident KiB of the process's mappings by group; {} once it is gone."""
    groups = {}
    try:
        with open(f"/proc/{pid}/smaps") as f:
            group = "anon"
            for line in f:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    parts = line.split(None, 5)
                    group = _group(parts[5].strip() if len(parts) > 5 else "")
                elif head == "Rss:":
                    groups[group] = groups.get(group, 0) + int(line.split()[1])
    except OSError:
        return {}
    return groups


def memory_files_kib(pid):
    """The memory files the process holds open by descriptor, by name: (count, KiB)."""
    files = {}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return {}
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if not target.startswith("/memfd:"):
                continue
            size = os.stat(f"/proc/{pid}/fd/{fd}").st_size
        except OSError:
            continue
        name = target[len("/memfd:"):].replace(" (deleted)", "")
        count, kib = files.get(name, (0, 0))
        files[name] = (count + 1, kib + size // 1024)
    return files


class MemoryTrace:
    def __init__(self, pid, interval_s=0.25, detail_every=4):
        self.pid = pid
        self.interval_s = interval_s
        self.detail_every = detail_every  # smaps and descriptors every this many samples
        self.samples = []  # (seconds, {role: {"rss", "hwm", "maps", "files"}})
        self.baseline = None  # the total at mark()
        self._stop = threading.Event()
        self._thread = None
        self._start = time.monotonic()

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self._thread is not None:
            self._stop.set()
            self._thread.join()
            self._thread = None

    @staticmethod
    def split(taken):
        """The program's KiB and its page processes' together, of one sample."""
        program = taken.get("program", {}).get("rss", 0)
        return program, MemoryTrace.total(taken) - program

    def sample(self, detail):
        roles = {"program": self.pid}
        for n, page in enumerate(ph.web_processes(self.pid)):
            roles[f"page{n}" if n else "page"] = page
        taken = {}
        for role, pid in roles.items():
            rss = ph.status_kib(pid, "VmRSS")
            if rss is None:
                continue
            entry = {"rss": rss, "hwm": ph.status_kib(pid, "VmHWM") or 0}
            if detail:
                entry["maps"] = mappings_kib(pid)
                entry["files"] = memory_files_kib(pid)
            taken[role] = entry
        return taken

    def _run(self):
        n = 0
        while not self._stop.is_set():
            taken = self.sample(n % self.detail_every == 0)
            if taken:
                self.samples.append((time.monotonic() - self._start, taken))
            n += 1
            self._stop.wait(self.interval_s)

    def mark(self):
        """Takes the total now as the baseline growth is measured from."""
        self.baseline = self.total(self.sample(False))

    def growth(self):
        """The peak over the baseline (over the first sample when none was marked), in KiB."""
        first = self.baseline
        if first is None:
            first = self.total(self.samples[0][1]) if self.samples else 0
        return max(0, self.peak() - first)

    @staticmethod
    def total(taken):
        return sum(entry["rss"] for entry in taken.values())

    def peak(self):
        return max((self.total(taken) for _, taken in self.samples), default=0)

    def high_water(self):
        """Each role's largest VmHWM seen, in KiB."""
        marks = {}
        for _, taken in self.samples:
            for role, entry in taken.items():
                marks[role] = max(marks.get(role, 0), entry["hwm"])
        return marks

    def _line(self, at, taken):
        parts = [f"{at:6.1f}s total {self.total(taken) // 1024} MiB"]
        for role, entry in taken.items():
            text = f"{role} rss {entry['rss'] // 1024} hwm {entry['hwm'] // 1024}"
            maps = entry.get("maps")
            if maps:
                big = sorted(maps.items(), key=lambda kv: -kv[1])[:5]
                text += " [" + ", ".join(f"{k} {v // 1024}" for k, v in big) + "]"
            files = entry.get("files")
            if files:
                text += " fds{" + ", ".join(f"{k} {c}x {v // 1024}" for k, (c, v) in files.items()) + "}"
            parts.append(text)
        return "; ".join(parts) + " (MiB)"

    def report(self):
        """The detailed sample nearest the peak, the last one, and each role's VmHWM."""
        detailed = [(at, taken) for at, taken in self.samples if any("maps" in e for e in taken.values())]
        lines = []
        if detailed:
            at, taken = max(detailed, key=lambda s: self.total(s[1]))
            lines.append("near peak: " + self._line(at, taken))
            lines.append("last:      " + self._line(*detailed[-1]))
        lines.append("VmHWM: " + ", ".join(f"{k} {v // 1024} MiB" for k, v in self.high_water().items()))
        return "\n".join(lines)

    def write(self, path):
        with open(path, "w") as f:
            f.write("seconds\trole\trss_kib\thwm_kib\tmappings_kib\tmemory_files\n")
            for at, taken in self.samples:
                for role, entry in taken.items():
                    maps = ",".join(f"{k}={v}" for k, v in sorted(entry.get("maps", {}).items()))
                    files = ",".join(f"{k}={c}x{v}" for k, (c, v) in sorted(entry.get("files", {}).items()))
                    f.write(f"{at:.2f}\t{role}\t{entry['rss']}\t{entry['hwm']}\t{maps}\t{files}\n")
