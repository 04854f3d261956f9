#!/usr/bin/python3
"""An independent vCard reader and writer for the interop test (Debian's python3-vobject).

read FILE      prints one line per property of each card: "<card> <name> <hex of the value>"
write HEX...   prints a vCard 3.0 with FN, EMAIL, NOTE from the hex-encoded arguments and
               a PHOTO of the given bytes, as vobject writes it (escaped and folded)
"""
import sys

import vobject


def main():
    if sys.argv[1] == "read":
        with open(sys.argv[2], encoding="utf-8", newline="") as f:
            text = f.read()
        for i, card in enumerate(vobject.readComponents(text)):
            for name in ("email", "fn", "key", "photo", "note", "rev"):
                if hasattr(card, name):
                    value = getattr(card, name).value
                    print(i, name, value.encode("utf-8").hex())
    else:
        fn, email, note = (bytes.fromhex(a).decode("utf-8") for a in sys.argv[2:5])
        photo = bytes.fromhex(sys.argv[5])
        card = vobject.vCard()
        card.add("fn").value = fn
        card.add("n").value = vobject.vcard.Name(family=fn)
        card.add("email").value = email
        card.email.type_param = "INTERNET"
        card.add("note").value = note
        p = card.add("photo")
        p.value = photo
        p.encoding_param = "b"
        p.type_param = "JPEG"
        sys.stdout.write(card.serialize())


main()
