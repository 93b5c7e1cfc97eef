#!/usr/bin/python3
"""Compares the extents our DXF reader found for Debian's librecad-data
drawings (the file written by DxfCorpus with MORV_DXF_EXTENTS set) with the
extents Debian's python3-ezdxf computes, limited to the entity kinds our
reader draws, in plan coordinates. ezdxf is an oracle only: it is never part
of the engine. Prints how many agree within 0.1 % of the drawing's size.

Usage: engine/tests/dxf_extents_compare.py EXTENTS_FILE
"""
import sys

import ezdxf
from ezdxf import bbox, disassemble

DRAWN = {"LINE", "ARC", "CIRCLE", "ELLIPSE", "LWPOLYLINE", "POLYLINE", "SPLINE"}
FACTORS = {1: 25.4, 2: 304.8, 5: 10.0, 6: 1000.0, 8: 0.0000254, 9: 0.0254, 10: 914.4,
           13: 0.001, 14: 100.0}


def oracle(path):
    doc = ezdxf.readfile(path)
    factor = FACTORS.get(doc.header.get("$INSUNITS", 0), 1.0)
    drawn = [e for e in disassemble.recursive_decompose(doc.modelspace()) if e.dxftype() in DRAWN]
    box = bbox.extents(drawn, fast=False)
    if not box.has_data:
        return None
    return [box.extmin.x * factor, box.extmin.y * factor, box.extmax.x * factor,
            box.extmax.y * factor]


def main():
    agree, tried, differ, within_tolerance, refused = 0, 0, [], 0, 0
    for line in open(sys.argv[1]):
        path, *values = line.split()
        try:
            theirs = oracle(path)
        except Exception as error:  # ezdxf refuses some files our reader reads
            differ.append((path, f"ezdxf: {error.__class__.__name__}"))
            refused += 1
            continue
        tried += 1
        ours = None if values == ["none"] else [float(v) for v in values]
        if ours is None or theirs is None:
            if ours is None and theirs is None:
                agree += 1
            else:
                differ.append((path, f"ours {ours} ezdxf {theirs}"))
            continue
        size = max(theirs[2] - theirs[0], theirs[3] - theirs[1], 1e-9)
        if all(abs(a - b) <= 0.001 * size for a, b in zip(ours, theirs)):
            agree += 1
        else:
            # Our outlines are chords within the 0.05 mm flattening tolerance
            # of the curves, ezdxf measures the curves themselves.
            if all(abs(a - b) <= 0.0501 for a, b in zip(ours, theirs)):
                within_tolerance += 1
            differ.append((path, f"ours {ours} ezdxf {theirs}"))
    for path, why in differ:
        print(f"{path}: {why}")
    print(f"{agree} of {tried} agree within 0.1 %; {within_tolerance} more within the 0.05 mm "
          f"flattening tolerance; {len(differ) - within_tolerance - refused} others differ; "
          f"{refused} files ezdxf refuses")


if __name__ == "__main__":
    main()
