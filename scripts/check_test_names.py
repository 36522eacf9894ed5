#!/usr/bin/env python3
"""Fails when a test name of a build is not one short line of printable text.

A name is what a test is re-run by (`ctest -R`) and what every line of a run shows: it must say
what the case is, be the same in every build, and fit a terminal. A value printed into it (gtest's
"GetParam() = <byte dump>" of a parameter without a name) is none of these.
Usage: check_test_names.py CTEST BUILD_DIR
"""

import json
import re
import subprocess
import sys

MAX_LENGTH = 120
PRINTABLE = re.compile(r"[!-~]+")  # ASCII letters, digits and punctuation; no space, no control


def faults(name):
    found = []
    if "GetParam()" in name:
        found.append("holds a printed parameter")
    if not PRINTABLE.fullmatch(name):
        found.append("holds a space, a control or a non-ASCII character")
    if len(name) > MAX_LENGTH:
        found.append(f"is {len(name)} characters long (at most {MAX_LENGTH})")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    ctest, build_dir = sys.argv[1:3]
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, check=True).stdout
    names = [test["name"] for test in json.loads(listing)["tests"]]
    bad = [(name, found) for name in names for found in [faults(name)] if found]
    for name, found in bad:
        print(f"{ascii(name)[:200]}: {'; '.join(found)}")
    print(f"{len(names)} test names, {len(bad)} unfit")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
