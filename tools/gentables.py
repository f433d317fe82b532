#!/usr/bin/python3
"""Generates the character conversion tables ("TB_<name>.txt") that the
conversion library loads, from sources present on a Debian machine:

  * Python's codecs for every single-byte and double-byte code page,
  * Python's unicodedata for the character names in "TB_iso8859.txt" and in
    the entity list,
  * ICU's uconv (package icu-devtools) for the traditional/simplified Chinese
    transliteration behind the Chinese overlay and maps.

Run it from anywhere with /usr/bin/python3; it writes into foundation/tables/
(or the directory given as its only argument). The output is deterministic:
running it twice gives the same bytes. The files are committed; the build zips
them into "langfiles.zip", which the program carries.

Rules this generator settles (the table formats leave them open):

Single-byte tables ("0xBB-0xUUUU", 256 lines, one per byte in byte order)
  * A byte the code page assigns maps to its character.
  * An unassigned byte in 0x80-0x9F maps to the C1 control of the same value
    (U+0080-U+009F), as the built-in Windows-1252 table does for 0x81, 0x8D,
    0x8F, 0x90 and 0x9D. This keeps such bytes lossless in both directions.
  * Any other unassigned byte gets a line without '-' ("0xaa unassigned"):
    the loader skips it, so the byte has no character (a conversion drops it)
    and no code point converts to it.
  * Byte 0 maps to U+0000; a reverse cell for U+0000 therefore reads as "not
    representable", so NUL code units are dropped on the way to 8-bit text.
  * Thai (TIS-620) uses the Windows code page 874, a superset of TIS-620.
  * "TB_ascii_ucs2.txt" is exactly the text the loader writes when the file is
    missing (no line end after the last line); "TB_westerneuropean_ucs2.txt"
    holds the same mapping with a line end after every line.

ISO-8859 sections of "TB_iso8859.txt"
  * For each Windows code page with an ISO twin, one section headed by the
    Windows encoding's internal name. A line "WW:II = U+CCCC : NAME" is
    written for every ISO byte II (0x80-0xFF) whose character differs from the
    Windows table's character at the same byte; WW is the Windows byte that
    holds the same character, or XX when the Windows page lacks it.
  * An ISO byte without a character is written with U+0000 (the loader then
    clears that byte instead of giving it a character).
  * Controls have no Unicode name; their name field reads "<control>".
  * Comment lines at the top never contain a section name, because a section
    begins at the first line that contains its name.

Double-byte tables (65536 lines, one per byte pair, the pair written as a
little-endian number: first byte in the low 8 bits)
  * Shift_JIS from cp932, GB2312 from cp936 (lead bytes 0xA1-0xFE only: the
    lead bytes the converter recognises for GB2312), Big5 from cp950 (lead
    0xA1-0xFE, trail 0x40-0x7E and 0xA1-0xFE), KS_C_5601-1987 from cp949
    (the unified Hangul code, lead 0x81-0xFE).
  * A single byte b that the code page assigns is the pair (b, 0): the
    converter looks a byte that is not a lead byte up as that pair.
  * Shift_JIS: every unassigned pair maps to U+30FB (KATAKANA MIDDLE DOT); the
    loader never lets those lines write the reverse table and maps U+30FB back
    to 81 45 itself.
  * The other double-byte tables write an unassigned pair as a line without
    '-' ("0x4181"), so it has no character: the converter drops it.
  * Where several pairs decode to one character, the pair the code page's own
    encoder gives is written after the others, so that it wins the reverse
    table (the last line read wins). Lines are therefore grouped: first the
    pairs that do not round-trip, then every other pair in numeric order.

Chinese overlay and maps (transliterations of ICU's Traditional-Simplified
and Simplified-Traditional transforms, single characters only)
  * "TB_ucs2chtrad_ucs2chsimp.txt": 65536 lines "0xTTTT-0xSSSS", one per code
    unit; a code unit without a simplified form maps to itself (the converter
    turns a code unit without an entry into 0), surrogates included, U+0000
    to U+0000.
  * "TB_ucs2chsimp_ucs2chtrad.txt": lines "ssss tttt" (hexadecimal, no
    prefix), only for simplified characters that have no Big5 code of their
    own while their traditional form has one. No comments: every line must
    give two numbers.
  * "TB_chtraditional_chsimplified.txt": 14758 numbers (Big5 pair to UCS-2,
    index (lead - 0xA1) * 157 + trail - (trail < 0xA1 ? 0x40 : 0x62)), then
    65536 numbers (UCS-2 to the GB2312 code of the character, or of its
    simplified form when the character itself has none; lead byte in the high
    half; 0 when neither has one). One number per line.

Entity list ("TB_unicode_entities.txt", lines "&#NNN; // NAME")
  * Every code point from U+0100 to U+FFFD that Windows-1252 cannot represent,
    without surrogates, noncharacters (U+FDD0-U+FDEF) and U+FEFF (a byte-order
    mark at the start of UTF-8 text is dropped, not written as a reference).
    Converting to ASCII
    writes these as numeric references instead of dropping them; converting
    from an 8-bit code page decodes references to them. Code points below
    U+0100 are never listed: they are (or, as C1 controls, stand for) bytes of
    Windows-1252, and a reference to them stays text.
"""

