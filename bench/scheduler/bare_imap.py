#!/usr/bin/env python3
"""The bare peers of the scheduler benchmark: Python's own IMAP and SMTP clients doing the
least work the core's loops do, on the same loopback servers and in the same run.

The first line on standard input is a JSON object with "mode" and its settings; then each
line "go" runs one round and answers one line on standard output, and end of input stops.

mode "logins" (host, port, users: [[login, password], ...]): every user logs in at once,
selects INBOX and enters IDLE; the answer is the seconds until the last one is idling.
mode "latency" (host, imap_port, smtp_port, sender and receiver: [login, password],
sender_addr, receiver_addr): the receiver waits in IDLE; each round sends one mail over
SMTP and answers "<ms until EXISTS> <ms until its body is fetched>".
"""
import imaplib
import json
import smtplib
import sys
import threading
import time


def enter_idle(conn):
    tag = conn._new_tag()
    conn.send(tag + b" IDLE\r\n")
    while True:
        line = conn.readline()
        if not line:
            raise EOFError("connection closed before IDLE")
        if line.startswith(b"+"):
            return tag
        if line.startswith(tag):
            raise RuntimeError("IDLE refused: %r" % line)


def leave_idle(conn, tag):
    """Ends IDLE; returns the highest EXISTS count seen meanwhile (or None)."""
    conn.send(b"DONE\r\n")
    exists = None
    while True:
        line = conn.readline()
        if not line:
            raise EOFError("connection closed in IDLE")
        exists = parse_exists(line) or exists
        if line.startswith(tag):
            return exists


def parse_exists(line):
    parts = line.split()
    if len(parts) == 3 and parts[0] == b"*" and parts[2].upper() == b"EXISTS":
        return int(parts[1])
    return None


def login_to_idle(host, port, login, password):
    conn = imaplib.IMAP4(host, port)
    conn.login(login, password)
    conn.select("INBOX")
    return conn, enter_idle(conn)


def logins_round(cfg):
    users = cfg["users"]
    results = [None] * len(users)
    errors = []
    start = threading.Barrier(len(users) + 1)

    def run(i, login, password):
        start.wait()
        try:
            results[i] = login_to_idle(cfg["host"], cfg["port"], login, password)
        except Exception as e:  # reported as the round's failure
            errors.append(repr(e))

    threads = [threading.Thread(target=run, args=(i, u[0], u[1])) for i, u in enumerate(users)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.monotonic()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    for r in results:
        if r:
            conn, tag = r
            leave_idle(conn, tag)
            conn.logout()
    if errors:
        raise RuntimeError(errors[0])
    return "%.6f" % elapsed


class Latency:
    def __init__(self, cfg):
        self.cfg = cfg
        self.smtp = smtplib.SMTP(cfg["host"], cfg["smtp_port"])
        self.smtp.login(*cfg["sender"])
        self.imap, self.tag = login_to_idle(cfg["host"], cfg["imap_port"], *cfg["receiver"])
        # The count at selection; EXISTS in IDLE reports the new total.
        self.exists = int(self.imap.untagged_responses.get("EXISTS", [b"0"])[-1])
        self.n = 0

    def round(self):
        self.n += 1
        mail = (
            "From: %s\r\nTo: %s\r\nSubject: latency\r\nMessage-ID: <bare%d.%f@example.test>\r\n"
            "\r\nlatency %d\r\n" % (self.cfg["sender_addr"], self.cfg["receiver_addr"], self.n,
                                    time.time(), self.n))
        t0 = time.monotonic()
        self.smtp.sendmail(self.cfg["sender_addr"], [self.cfg["receiver_addr"]], mail)
        while True:
            line = self.imap.readline()
            if not line:
                raise EOFError("connection closed in IDLE")
            count = parse_exists(line)
            if count and count > self.exists:
                break
        t_exists = time.monotonic()
        leave_idle(self.imap, self.tag)
        typ, data = self.imap.fetch(str(count), "(BODY.PEEK[])")
        if typ != "OK" or not data or not isinstance(data[0], tuple):
            raise RuntimeError("fetch of message %d failed" % count)
        t_fetched = time.monotonic()
        self.exists = count
        self.tag = enter_idle(self.imap)
        return "%.3f %.3f" % ((t_exists - t0) * 1000, (t_fetched - t0) * 1000)


def main():
    cfg = json.loads(sys.stdin.readline())
    if cfg["mode"] == "logins":
        run = lambda: logins_round(cfg)
    elif cfg["mode"] == "latency":
        run = Latency(cfg).round
    else:
        raise SystemExit("unknown mode " + cfg["mode"])
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        print(run(), flush=True)


if __name__ == "__main__":
    main()
