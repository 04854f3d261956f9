#!/usr/bin/env python3
"""The engine beside GnuPG 2.2 and OpenPGP.js 6 on the same work in one run.

Encrypt-and-sign (to two keys, ZLIB) and decrypt-and-verify of 4 KiB and 16 MiB messages:
  - in one process, against OpenPGP.js (pgp-tool --repeat and js_bench.mjs time their own
    loops, keys read once);
  - one process per message, as from the command line, against GnuPG (pgp-tool --stream and
    gpg by turns, the fastest wall time of each side in a round).
Every peer works on the same keys and files; decryption reads the engine's message. Each
round measures every pair; the ratios (engine time / peer time, below 1 is faster) are
reported as min, median and max over the rounds. Then the peak memory (maximum resident
set) of streamed encryption and decryption of a 100 MiB file, beside GnuPG's.

Usage: bench/pgp/compare.py [--build build] [--rounds 5] [--count 200]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OPENPGP = os.path.join(ROOT, "libs/pgp/tests/interop/node_modules/openpgp/dist/node/openpgp.mjs")
JS_BENCH = os.path.join(ROOT, "bench/pgp/js_bench.mjs")


def run(cmd, **kw):
    """Runs a command; returns (wall seconds, stdout, stderr)."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    out, err = p.communicate()
    wall = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{err.decode()}")
    return wall, out.decode(), err.decode()


def peak(cmd):
    """Peak resident set of one process, in MiB."""
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_RDWR)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execvp(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return usage.ru_maxrss / 1024


def tool_ms(err):
    for line in err.splitlines():
        if line.startswith("ms="):
            return float(line[3:])
    sys.exit("no timing in: " + err)


def payload(path, size):
    line = b"Some e-mail text. "
    with open(path, "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--count", type=int, default=200, help="4 KiB messages in one process")
    args = ap.parse_args()
    tool = os.path.join(args.build, "libs/pgp/pgp-tool")
    if not os.path.exists(OPENPGP):
        sys.exit("OpenPGP.js missing: run npm ci in libs/pgp/tests/interop")
    if not os.path.exists(tool):
        sys.exit(f"{tool} missing: build the pgp-tool target")
    tmp = tempfile.mkdtemp(prefix="avpgp-bench-")
    home = os.path.join(tmp, "gnupg")
    os.mkdir(home, 0o700)
    f = lambda name: os.path.join(tmp, name)
    gpg = ["gpg", "--homedir", home, "--batch", "--yes", "--no-tty", "--pinentry-mode", "loopback",
           "--passphrase", "", "--trust-model", "always"]
    try:
        fpr = {}
        for who in ("a", "b"):
            _, out, _ = run([tool, "generate", f"<{who}@bench.test>", f(who + ".sec"), f(who + ".pub")])
            fpr[who] = out.strip()
            run(gpg + ["--import", f(who + ".sec")])
        payload(f("small"), 4096)
        payload(f("big"), 16 << 20)
        payload(f("huge"), 100 << 20)
        enc_args = ["encrypt", "--compress", "--sign", f("a.sec")]
        to = [f("a.pub"), f("b.pub")]
        dec_args = ["decrypt", "--key", f("b.sec"), "--verify", f("a.pub")]
        g_enc = lambda i, o: gpg + ["-u", fpr["a"], "-r", fpr["a"], "-r", fpr["b"], "-z", "6",
                                    "--compress-algo", "zlib", "-se", "-o", o, i]
        g_dec = lambda i, o: gpg + ["-d", "-o", o, i]
        # The engine's messages, which every peer decrypts.
        for name in ("small", "big", "huge"):
            run([tool] + enc_args + ["--stream", f(name), f(name + ".pgp")] + to)
        run(g_dec(f("small.pgp"), f("warm")))  # starts the agent

        ratios = {}
        def note(key, ours, theirs):
            ratios.setdefault(key, []).append(ours / theirs)

        per_process = max(args.count // 10, 5)
        for r in range(args.rounds):
            # In one process, beside OpenPGP.js.
            for name, n in (("small", args.count), ("big", 2)):
                _, _, err = run([tool] + enc_args + ["--repeat", str(n), f(name), f("o.asc")] + to)
                ours = tool_ms(err)
                _, out, _ = run(["node", JS_BENCH, OPENPGP, "encrypt", str(n), f(name), f("o.js"),
                                 f("a.sec")] + to)
                note(("OpenPGP.js", "encrypt+sign", name), ours, float(out))
                _, _, err = run([tool] + dec_args + ["--repeat", str(n), f(name + ".pgp"), f("o")])
                ours = tool_ms(err)
                _, out, _ = run(["node", JS_BENCH, OPENPGP, "decrypt", str(n), f(name + ".pgp"),
                                 f("o.js"), f("b.sec"), f("a.pub")])
                note(("OpenPGP.js", "decrypt+verify", name), ours, float(out))
            # One process per message, beside GnuPG: the two run by turns and each side's
            # fastest run counts, so that load from elsewhere on the machine weighs less.
            for name, n in (("small", per_process), ("big", 3)):
                for op, ours_cmd, their_cmd in (
                        ("encrypt+sign", [tool] + enc_args + ["--stream", f(name), f("o.pgp")] + to,
                         g_enc(f(name), f("o.gpg"))),
                        ("decrypt+verify", [tool] + dec_args + ["--stream", f(name + ".pgp"), f("o")],
                         g_dec(f(name + ".pgp"), f("o.gpg")))):
                    ours, theirs = [], []
                    for _ in range(n):
                        ours.append(run(ours_cmd)[0])
                        theirs.append(run(their_cmd)[0])
                    note(("GnuPG", op, name), min(ours), min(theirs))
            print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)

        sizes = {"small": "4 KiB", "big": "16 MiB"}
        print(f"engine time / peer time over {args.rounds} rounds (below 1: the engine is faster)")
        print(f"{'peer':<11} {'operation':<15} {'size':<7} {'min':>6} {'median':>7} {'max':>6}")
        for (peer, op, name), v in sorted(ratios.items()):
            print(f"{peer:<11} {op:<15} {sizes[name]:<7} {min(v):6.2f} {statistics.median(v):7.2f} "
                  f"{max(v):6.2f}")

        print("\npeak memory (maximum resident set), 100 MiB plaintext")
        mem = {
            "engine encrypt+sign": peak([tool] + enc_args + ["--stream", f("huge"), f("o.pgp")] + to),
            "GnuPG encrypt+sign": peak(g_enc(f("huge"), f("o.gpg"))),
            "engine decrypt+verify": peak([tool] + dec_args + ["--stream", f("huge.pgp"), f("o")]),
            "GnuPG decrypt+verify": peak(g_dec(f("huge.pgp"), f("o.gpg"))),
        }
        for k, v in mem.items():
            print(f"{k:<22} {v:7.1f} MiB")
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
