#!/bin/sh
# The engine library's dynamic symbol table holds its two exports and nothing else.
set -eu
library=$1
exports=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort | tr '\n' ' ')
if [ "$exports" != "morv_call morv_free " ]; then
  echo "unexpected dynamic symbols in $library: $exports" >&2
  exit 1
fi
