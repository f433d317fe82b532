#!/usr/bin/env python3
"""Independent reader of TEA message blobs, for the tests.

Usage:
  btea.py blob K1 K2 K3 K4 BLOBFILE OUTFILE
      Base64-decodes the blob, checks "<n>|" and n cipher bytes, deciphers
      them with Block TEA (first published form) as little-endian words,
      checks "VORN:", inflates the zlib stream after it with Python's zlib,
      checks that only 1 to 4 zero bytes follow it, and writes the text.
  btea.py encipher K1 K2 K3 K4 W0 W1 ...
      Prints the enciphered words (decimal, one line).
"""
import base64
import struct
import sys
import zlib

DELTA = 0x9E3779B9
M = 0xFFFFFFFF


def encipher(v, k):
    n = len(v)
    z = v[n - 1]
    s = 0
    for _ in range(6 + 52 // n):
        s = (s + DELTA) & M
        e = (s >> 2) & 3
        for p in range(n):
            mx = ((((z >> 5) ^ (z << 4)) & M) + z) & M
            v[p] = (v[p] + (mx ^ ((k[(p & 3) ^ e] + s) & M))) & M
            z = v[p]
    return v


def decipher(v, k):
    n = len(v)
    rounds = 6 + 52 // n
    s = (rounds * DELTA) & M
    while s != 0:
        e = (s >> 2) & 3
        for p in range(n - 1, 0, -1):
            z = v[p - 1]
            mx = ((((z >> 5) ^ (z << 4)) & M) + z) & M
            v[p] = (v[p] - (mx ^ ((k[(p & 3) ^ e] + s) & M))) & M
        z = v[n - 1]
        mx = ((((z >> 5) ^ (z << 4)) & M) + z) & M
        v[0] = (v[0] - (mx ^ ((k[e] + s) & M))) & M
        s = (s - DELTA) & M
    return v


def fail(msg):
    sys.stderr.write(msg + "\n")
    sys.exit(1)


def read_blob(key, blob_text):
    framed = base64.b64decode(blob_text.strip(), validate=True)
    bar = framed.index(b"|")
    n = int(framed[:bar].decode("ascii"))
    cipher = framed[bar + 1:]
    if len(cipher) != n:
        fail("length prefix %d, cipher bytes %d" % (n, len(cipher)))
    if n % 4:
        fail("cipher length not a multiple of 4")
    words = list(struct.unpack("<%dI" % (n // 4), cipher))
    plain = struct.pack("<%dI" % (n // 4), *decipher(words, key))
    if not plain.startswith(b"VORN:"):
        fail("no VORN: prefix")
    d = zlib.decompressobj()
    text = d.decompress(plain[5:])
    if not d.eof:
        fail("zlib stream does not end")
    pad = d.unused_data
    if not (1 <= len(pad) <= 4) or pad != b"\0" * len(pad):
        fail("padding is %r" % pad)
    if (len(plain) % 4) != 0:
        fail("plain block not whole words")
    return text


def main():
    mode = sys.argv[1]
    key = [int(x) & M for x in sys.argv[2:6]]
    if mode == "blob":
        with open(sys.argv[6], "rb") as f:
            blob = f.read().decode("ascii")
        with open(sys.argv[7], "wb") as f:
            f.write(read_blob(key, blob))
    elif mode == "encipher":
        words = [int(x) & M for x in sys.argv[6:]]
        print(" ".join(str(w) for w in encipher(words, key)))
    else:
        fail("unknown mode")


if __name__ == "__main__":
    main()
