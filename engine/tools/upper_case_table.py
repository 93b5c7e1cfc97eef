#!/usr/bin/env python3
"""Writes the C++ upper-case table that G-code cleaning uses.

Full upper-casing: the unconditional mappings of SpecialCasing.txt (one
character may become up to three, as the sharp s becomes "SS"), and the simple
upper-case mapping of UnicodeData.txt for every other character.

Usage: upper_case_table.py UnicodeData.txt SpecialCasing.txt OUTPUT
"""
import sys


def simple_mappings(path):
    mappings = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            fields = line.split(";")
            if len(fields) > 12 and fields[12].strip():
                mappings[int(fields[0], 16)] = [int(fields[12], 16)]
    return mappings


def special_mappings(path):
    mappings = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [field.strip() for field in line.split(";")]
            # Four fields and an empty tail: no condition (locale or context).
            if len(fields) != 5 or fields[4]:
                continue
            code = int(fields[0], 16)
            upper = [int(part, 16) for part in fields[3].split()]
            mappings[code] = upper
    return mappings


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    mappings = simple_mappings(sys.argv[1])
    mappings.update(special_mappings(sys.argv[2]))
    rows = []
    for code in sorted(mappings):
        upper = mappings[code]
        if upper == [code]:
            continue
        if not 1 <= len(upper) <= 3:
            sys.exit(f"U+{code:04X} maps to {len(upper)} characters")
        targets = ", ".join(f"0x{part:X}" for part in upper + [0] * (3 - len(upper)))
        rows.append(f"    {{0x{code:X}, {len(upper)}, {{{targets}}}}},\n")
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write("// Generated at build time by engine/tools/upper_case_table.py from\n")
        out.write("// UnicodeData.txt and SpecialCasing.txt; do not edit.\n")
        out.write("#pragma once\n\n")
        out.write("namespace job::unicode {\n\n")
        out.write("struct UpperCase {\n  char32_t from;\n  unsigned char count;\n")
        out.write("  char32_t to[3];\n};\n\n")
        out.write("// Sorted by `from`.\n")
        out.write("inline constexpr UpperCase upper_case[] = {\n")
        out.writelines(rows)
        out.write("};\n\n}  // namespace job::unicode\n")


if __name__ == "__main__":
    main()
