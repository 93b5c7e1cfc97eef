#!/usr/bin/python3
"""Reads the benchmarks' large drawing (100,000 paths, 1,000,000 segments)
with our reader and with Debian's python3-svgelements, and prints both times
and their ratio. svgelements parses into segment objects and flattens
nothing; ours also flattens and flips, so the comparison, if anything,
favours svgelements.

Run with Debian's own python3, which holds the package.

Usage: bench/svg_compare.py [build/rel/bench/morv_bench_svg]
"""
import resource
import time

import svgelements

from reader_runs import best_of_ours


def main():
    with best_of_ours("build/rel/bench/morv_bench_svg", "--write-many-paths",
                      "many-paths.svg") as (drawing, size, best):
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
