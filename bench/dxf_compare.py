#!/usr/bin/python3
"""Reads the benchmarks' large DXF (1,000,000 LINEs, about 40 MB) with our
reader and with Debian's python3-ezdxf, and prints both times and their
ratio. ezdxf only loads the entities into objects; ours also joins the lines
into closed outlines, so the comparison, if anything, favours ezdxf.

Run with Debian's own python3, which holds the package.

Usage: bench/dxf_compare.py [build/rel/bench/morv_bench_dxf]
"""
import time

import ezdxf

from reader_runs import best_of_ours


def main():
    with best_of_ours("build/rel/bench/morv_bench_dxf", "--write-million-lines",
                      "million-lines.dxf") as (drawing, size, best):
        started = time.perf_counter()
        document = ezdxf.readfile(drawing)
        lines = len(document.modelspace().query("LINE"))
        theirs = time.perf_counter() - started

    print(f"file: {size / 1e6:.1f} MB")
    print(f"morv dxf::read: {best['seconds']:.3f} s, {best['polylines']:.0f} polylines")
    print(f"ezdxf {ezdxf.__version__}: {theirs:.3f} s, {lines} lines")
    print(f"ratio: ezdxf takes {theirs / best['seconds']:.1f} times as long")


if __name__ == "__main__":
    main()
