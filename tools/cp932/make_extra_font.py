#!/usr/bin/env python3
"""Build data/fonts/cp932ext16.bdf: 16x16 glyphs for the CP932 double-byte codes
that are not JIS X 0208 characters (845 codes):

  0x8740-0x879C  NEC special characters (row 13)
  0xED40-0xEEFC  NEC-selected IBM extensions
  0xFA40-0xFC4B  IBM extensions

Each code's glyph is taken from the first source that has it:

  0. Shinonome shnmk16, when the character's Unicode value is also the Unicode
     value of a JIS X 0208 code of CP932 (so a duplicate looks the same as
     its JIS X 0208 twin);
  1. jiskan16-2004-1 / jiskan16-2000-2 (JIS X 0213 planes 1 / 2), through
     the character's JIS X 0213 code (data/unicode_to_jisx0213.txt);
  2. efont b16 (16-pixel-wide glyphs only), then efont f16;
  3. jksp16 (JIS X 0212), through the character's JIS X 0212 code as given
     by Python's euc_jp codec;
  4. GNU Unifont (16-pixel-wide glyphs only).

Inputs: data/cp932_to_unicode.txt and data/unicode_to_jisx0213.txt (made by
tools/cp932/make_tables.py) and the PCF fonts of the Debian packages
xfonts-shinonome, xfonts-jisx0213, xfonts-efont-unicode, xfonts-intl-japanese
and xfonts-unifont,
converted with pcf2bdf (Debian package pcf2bdf) into a temporary directory.

The output is deterministic. A summary (glyphs per source, codes without a
glyph, glyphs refused because they do not fit the cell) goes to stdout.

Usage: python3 tools/cp932/make_extra_font.py [--root DIR] [--fontdir DIR]
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_FONTDIR = "/usr/share/fonts/X11/misc"

CELL = 16           # cell width and height
BASELINE_ROW = 14   # cell row just below the baseline (baseline is 2 px above the bottom)

EXTRA_RANGES = [(0x8740, 0x879C), (0xED40, 0xEEFC), (0xFA40, 0xFC4B)]
EXPECTED_EXTRA = 845

# Source fonts: key -> (PCF file name, Debian package, description).
FONTS = {
    "shnmk16": ("shnmk16.pcf.gz", "xfonts-shinonome", "Shinonome Gothic 16 (JIS X 0208)"),
    "jiskan16-2004-1": ("jiskan16-2004-1.pcf.gz", "xfonts-jisx0213", "jiskan16 JIS X 0213:2004 plane 1"),
    "jiskan16-2000-2": ("jiskan16-2000-2.pcf.gz", "xfonts-jisx0213", "jiskan16 JIS X 0213:2000 plane 2"),
    "efont-b16": ("b16.pcf.gz", "xfonts-efont-unicode", "efont Unicode biwidth 16"),
    "efont-f16": ("f16.pcf.gz", "xfonts-efont-unicode", "efont Unicode fixed 16"),
    "jksp16": ("jksp16.pcf.gz", "xfonts-intl-japanese", "jksp16 JIS X 0212"),
    "unifont": ("unifont.pcf.gz", "xfonts-unifont", "GNU Unifont"),
}
SOURCE_ORDER = ["shnmk16", "jiskan16-2004-1", "jiskan16-2000-2", "efont-b16", "efont-f16",
                "jksp16", "unifont"]
LICENCE = {"shnmk16": "public domain", "jiskan16-2004-1": "public domain",
           "jiskan16-2000-2": "public domain", "efont-b16": "BSD-3-Clause",
           "efont-f16": "BSD-3-Clause", "jksp16": "public domain", "unifont": "SIL OFL 1.1"}

COPYRIGHT = (
    "Shinonome, jiskan16 and jksp16 glyphs: public domain. "
    "efont glyphs: Copyright (c) 2000-2004 /efont/ The Electronic Font Open Laboratory, BSD-3-Clause. "
    "GNU Unifont glyphs: Copyright (C) 1998-2022 Roman Czyborra, Paul Hardy, Qianqian Fang, "
    "Andrew Miller, Johnnie Weaver, David Corbett, Nils Moskopp, Rebecca Bettencourt, et al., "
    "SIL Open Font License 1.1. See data/fonts/README-cp932ext.md."
)

EFONT_NOTICE = """\
Copyright (c) 2000-2004 /efont/ The Electronic Font Open Laboratory
Copyright (c) 2000-2004 Kazuhiko <kazuhiko@ring.gr.jp>
Copyright (c) 2000-2001 Kenji Kano <kc@ring.gr.jp>

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

