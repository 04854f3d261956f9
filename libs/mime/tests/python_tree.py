#!/usr/bin/env python3
"""Prints the MIME structure of a mail as Python's email package reads it.

One line per part: depth, content type, filename, and for leaves the decoded bytes and
(for text parts) the decoded text, both in hex. Then the named headers of the top level:
text headers decoded, address headers as (name, address) pairs with groups flattened.
"""
import email
import email.policy
import sys


def walk(part, depth, out):
    ctype = part.get_content_type()
    fname = part.get_filename() or "-"
    line = f"{depth} {ctype} {fname}"
    if part.is_multipart():
        out.append(line)
        for child in part.iter_parts():
            walk(child, depth + 1, out)
        return
    data = part.get_payload(decode=True) or b""
    line += " " + (data.hex() or "-")
    if part.get_content_maintype() == "text":
        charset = part.get_content_charset() or "us-ascii"
        line += " " + (data.decode(charset, "replace").encode("utf-8").hex() or "-")
    out.append(line)


def main():
    path, text_headers, address_headers = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    out = []
    walk(msg, 0, out)
    for name in filter(None, text_headers.split(",")):
        value = msg[name]
        out.append(f"H {name} {str(value).encode('utf-8').hex() or '-'}")
    for name in filter(None, address_headers.split(",")):
        for addr in msg[name].addresses:
            out.append(f"A {name} {addr.display_name.encode('utf-8').hex() or '-'} "
                       f"{addr.addr_spec.encode('utf-8').hex() or '-'}")
    if msg.defects:
        out.append("defects " + " ".join(type(d).__name__ for d in msg.defects))
    print("\n".join(out))


main()
