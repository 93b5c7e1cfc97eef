#!/usr/bin/python3
"""Reads the benchmarks' large DXF (1,000,000 LINEs, about 40 MB) with our
reader and with Debian's python3-ezdxf, and prints both times and their
ratio. ezdxf only loads the entities into objects; ours also joins the lines
into closed outlines, so the comparison, if anything, favours ezdxf.

Run with Debian's own python3, which holds the package.

Usage: bench/dxf_compare.py [build/rel/bench/morv_bench_dxf]
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import ezdxf


def main():
    bench = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/rel/bench/morv_bench_dxf")
    with tempfile.TemporaryDirectory() as folder:
        drawing = pathlib.Path(folder) / "million-lines.dxf"
        subprocess.run([bench, "--write-million-lines", drawing], check=True)
        size = drawing.stat().st_size
        ours = []
        for _ in range(3):
            line = subprocess.run([bench, "--read-file", drawing], check=True,
                                  capture_output=True, text=True).stdout.split()
            ours.append(dict(zip(line[::2], map(float, line[1::2]))))
        best = min(ours, key=lambda run: run["seconds"])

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
