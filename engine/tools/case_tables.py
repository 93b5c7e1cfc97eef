#!/usr/bin/env python3
"""Writes the C++ case tables of the engine's text helpers.

Full case mapping: the unconditional mappings of SpecialCasing.txt (one
character may become up to three, as the sharp s becomes "SS"), and the simple
mappings of UnicodeData.txt for every other character.

Usage: case_tables.py UnicodeData.txt SpecialCasing.txt OUTPUT
"""
import sys

# Columns of the two files: (UnicodeData.txt simple mapping, SpecialCasing.txt field).
UPPER = (12, 3)
LOWER = (13, 1)


def simple_mappings(path, column):
    mappings = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            fields = line.split(";")
            if len(fields) > column and fields[column].strip():
                mappings[int(fields[0], 16)] = [int(fields[column], 16)]
    return mappings


def special_mappings(path, field):
    mappings = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [part.strip() for part in line.split(";")]
            # Four fields and an empty tail: no condition (locale or context).
            if len(fields) != 5 or fields[4]:
                continue
            mappings[int(fields[0], 16)] = [int(part, 16) for part in fields[field].split()]
    return mappings


def table_rows(unicode_data, special_casing, columns):
    mappings = simple_mappings(unicode_data, columns[0])
    mappings.update(special_mappings(special_casing, columns[1]))
    rows = []
    for code in sorted(mappings):
        mapped = mappings[code]
        if mapped == [code]:
            continue
        if not 1 <= len(mapped) <= 3:
            sys.exit(f"U+{code:04X} maps to {len(mapped)} characters")
        targets = ", ".join(f"0x{part:X}" for part in mapped + [0] * (3 - len(mapped)))
        rows.append(f"    {{0x{code:X}, {len(mapped)}, {{{targets}}}}},\n")
    return rows


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write("// Generated at build time by engine/tools/case_tables.py from\n")
        out.write("// UnicodeData.txt and SpecialCasing.txt; do not edit.\n")
        out.write("#pragma once\n\n")
        out.write("namespace unicode::tables {\n\n")
        out.write("struct CaseMapping {\n  char32_t from;\n  unsigned char count;\n")
        out.write("  char32_t to[3];\n};\n\n")
        for name, columns in (("upper_case", UPPER), ("lower_case", LOWER)):
            out.write("// Sorted by `from`.\n")
            out.write(f"inline constexpr CaseMapping {name}[] = {{\n")
            out.writelines(table_rows(sys.argv[1], sys.argv[2], columns))
            out.write("};\n\n")
        out.write("}  // namespace unicode::tables\n")


if __name__ == "__main__":
    main()
