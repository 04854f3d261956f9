#!/usr/bin/env python3
"""The bare peer of the sync latency benchmark: Python's own IMAP client appends a mail as
it is, the least work an uploading device does.

The first line on standard input is a JSON object with "host", "port", "login", "password"
and "folder"; the peer logs in, selects the folder and answers "ready". Then each line is the path of a mail
file, which it appends to the folder with the flag \\Seen, answering "ok" (or the error);
end of input stops.
"""
import imaplib
import json
import sys


def main():
    cfg = json.loads(sys.stdin.readline())
    conn = imaplib.IMAP4(cfg["host"], cfg["port"])
    conn.login(cfg["login"], cfg["password"])
    # The device's own session has the folder selected when it uploads; so has this one.
    conn.select(cfg["folder"])
    print("ready", flush=True)
    for line in sys.stdin:
        path = line.rstrip("\n")
        if not path:
            break
        with open(path, "rb") as f:
            mail = f.read()
        typ, data = conn.append(cfg["folder"], "(\\Seen)", None, mail)
        print("ok" if typ == "OK" else "failed %r" % data, flush=True)
    conn.logout()


if __name__ == "__main__":
    main()
