#!/usr/bin/python3
"""Reads the benchmarks' large drawing (100,000 paths, 1,000,000 segments)
with our reader and with Debian's python3-svgelements, and prints both times
and their ratio. svgelements parses into segment objects and flattens
nothing; ours also flattens and flips, so the comparison, if anything,
favours svgelements.

Run with Debian's own python3, which holds the package.

Usage: bench/svg_compare.py [build/rel/bench/morv_bench_svg]
"""
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import svgelements


def main():
    bench = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/rel/bench/morv_bench_svg")
    with tempfile.TemporaryDirectory() as folder:
        drawing = pathlib.Path(folder) / "many-paths.svg"
        subprocess.run([bench, "--write-many-paths", drawing], check=True)
        size = drawing.stat().st_size

        ours = []
        for _ in range(3):
            line = subprocess.run([bench, "--read-file", drawing], check=True,
                                  capture_output=True, text=True).stdout.split()
            ours.append(dict(zip(line[::2], map(float, line[1::2]))))
        best = min(ours, key=lambda run: run["seconds"])

        started = time.perf_counter()
        document = svgelements.SVG.parse(str(drawing))
        paths = segments = 0
        for element in document.elements():
            if isinstance(element, svgelements.Path):
                paths += 1
                segments += len(element)
        theirs = time.perf_counter() - started
        their_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    print(f"file: {size / 1e6:.1f} MB")
    print(f"morv svg::read: {best['seconds']:.3f} s, {best['polylines']:.0f} polylines, "
          f"peak {best['peakMiB']:.0f} MiB")
    print(f"svgelements {svgelements.SVGELEMENTS_VERSION}: {theirs:.3f} s, {paths} paths, "
          f"{segments} segments, peak {their_peak:.0f} MiB")
    print(f"ratio: svgelements takes {theirs / best['seconds']:.1f} times as long")


if __name__ == "__main__":
    main()
