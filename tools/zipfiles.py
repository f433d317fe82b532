#!/usr/bin/python3
"""Writes a zip archive (deflate) holding the given files under their base
names, in name order, with a fixed time stamp so that the same files always
give the same archive bytes.

    zipfiles.py OUT.zip FILE...
"""

import os
import sys
import zipfile


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: zipfiles.py OUT.zip FILE...")
    out = sys.argv[1]
    files = sorted(sys.argv[2:], key=os.path.basename)
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for path in files:
            info = zipfile.ZipInfo(os.path.basename(path), date_time=(2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
