#!/usr/bin/env bash
# The layer check on small trees of its own: each case plants one include in
# a file of the encoder's folders and says whether the check must refuse it.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check_layers.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail=0
while IFS='|' read -r file include refused; do
  [ -z "$file" ] && continue
  tree=$scratch/tree
  rm -rf "$tree"
  mkdir -p "$tree/codec/encoder/entropy" "$tree/codec/encoder/context" "$tree/codec/encoder/decision" "$tree/include/jvtlib" "$tree/component"
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n#include "%s"\n' "$include" > "$tree/$file"
  out=$(bash "$check" "$tree" 2>&1); rc=$?
  if [ "$refused" = yes ] && { [ $rc -ne 1 ] || ! grep -q "^codec/encoder/" <<<"$out"; }; then
    echo "not refused: $file including $include (exit $rc): $out"; fail=1
  elif [ "$refused" = no ] && [ $rc -ne 0 ]; then
    echo "refused: $file including $include (exit $rc): $out"; fail=1
  fi
done <<'CASES'
codec/encoder/entropy/a.h|codec/encoder/entropy/b.h|no
codec/encoder/context/a.h|codec/encoder/entropy/b.h|no
codec/encoder/decision/a.h|codec/encoder/context/b.h|no
codec/encoder/decision/a.cpp|codec/encoder/entropy/b.h|no
codec/encoder/a.cpp|codec/encoder/decision/b.h|no
codec/encoder/a.cpp|codec/encoder/b.h|no
codec/encoder/entropy/a.h|codec/encoder/context/b.h|yes
codec/encoder/entropy/a.cpp|codec/encoder/decision/b.h|yes
codec/encoder/context/a.h|codec/encoder/decision/b.h|yes
codec/encoder/decision/a.cpp|codec/encoder/b.h|yes
codec/encoder/context/a.h|codec/encoder/b.h|yes
codec/encoder/decision/a.h|codec/encoder/other/b.h|yes
codec/encoder/other/a.h|codec/encoder/entropy/b.h|yes
CASES
exit $fail
