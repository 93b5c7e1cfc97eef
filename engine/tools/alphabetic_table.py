#!/usr/bin/env python3
"""Writes the C++ table of Unicode's Alphabetic property: merged, sorted code
point ranges from DerivedCoreProperties.txt.

Usage: alphabetic_table.py DerivedCoreProperties.txt OUTPUT
"""
import sys


def ranges(path):
    found = []
    with open(path, encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            codes, prop = (part.strip() for part in line.split(";"))
            if prop != "Alphabetic":
                continue
            first, _, last = codes.partition("..")
            found.append((int(first, 16), int(last or first, 16)))
    found.sort()
    merged = []
    for first, last in found:
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("// Generated at build time by engine/tools/alphabetic_table.py from\n")
        out.write("// DerivedCoreProperties.txt; do not edit.\n")
        out.write("#pragma once\n\n")
        out.write("namespace unicode::tables {\n\n")
        out.write("struct CodeRange {\n  char32_t first;\n  char32_t last;\n};\n\n")
        out.write("// Sorted, disjoint, not adjacent.\n")
        out.write("inline constexpr CodeRange alphabetic[] = {\n")
        for first, last in ranges(sys.argv[1]):
            out.write(f"    {{0x{first:X}, 0x{last:X}}},\n")
        out.write("};\n\n}  // namespace unicode::tables\n")


if __name__ == "__main__":
    main()
