#!/usr/bin/env python3
"""Fails when the application, the shell or the program read a header of the reader's own.

Above the reader, code may use the reader's public face only (reader/include/quillmoor/). This
checks what the compiler read rather than what the sources say, so that no spelling of an
include gets by (no space, spaces after the '#', a path climbing out of its folder, a macro): the
dependency records of the build list every header each object was compiled from.
Every object built from src/, shell/ or program/ (or from their sources generated in the build)
must have a record, and no header of reader/ outside reader/include/quillmoor/ in it.
The records are ninja's (`ninja -t deps`); with another generator, the compiler's `.d` files
beside the objects. Without either the check is skipped (exit code 77).
Usage: check_reader_face.py SOURCE_DIR BUILD_DIR [NINJA]
"""

import json
import os
import shlex
import subprocess
import sys

SKIPPED = 77
ABOVE_THE_READER = ("src", "shell", "program")


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def objects_above_the_reader(source_dir, build_dir):
    """(object as the build names it, its source, the folder it is compiled in), from the
    compile commands of the build."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    roots = [os.path.join(source_dir, folder) for folder in ABOVE_THE_READER]
    roots.append(os.path.join(build_dir, "generated"))
    found = []
    for entry in commands:
        directory = entry["directory"]
        source = os.path.realpath(os.path.join(directory, entry["file"]))
        if not any(inside(source, root) for root in roots):
            continue
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = entry.get("output") or words[words.index("-o") + 1]
        found.append((output, source, directory))
    return found


def ninja_records(ninja, build_dir, objects):
    """object -> (list of what it was built from, or None when ninja holds no valid record)."""
    listing = subprocess.run([ninja, "-C", build_dir, "-t", "deps"] + [o for o, _, _ in objects],
                             capture_output=True, text=True, check=True).stdout
    records = {}
    current = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            # "deps not found" for an object never built, "(STALE)" for one newer than its record.
            current, _, state = line.partition(": ")
            records[current] = [] if state.startswith("#deps") and state.rstrip().endswith("(VALID)") else None
        elif current is not None and records[current] is not None:
            records[current].append(line.strip())
    return {o: records.get(o) for o, _, _ in objects}


def depfile_records(objects):
    """The same from the compiler's make-style `.d` file of each object."""
    records = {}
    for output, _, directory in objects:
        depfile = os.path.join(directory, output + ".d")
        if not os.path.isfile(depfile):
            records[output] = None
            continue
        with open(depfile) as f:
            text = f.read().replace("\\\n", " ")
        paths = []
        for rule in text.split("\n"):
            _, colon, prerequisites = rule.partition(": ")
            if not colon:
                continue
            # Make escapes a space in a name with a backslash.
            paths += [p.replace("\0", " ") for p in prerequisites.replace("\\ ", "\0").split()]
        records[output] = paths
    return records


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    source_dir = os.path.realpath(sys.argv[1])
    build_dir = os.path.realpath(sys.argv[2])
    ninja = sys.argv[3] if len(sys.argv) == 4 else "ninja"
    if not os.path.isfile(os.path.join(build_dir, "compile_commands.json")):
        print(f"skipped: no compile_commands.json in {build_dir} (CMAKE_EXPORT_COMPILE_COMMANDS)")
        return SKIPPED
    objects = objects_above_the_reader(source_dir, build_dir)
    if os.path.isfile(os.path.join(build_dir, "build.ninja")):
        records = ninja_records(ninja, build_dir, objects)
    elif any(os.path.isfile(os.path.join(d, o + ".d")) for o, _, d in objects):
        records = depfile_records(objects)
    else:
        print(f"skipped: {build_dir} keeps no dependency records (neither ninja's nor .d files)")
        return SKIPPED

    reader = os.path.join(source_dir, "reader")
    public_face = os.path.join(reader, "include", "quillmoor")
    faults = 0
    headers_seen = 0
    for output, source, directory in objects:
        record = records[output]
        if record is None:
            print(f"{output}: no dependency record (build first)")
            faults += 1
            continue
        # A record speaks for the object as last built: one older than a file it was built from (a
        # build that failed since) would answer for code the compiler has not read.
        built = os.stat(os.path.join(directory, output)).st_mtime_ns
        newer = [d for d in record if os.stat(os.path.join(directory, d)).st_mtime_ns > built]
        if newer:
            print(f"{output}: older than {newer[0]} (build first)")
            faults += 1
        for dependency in record:
            # As the compiler found it: through an include root's link, or climbing with "..".
            path = os.path.realpath(os.path.join(directory, dependency))
            headers_seen += 1
            if inside(path, reader) and not inside(path, public_face):
                print(f"{os.path.relpath(source, source_dir)}: reads the reader's own "
                      f"{os.path.relpath(path, source_dir)} (as {dependency})")
                faults += 1
    print(f"{len(objects)} objects from {', '.join(ABOVE_THE_READER)}, {headers_seen} files read, "
          f"{faults} faults")
    if not objects:
        print("no object found above the reader: the check saw nothing")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
