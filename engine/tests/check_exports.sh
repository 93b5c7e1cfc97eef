#!/bin/sh
# The engine library's dynamic symbol table holds its two exports and nothing else.
set -eu
library=$1
# Local entries (t, r, d, b, s) are not exports: the linker lists our own
# copies of template code that a linked library (qpdf) also carries.
exports=$(nm -D --defined-only "$library" | awk '$(NF-1) !~ /^[trdbs]$/ { print $NF }' | sort | tr '\n' ' ')
if [ "$exports" != "morv_call morv_free " ]; then
  echo "unexpected dynamic symbols in $library: $exports" >&2
  exit 1
fi