import codecs
import os
import subprocess
import sys
import unicodedata

SINGLE_BYTE = [
    # file stem, Python codec
    ("greek", "cp1253"),
    ("hebrew", "cp1255"),
    ("arabic", "cp1256"),
    ("cyrillic", "cp1251"),
    ("cyrillickoi8", "koi8_r"),
    ("thai", "cp874"),
    ("easterneuropean", "cp1250"),
    ("turkish", "cp1254"),
    ("cyrillicdos", "cp866"),
    ("vietnamese", "cp1258"),
    ("northerneuropean", "cp1257"),
    ("ascii_ibm", "cp850"),
    ("westerneuropean", "cp1252"),
    ("latin3", "iso8859_3"),
    ("latin5", "iso8859_9"),
    ("latin6", "iso8859_10"),
    ("latin7", "iso8859_13"),
    ("latin9", "iso8859_15"),
]

ISO_SECTIONS = [
    # section name (Windows internal name), Windows codec, ISO codec
    ("GREEK", "cp1253", "iso8859_7"),
    ("HEBREW", "cp1255", "iso8859_8"),
    ("ARABIC", "cp1256", "iso8859_6"),
    ("CYRILLIC", "cp1251", "iso8859_5"),
    ("EASTERNEUROPEAN", "cp1250", "iso8859_2"),
    ("NORTHERNEUROPEAN", "cp1257", "iso8859_4"),
]

GB_LEADS = range(0xA1, 0xFF)
BIG5_LEADS = range(0xA1, 0xFF)
BIG5_TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
KOREAN_LEADS = range(0x81, 0xFF)
SJIS_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))

SJIS_UNASSIGNED = 0x30FB


def decode_byte(codec, b):
    """Character of byte b in a single-byte code page, or None."""
    try:
        s = bytes([b]).decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def single_byte_map(codec):
    """byte -> code point for all 256 bytes, None where unassigned (after the
    C1 rule)."""
    out = []
    for b in range(256):
        u = decode_byte(codec, b)
        if u is None and 0x80 <= b <= 0x9F:
            u = b
        out.append(u)
    return out


def single_byte_lines(mapping):
    lines = []
    for b, u in enumerate(mapping):
        if u is None:
            lines.append("0x%x unassigned" % b)
        else:
            lines.append("0x%x-0x%x" % (b, u))
    return lines


def write_text(path, lines, final_newline=True):
    data = "\n".join(lines)
    if final_newline:
        data += "\n"
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(data)


def char_name(u):
    if u < 0x20 or 0x7F <= u <= 0x9F:
        return "<control>"
    return unicodedata.name(chr(u), "<unnamed>")


def iso_section(name, win_codec, iso_codec):
    win = single_byte_map(win_codec)
    iso = [decode_byte(iso_codec, b) for b in range(256)]
    win_index = {}
    for b, u in enumerate(win):
        if u is not None and u not in win_index:
            win_index[u] = b
    lines = ["[%s] %s / %s" % (name, codecs.lookup(win_codec).name,
                               codecs.lookup(iso_codec).name)]
    for b in range(0x80, 0x100):
        u = iso[b]
        if u == win[b]:
            continue
        if u is None:
            lines.append("XX:%02X = U+0000 : <unassigned>" % b)
            continue
        w = win_index.get(u)
        first = "%02X" % w if w is not None else "XX"
        lines.append("%s:%02X = U+%04X : %s" % (first, b, u, char_name(u)))
    lines.append("")
    return lines


def write_iso8859(path):
    lines = [
        "// ISO-8859 code pages as changes to their Windows twins.",
        "// Each section starts with the internal name of the Windows code page;",
        "// a line WW:II = U+CCCC : name gives the character of ISO byte II (WW is",
        "// the Windows byte of the same character, XX when there is none).",
        "// U+0000 marks an ISO byte that has no character.",
        "// Generated by tools/gentables.py.",
        "",
    ]
    for name, win_codec, iso_codec in ISO_SECTIONS:
        lines += iso_section(name, win_codec, iso_codec)
    write_text(path, lines)


def decode_pair(codec, lead, trail):
    try:
        s = bytes([lead, trail]).decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def encode_char(codec, u):
    try:
        return chr(u).encode(codec)
    except UnicodeEncodeError:
        return None


def double_byte_map(codec, leads, trails=range(0x01, 0x100)):
    """pair number -> code point for the assigned pairs."""
    m = {}
    for b in range(0x100):
        if b in leads:
            continue
        u = decode_byte(codec, b)
        if u is not None:
            m[b] = u
    for lead in leads:
        for trail in trails:
            u = decode_pair(codec, lead, trail)
            if u is not None:
                m[lead | trail << 8] = u
    return m


