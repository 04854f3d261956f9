#!/usr/bin/env python3
"""The coverage check of the API: every method of the table (written by avelin-openrpc) must
have been driven on real accounts by the tests on the loopback mail servers, which note each
method they ran in the folder given (one file per test process). Methods still waiting for
such a test are listed in the pending file, one name a line, and only methods not built yet
(the document marks them) may stand there; the check names those that are driven by now, so
the list can shrink.

Usage: coverage_check.py AVELIN_OPENRPC COVERAGE_DIR PENDING_FILE
Exits 77 (skipped) when no test process noted anything (the mail servers could not run)."""
import json
import pathlib
import subprocess
import sys


def main():
    openrpc, folder, pending_file = sys.argv[1:4]
    doc = json.loads(subprocess.run([openrpc], check=True, capture_output=True, text=True).stdout)
    methods = [m["name"] for m in doc["methods"]]
    unbuilt = {m["name"] for m in doc["methods"] if m.get("description") == "Not implemented yet."}
    notes = list(pathlib.Path(folder).glob("*.txt")) if pathlib.Path(folder).is_dir() else []
    if not notes:
        print("no test on the mail servers noted a method; skipped")
        return 77
    driven = set()
    for f in notes:
        driven.update(line.strip() for line in f.read_text().splitlines() if line.strip())
    pending = set()
    for line in pathlib.Path(pending_file).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            pending.add(line)
    unknown = sorted((pending | driven) - set(methods))
    missing = [m for m in methods if m not in driven and m not in pending]
    done = sorted(pending & driven)
    built = sorted((pending & set(methods)) - unbuilt)
    print(f"{len(driven & set(methods))} of {len(methods)} methods driven on real accounts")
    if done:
        print("driven now, to be taken off the pending list: " + " ".join(done))
    if unknown:
        print("names that are no method: " + " ".join(unknown))
    if built:
        print("built, so to be driven rather than pending: " + " ".join(built))
    if missing:
        print("not driven on real accounts: " + " ".join(missing))
    return 1 if missing or unknown or built else 0


if __name__ == "__main__":
    sys.exit(main())
