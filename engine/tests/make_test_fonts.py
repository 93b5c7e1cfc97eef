#!/usr/bin/env python3
"""Writes the small fonts the text tests read into OUT_FOLDER:

  glyf/MorvTestGlyf.ttf    TrueType outlines, short loca; one glyph per case
  glyf/MorvTestCFF.otf     the same shapes as CFF outlines
  glyf/MorvTestCFF2.otf    the same shapes as CFF2 outlines
  glyf/MorvTestSymbol.ttf  the TrueType font with only a symbol cmap subtable
  variable/MorvTestVariable.ttf  a variable face (weight axis) with two named instances
  broken/short-loca.ttf    loca cut short: the last glyph cannot be found
  broken/short-glyf.ttf    glyf cut short: the last glyph runs past the table

Usage: make_test_fonts.py OUT_FOLDER
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._g_l_y_f import Glyph

UPEM = 1000


def square(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x1, y0))
    pen.lineTo((x1, y1))
    pen.lineTo((x0, y1))
    pen.closePath()


def simple_raw(ends, flags, xs, ys):
    """A simple glyph's bytes as given: flags are written verbatim (repeat
    counts included), coordinates as int16 deltas."""
    data = struct.pack(">hhhhh", len(ends), 0, 0, 0, 0)
    data += b"".join(struct.pack(">H", e) for e in ends)
    data += struct.pack(">H", 0)
    data += bytes(flags)
    data += b"".join(struct.pack(">h", v) for v in xs)
    data += b"".join(struct.pack(">h", v) for v in ys)
    return data


def composite_raw(records):
    """records: (flags, glyph index, arg1, arg2, extra bytes)."""
    data = struct.pack(">hhhhh", -1, 0, 0, 0, 0)
    for flags, index, a, b, extra in records:
        data += struct.pack(">HH", flags, index)
        data += struct.pack(">hh", a, b) if flags & 0x0001 else struct.pack(">bb", a, b)
        data += extra
    return data


# Glyph order; characters map A, B, C ... to the glyphs after .notdef.
ORDER = [".notdef", "space", "square", "ring", "offonly", "firstoff", "twopoint",
         "composite", "anchored", "selfref", "repeat", "deep"]
CHARS = {0x20: "space"}
for i, name in enumerate(ORDER[2:]):
    CHARS[ord("A") + i] = name
INDEX = {name: i for i, name in enumerate(ORDER)}

ARGS_ARE_WORDS, ARGS_ARE_XY, SCALE, MORE = 0x0001, 0x0002, 0x0008, 0x0020


def truetype_glyphs():
    glyphs = {}
    pen = TTGlyphPen(None)
    glyphs[".notdef"] = pen.glyph()
    glyphs["space"] = TTGlyphPen(None).glyph()

    pen = TTGlyphPen(None)
    square(pen, 0, 0, 100, 100)
    glyphs["square"] = pen.glyph()

    # Both contours counter-clockwise: the inner one must come out reversed.
    pen = TTGlyphPen(None)
    square(pen, 0, 0, 200, 200)
    square(pen, 50, 50, 150, 150)
    glyphs["ring"] = pen.glyph()

    # Four off-curve points only: a rounded diamond of quadratic curves.
    glyphs["offonly"] = Glyph(simple_raw([3], [0, 0, 0, 0], [100, 100, -100, -100], [0, 100, 100, -100]))
    # First point off the curve, last on it: (0,100) off, (100,0) on... (0,0) on.
    glyphs["firstoff"] = Glyph(simple_raw([2], [0, 1, 1], [0, 100, -100], [100, -100, 0]))
    # One contour of two points.
    glyphs["twopoint"] = Glyph(simple_raw([1], [1, 1], [0, 100], [0, 50]))

    half = struct.pack(">h", 8192)  # F2Dot14 0.5
    glyphs["composite"] = Glyph(composite_raw([
        (ARGS_ARE_WORDS | ARGS_ARE_XY | SCALE | MORE, INDEX["square"], 300, 20, half),
        (ARGS_ARE_XY, INDEX["square"], 0, 0, b""),
    ]))
    # Placed by point numbers: drawn at (0, 0) instead.
    glyphs["anchored"] = Glyph(composite_raw([(0, INDEX["square"], 1, 2, b"")]))
    # A square moved right by 10, then the glyph itself again.
    glyphs["selfref"] = Glyph(composite_raw([
        (ARGS_ARE_XY | MORE, INDEX["square"], 10, 0, b""),
        (ARGS_ARE_XY, INDEX["selfref"], 0, 0, b""),
    ]))
    # One flag repeated five more times for a four-point contour: the two
    # extra coordinates are read and belong to no contour.
    glyphs["repeat"] = Glyph(simple_raw([3], [0x01 | 0x08, 5],
                                        [0, 100, 0, -100, 7, 7], [0, 0, 100, 0, 9, 9]))
    # The self-referring glyph placed once more: ten levels would be needed.
    glyphs["deep"] = Glyph(composite_raw([(ARGS_ARE_XY, INDEX["selfref"], 0, 0, b"")]))
    return glyphs


def name_table(fb, family):
    fb.setupNameTable({"familyName": family, "styleName": "Regular",
                       "uniqueFontIdentifier": family, "fullName": family,
                       "psName": family + "-Regular"})


def finish(fb):
    fb.setupHorizontalMetrics({name: (500, 0) for name in ORDER})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()


def build_truetype(path):
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(ORDER)
    fb.setupCharacterMap(CHARS)
    # Raw glyphs are written as they stand, and bounds would recurse into
    # the self-referring glyph; nothing here reads them.
    fb.font.recalcBBoxes = False
    glyf = newTable("glyf")
    glyf.glyphOrder = ORDER
    glyf.glyphs = truetype_glyphs()
    for glyph in glyf.glyphs.values():
        if hasattr(glyph, "numberOfContours"):
            glyph.recalcBounds(glyf)
    fb.font["glyf"] = glyf
    fb.font["loca"] = newTable("loca")
    fb.setupMaxp()
    finish(fb)
    name_table(fb, "MorvTestGlyf")
    fb.save(path)
    assert TTFont(path)["head"].indexToLocFormat == 0, "expected the short loca form"


def cff_charstrings(cff2):
    charstrings = {}
    for name in ORDER:
        pen = T2CharStringPen(None if cff2 else 500, None, CFF2=cff2)
        if name == "square":
            square(pen, 0, 0, 100, 100)
        elif name == "ring":
            square(pen, 0, 0, 200, 200)
            square(pen, 50, 50, 150, 150)
        elif name == "offonly":
            pen.moveTo((0, 0))
            pen.curveTo((50, 0), (100, 50), (100, 100))
            pen.curveTo((100, 150), (50, 200), (0, 200))
            pen.closePath()
        charstrings[name] = pen.getCharString()
    return charstrings


def build_cff(path, cff2):
    family = "MorvTestCFF2" if cff2 else "MorvTestCFF"
    fb = FontBuilder(UPEM, isTTF=False)
    fb.setupGlyphOrder(ORDER)
    fb.setupCharacterMap(CHARS)
    if cff2:
        # fontTools 4.38 cannot convert a CFF table whose charstrings carry
        # widths, so the CFF2 table is built from the same outlines.
        fb.setupCFF2(cff_charstrings(True))
    else:
        fb.setupCFF(family + "-Regular", {"FullName": family}, cff_charstrings(False), {})
    finish(fb)
    name_table(fb, family)
    fb.save(path)


def build_symbol(source, path):
    """The font with one Windows symbol subtable in place of its Unicode ones."""
    from fontTools.ttLib.tables._c_m_a_p import cmap_format_4
    font = TTFont(source)
    subtable = cmap_format_4(4)
    subtable.platformID, subtable.platEncID, subtable.language = 3, 0, 0
    subtable.cmap = {0x41: "square", 0xF041: "square"}
    font["cmap"].tables = [subtable]
    names = font["name"]
    for record in list(names.names):
        text = record.toUnicode().replace("MorvTestGlyf", "MorvTestSymbol")
        names.setName(text, record.nameID, record.platformID, record.platEncID, record.langID)
    font.save(path)


def build_variable(path):
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder([".notdef", "square"])
    fb.setupCharacterMap({ord("A"): "square"})
    pen = TTGlyphPen(None)
    square(pen, 0, 0, 100, 100)
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "square": pen.glyph()})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "square": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupOS2()
    fb.setupPost()
    name_table(fb, "MorvTestVariable")
    fb.setupFvar([("wght", 100, 400, 900, "Weight")],
                 [{"location": {"wght": 100}, "stylename": "Thin"},
                  {"location": {"wght": 900}, "stylename": "Black"}])
    fb.setupGvar({})
    fb.save(path)


def cut_table(source, target, tag, cut):
    """Copies the font with the directory's length of `tag` made `cut` bytes shorter."""
    data = bytearray(open(source, "rb").read())
    count = struct.unpack(">H", data[4:6])[0]
    for i in range(count):
        at = 12 + 16 * i
        if data[at:at + 4] == tag:
            length = struct.unpack(">I", data[at + 12:at + 16])[0]
            data[at + 12:at + 16] = struct.pack(">I", length - cut)
    open(target, "wb").write(bytes(data))


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "glyf"), exist_ok=True)
    os.makedirs(os.path.join(out, "broken"), exist_ok=True)
    os.makedirs(os.path.join(out, "variable"), exist_ok=True)
    build_variable(os.path.join(out, "variable", "MorvTestVariable.ttf"))
    ttf = os.path.join(out, "glyf", "MorvTestGlyf.ttf")
    cff = os.path.join(out, "glyf", "MorvTestCFF.otf")
    build_truetype(ttf)
    build_cff(cff, False)
    build_cff(os.path.join(out, "glyf", "MorvTestCFF2.otf"), True)
    build_symbol(ttf, os.path.join(out, "glyf", "MorvTestSymbol.ttf"))
    # Short loca: two bytes gone, so the last glyph's end offset is missing.
    cut_table(ttf, os.path.join(out, "broken", "short-loca.ttf"), b"loca", 2)
    # Short glyf: the last glyph ends past the table.
    cut_table(ttf, os.path.join(out, "broken", "short-glyf.ttf"), b"glyf", 4)


if __name__ == "__main__":
    main()