def double_byte_lines(codec, mapping, unassigned):
    def canonical(pair, u):
        enc = encode_char(codec, u)
        if enc is None:
            return False
        if len(enc) == 1:
            return pair == enc[0]
        return pair == (enc[0] | enc[1] << 8)

    first, rest = [], []
    for pair in range(0x10000):
        u = mapping.get(pair)
        if u is None:
            if unassigned is None:
                rest.append("0x%x" % pair)
            else:
                rest.append("0x%x-0x%x" % (pair, unassigned))
        elif canonical(pair, u):
            rest.append("0x%x-0x%x" % (pair, u))
        else:
            first.append("0x%x-0x%x" % (pair, u))
    return first + rest


def uconv_map(transform, code_points):
    """Single-character results of an ICU transform, one character per line."""
    chars = [chr(u) for u in code_points]
    text = "\n".join(chars) + "\n"
    out = subprocess.run(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", transform],
                         input=text.encode("utf-8"), stdout=subprocess.PIPE,
                         check=True).stdout.decode("utf-8")
    results = out.split("\n")
    if len(results) < len(chars):
        raise SystemExit("uconv returned %d lines for %d" % (len(results), len(chars)))
    m = {}
    for u, r in zip(code_points, results):
        if len(r) == 1 and ord(r) != u and ord(r) < 0x10000:
            m[u] = ord(r)
    return m


def cjk_candidates():
    """Code points that the Chinese transforms may change: the BMP without
    controls, surrogates, private use and noncharacters."""
    out = []
    for u in range(0x80, 0x10000):
        if 0xD800 <= u <= 0xF8FF or 0xFDD0 <= u <= 0xFDEF or u >= 0xFFFE:
            continue
        if unicodedata.category(chr(u)) in ("Cc", "Cn", "Zl", "Zp"):
            continue
        out.append(u)
    return out


def encodable(codec, u):
    enc = encode_char(codec, u)
    return enc is not None and len(enc) == 2


def gb_code(u):
    enc = encode_char("gb2312", u)
    if enc is None or len(enc) != 2:
        return 0
    return enc[0] << 8 | enc[1]


def write_chinese(outdir):
    candidates = cjk_candidates()
    t2s = uconv_map("Traditional-Simplified", candidates)
    s2t = uconv_map("Simplified-Traditional", candidates)

    lines = []
    for u in range(0x10000):
        lines.append("0x%x-0x%x" % (u, t2s.get(u, u)))
    write_text(os.path.join(outdir, "TB_ucs2chtrad_ucs2chsimp.txt"), lines)

    lines = []
    for s in sorted(s2t):
        t = s2t[s]
        if not encodable("cp950", s) and encodable("cp950", t):
            lines.append("%x %x" % (s, t))
    write_text(os.path.join(outdir, "TB_ucs2chsimp_ucs2chtrad.txt"), lines)

    numbers = []
    for lead in range(0xA1, 0xFF):
        for trail in BIG5_TRAILS:
            u = decode_pair("cp950", lead, trail)
            numbers.append(u or 0)
    assert len(numbers) == 14758
    for u in range(0x10000):
        code = gb_code(u) if u >= 0x80 else 0
        if code == 0 and u in t2s:
            code = gb_code(t2s[u])
        numbers.append(code)
    write_text(os.path.join(outdir, "TB_chtraditional_chsimplified.txt"),
               ["0x%x" % n if n else "0" for n in numbers])


def write_entities(path):
    cp1252 = set(u for u in single_byte_map("cp1252") if u is not None)
    lines = []
    for u in range(0x100, 0xFFFE):
        if 0xD800 <= u <= 0xDFFF or 0xFDD0 <= u <= 0xFDEF or u == 0xFEFF or u in cp1252:
            continue
        name = unicodedata.name(chr(u), "")
        lines.append("&#%d; // %s" % (u, name) if name else "&#%d;" % u)
    write_text(path, lines)


def ascii_lines():
    return single_byte_lines(single_byte_map("cp1252"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "foundation", "tables")
    os.makedirs(outdir, exist_ok=True)

    write_text(os.path.join(outdir, "TB_ascii_ucs2.txt"), ascii_lines(), final_newline=False)
    for stem, codec in SINGLE_BYTE:
        write_text(os.path.join(outdir, "TB_%s_ucs2.txt" % stem),
                   single_byte_lines(single_byte_map(codec)))
    write_iso8859(os.path.join(outdir, "TB_iso8859.txt"))

    write_text(os.path.join(outdir, "TB_shiftjis_ucs2.txt"),
               double_byte_lines("cp932", double_byte_map("cp932", SJIS_LEADS), SJIS_UNASSIGNED))
    write_text(os.path.join(outdir, "TB_chsimplified_ucs2.txt"),
               double_byte_lines("cp936", double_byte_map("cp936", GB_LEADS), None))
    write_text(os.path.join(outdir, "TB_chtraditional_ucs2.txt"),
               double_byte_lines("cp950", double_byte_map("cp950", BIG5_LEADS, BIG5_TRAILS), None))
    write_text(os.path.join(outdir, "TB_korean_ucs2.txt"),
               double_byte_lines("cp949", double_byte_map("cp949", KOREAN_LEADS), None))

    write_chinese(outdir)
    write_entities(os.path.join(outdir, "TB_unicode_entities.txt"))


if __name__ == "__main__":
    main()