1. Redistributions of source code must retain the above copyright
   notice, this list of conditions and the following disclaimer.
2. Redistributions in binary form must reproduce the above copyright
   notice, this list of conditions and the following disclaimer in the
   documentation and/or other materials provided with the distribution.
3. Neither the name of the team nor the names of its contributors
   may be used to endorse or promote products derived from this font
   without specific prior written permission.

THIS FONT IS PROVIDED BY THE TEAM AND CONTRIBUTORS ``AS IS'' AND
ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR
PURPOSE ARE DISCLAIMED.  IN NO EVENT SHALL THE TEAM OR CONTRIBUTORS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR
BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,
WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE
OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS FONT, EVEN
IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."""

UNIFONT_NOTICE = """\
GNU Unifont glyphs: Copyright (C) 1998-2022 Roman Czyborra, Paul Hardy,
Qianqian Fang, Andrew Miller, Johnnie Weaver, David Corbett, Nils Moskopp,
Rebecca Bettencourt, et al. Unifont is dual-licensed (SIL Open Font
License 1.1, and GNU GPL 2 or later with the GNU Font Embedding
Exception); the glyphs in this file are used under the SIL Open Font
License, Version 1.1, whose full text is in data/fonts/README-cp932ext.md.
This font as a whole is therefore distributed under the SIL Open Font
License 1.1; its efont glyphs also keep the BSD-3-Clause notice above and
its other glyphs are public domain."""


def is_extra(code):
    return any(lo <= code <= hi for lo, hi in EXTRA_RANGES)


def sjis_to_jis(code):
    """Shift JIS double-byte code -> JIS X 0208 code (0x2121 style)."""
    hi, lo = code >> 8, code & 0xFF
    if hi >= 0xE0:
        hi -= 0x40
    row = (hi - 0x81) * 2 + 1
    if lo >= 0x9F:
        row += 1
        cell = lo - 0x9E
    else:
        cell = lo - 0x40 + 1 - (1 if lo >= 0x80 else 0)
    return ((row + 0x20) << 8) | (cell + 0x20)


def jisx0212_code(u):
    """JIS X 0212 code (0x2121 style) of Unicode u, from Python's euc_jp codec, or None."""
    try:
        e = chr(u).encode("euc_jp")
    except UnicodeEncodeError:
        return None
    if len(e) == 3 and e[0] == 0x8F:
        return ((e[1] & 0x7F) << 8) | (e[2] & 0x7F)
    return None


def read_table(path, key_fn, val_fn):
    out = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            k, v = line.split()
            out[key_fn(k)] = val_fn(v)
    return out


