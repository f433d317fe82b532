#!/usr/bin/env python3
"""Writes cases.txt, the URL coding fixture: one case per line, three fields
in hexadecimal separated by tabs: the input bytes, what Python's
urllib.parse makes of them as a form value (unquote_plus, as bytes), and the
percent-encoding of the input in which only A-Z, a-z and 0-9 stay as they are
(quote_from_bytes with no safe characters, its few unreserved marks escaped
too). Deterministic: run it again to get the same file."""
import random
import urllib.parse

rng = random.Random(4242)
fragments = [b"+", b"%", b"%2", b"%41", b"%2B", b"%2b", b"%e9", b"%FF", b"%zz", b"%4g",
          b"%g4", b" ", b"a", b"Z", b"9", b"-", b".", b"_", b"~", b"&", b"=",
          b"\xe9", b"\xff", b"\x01", b"%%", b"%%41", b"%C3%A9", b"100%", b"50% off"]

def encode(data):
    out = urllib.parse.quote_from_bytes(data, safe="")
    for mark in "-._~":
        out = out.replace(mark, "%%%02X" % ord(mark))
    return out.encode()

cases = [b"", b"a+b%41", b"%", b"%4", b"a-b.c", b"AT&T=1+2"]
for _ in range(400):
    n = rng.randint(1, 12)
    text = b"".join(rng.choice(fragments) for _ in range(n))
    if rng.random() < 0.3:
        text += bytes(rng.randint(1, 255) for _ in range(rng.randint(1, 6)))
    cases.append(text)

with open(__file__.rsplit("/", 1)[0] + "/cases.txt", "w") as f:
    for text in cases:
        decoded = urllib.parse.unquote_to_bytes(text.replace(b"+", b" "))
        f.write("%s\t%s\t%s\n" % (text.hex(), decoded.hex(), encode(text).hex()))