def parse_bdf(path):
    """Return (properties, glyphs) of a BDF file.

    glyphs: encoding -> dict(dwidth, bbx=(w, h, xoff, yoff), rows=[int], rowbits)
    """
    props = {}
    glyphs = {}
    with open(path, encoding="latin-1") as f:
        lines = [l.rstrip("\r\n") for l in f]
    i = 0
    in_props = False
    while i < len(lines):
        line = lines[i]
        word = line.split(" ", 1)[0]
        if word == "STARTPROPERTIES":
            in_props = True
        elif word == "ENDPROPERTIES":
            in_props = False
        elif in_props and line.strip():
            k, _, v = line.partition(" ")
            props[k] = v.strip()
        elif word == "STARTCHAR":
            enc = None
            dwidth = None
            bbx = None
            i += 1
            while not lines[i].startswith("BITMAP"):
                parts = lines[i].split()
                if parts and parts[0] == "ENCODING":
                    enc = int(parts[1])
                elif parts and parts[0] == "DWIDTH":
                    dwidth = int(parts[1])
                elif parts and parts[0] == "BBX":
                    bbx = tuple(int(p) for p in parts[1:5])
                i += 1
            rows = []
            i += 1
            while not lines[i].startswith("ENDCHAR"):
                if lines[i].strip():
                    rows.append(lines[i].strip())
                i += 1
            if enc is not None and enc >= 0 and bbx is not None:
                w, h = bbx[0], bbx[1]
                if len(rows) != h:
                    raise SystemExit("%s: glyph %d has %d rows, BBX says %d" % (path, enc, len(rows), h))
                rowbits = ((w + 7) // 8) * 8
                glyphs[enc] = {
                    "dwidth": dwidth,
                    "bbx": bbx,
                    "rows": [int(r, 16) if r else 0 for r in rows],
                    "rowbits": rowbits,
                }
        i += 1
    return props, glyphs


def place(glyph):
    """Place a glyph into a 16x16 cell with its baseline 2 px above the bottom.

    Returns (rows, None) with 16 ints of 16 bits, or (None, reason) when an
    inked pixel would fall outside the cell."""
    w, h, xoff, yoff = glyph["bbx"]
    top = BASELINE_ROW - (h + yoff)
    cell = [0] * CELL
    for r, bits in enumerate(glyph["rows"]):
        for c in range(w):
            if bits >> (glyph["rowbits"] - 1 - c) & 1:
                y, x = top + r, xoff + c
                if not (0 <= y < CELL and 0 <= x < CELL):
                    return None, "BBX %d %d %d %d puts ink at cell x=%d y=%d" % (w, h, xoff, yoff, x, y)
                cell[y] |= 1 << (CELL - 1 - x)
    return cell, None


def load_fonts(fontdir, tmpdir):
    pcf2bdf = shutil.which("pcf2bdf")
    if not pcf2bdf:
        raise SystemExit("pcf2bdf not found: apt-get install pcf2bdf")
    fonts = {}
    for key in SOURCE_ORDER:
        fname, pkg, _desc = FONTS[key]
        src = os.path.join(fontdir, fname)
        if not os.path.exists(src):
            raise SystemExit("%s not found: apt-get install %s" % (src, pkg))
        pcf = os.path.join(tmpdir, key + ".pcf")
        bdf = os.path.join(tmpdir, key + ".bdf")
        with gzip.open(src, "rb") as fi, open(pcf, "wb") as fo:
            shutil.copyfileobj(fi, fo)
        subprocess.run([pcf2bdf, "-o", bdf, pcf], check=True)
        fonts[key] = parse_bdf(bdf)
    return fonts


def bdf_string(s):
    return '"' + s.replace('"', '""') + '"'


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=DEFAULT_ROOT, help="repository root (default: %(default)s)")
    ap.add_argument("--fontdir", default=DEFAULT_FONTDIR, help="directory of the PCF fonts (default: %(default)s)")
    args = ap.parse_args(argv)

    cp932 = read_table(os.path.join(args.root, "data", "cp932_to_unicode.txt"),
                       lambda k: int(k, 16) if len(k) == 6 else None,
                       lambda v: int(v[2:], 16))
    cp932.pop(None, None)  # single-byte codes are not needed here
    jisx0213 = read_table(os.path.join(args.root, "data", "unicode_to_jisx0213.txt"),
                          lambda k: int(k[2:], 16),
                          lambda v: tuple(int(p) for p in v.split("-")))

    extra = sorted(c for c in cp932 if is_extra(c))
    base = sorted(c for c in cp932 if not is_extra(c))
    if len(extra) != EXPECTED_EXTRA:
        raise SystemExit("expected %d extra codes, table has %d" % (EXPECTED_EXTRA, len(extra)))

    # Unicode -> JIS X 0208 code, over CP932's JIS X 0208 codes (first code wins).
    u_to_0208 = {}
    for c in base:
        u_to_0208.setdefault(cp932[c], sjis_to_jis(c))

    with tempfile.TemporaryDirectory(prefix="cp932ext-") as tmp:
        fonts = load_fonts(args.fontdir, tmp)

    shn = fonts["shnmk16"][1]
    missing_base = [c for c in base if sjis_to_jis(c) not in shn]
    if missing_base:
        raise SystemExit("shnmk16 lacks %d JIS X 0208 codes of CP932, e.g. 0x%04X"
                         % (len(missing_base), missing_base[0]))

    def candidates(u):
        """(source key, code in that font, label) in order of preference."""
        if u in u_to_0208:
            j = u_to_0208[u]
            yield "shnmk16", j, "JIS 0x%04X" % j
        if u in jisx0213:
            p, r, c = jisx0213[u]
            key = "jiskan16-2004-1" if p == 1 else "jiskan16-2000-2"
            yield key, ((r + 0x20) << 8) | (c + 0x20), "JIS X 0213 %d-%02d-%02d" % (p, r, c)
        yield "efont-b16", u, "U+%04X" % u
        yield "efont-f16", u, "U+%04X" % u
        j = jisx0212_code(u)
        if j is not None:
            yield "jksp16", j, "JIS X 0212 0x%04X" % j
        yield "unifont", u, "U+%04X" % u

    chosen = []     # (code, u, key, label, rows)
    missing = []
    refused = []    # (code, key, reason)
    for code in extra:
        u = cp932[code]
        for key, fcode, label in candidates(u):
            g = fonts[key][1].get(fcode)
            if g is None:
                continue
            if key in ("efont-b16", "unifont") and g["dwidth"] != CELL:
                continue  # half-width glyph
            rows, why = place(g)
            if rows is None:
                refused.append((code, key, why))
                continue
            if not any(rows):
                refused.append((code, key, "blank glyph"))
                continue
            chosen.append((code, u, key, label, rows))
            break
        else:
            missing.append(code)

    counts = {k: 0 for k in SOURCE_ORDER}
    for _c, _u, key, _l, _r in chosen:
        counts[key] += 1

    out = []
    out.append("STARTFONT 2.1")
    out.append("COMMENT cp932ext16: 16x16 glyphs for the CP932 double-byte codes outside JIS X 0208")
    out.append("COMMENT (NEC row 13 0x8740-0x879C, NEC-selected IBM extensions 0xED40-0xEEFC,")
    out.append("COMMENT IBM extensions 0xFA40-0xFC4B). ENCODING is the Shift JIS code.")
    out.append("COMMENT Generated by tools/cp932/make_extra_font.py; do not edit by hand.")
    out.append("COMMENT")
    out.append("COMMENT Glyph sources (Debian package, font file, licence, glyph count):")
    for key in SOURCE_ORDER:
        fname, pkg, desc = FONTS[key]
        out.append("COMMENT   %-16s %s, %s (%s), %s: %d" % (key, pkg, fname, desc, LICENCE[key], counts[key]))
    out.append("COMMENT")
    for line in EFONT_NOTICE.splitlines():
        out.append(("COMMENT " + line).rstrip())
    out.append("COMMENT")
    for line in UNIFONT_NOTICE.splitlines():
        out.append(("COMMENT " + line).rstrip())
    out.append("COMMENT")
    out.append("COMMENT Per glyph: name, Unicode, source font, code looked up in it.")
    for code, u, key, label, _rows in chosen:
        out.append("COMMENT sjis%04X U+%04X %s %s" % (code, u, key, label))
    out.append("FONT -ruvel-CP932Ext-Medium-R-Normal--16-160-75-75-C-160-CP932EXT-0")
    out.append("SIZE 16 75 75")
    out.append("FONTBOUNDINGBOX 16 16 0 -2")
    props = [
        ("FOUNDRY", bdf_string("ruvel")),
        ("FAMILY_NAME", bdf_string("CP932Ext")),
        ("WEIGHT_NAME", bdf_string("Medium")),
        ("SLANT", bdf_string("R")),
        ("SETWIDTH_NAME", bdf_string("Normal")),
        ("ADD_STYLE_NAME", bdf_string("")),
        ("PIXEL_SIZE", "16"),
        ("POINT_SIZE", "160"),
        ("RESOLUTION_X", "75"),
        ("RESOLUTION_Y", "75"),
        ("SPACING", bdf_string("C")),
        ("AVERAGE_WIDTH", "160"),
        ("CHARSET_REGISTRY", bdf_string("CP932EXT")),
        ("CHARSET_ENCODING", bdf_string("0")),
        ("FONT_ASCENT", "14"),
        ("FONT_DESCENT", "2"),
        ("COPYRIGHT", bdf_string(COPYRIGHT)),
    ]
    out.append("STARTPROPERTIES %d" % len(props))
    for k, v in props:
        out.append("%s %s" % (k, v))
    out.append("ENDPROPERTIES")
    out.append("CHARS %d" % len(chosen))
    for code, _u, _key, _label, rows in chosen:
        out.append("STARTCHAR sjis%04X" % code)
        out.append("ENCODING %d" % code)
        out.append("SWIDTH 960 0")
        out.append("DWIDTH 16 0")
        out.append("BBX 16 16 0 -2")
        out.append("BITMAP")
        for r in rows:
            out.append("%04X" % r)
        out.append("ENDCHAR")
    out.append("ENDFONT")

    path = os.path.join(args.root, "fonts", "cp932ext16.bdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")

    print("wrote %s: %d of %d codes have a glyph" % (os.path.relpath(path, args.root), len(chosen), len(extra)))
    for key in SOURCE_ORDER:
        print("  %-16s %4d" % (key, counts[key]))
    print("  %-16s %4d" % ("(no glyph)", len(missing)))
    for code in missing:
        print("  no glyph: 0x%04X U+%04X %s" % (code, cp932[code], chr(cp932[code])))
    for code, key, why in refused:
        print("  refused: 0x%04X from %s: %s" % (code, key, why))
    print("CP932 double-byte codes with a glyph: %d (shnmk16) + %d (cp932ext16) = %d of %d"
          % (len(base), len(chosen), len(base) + len(chosen), len(base) + len(extra)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
