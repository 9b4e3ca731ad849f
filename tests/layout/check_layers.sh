#!/usr/bin/env bash
# Checks that every codec folder includes only folders of lower layers (or
# itself), that the encoder's stage folders include only their own stage and
# those below it, that nothing in codec/ includes codec/api, and that the public
# headers in include/jvtlib include nothing but each other and the standard
# library, that the codec library includes nothing of the host side, and that the component layer includes
# only the public headers and codec/api of the library. Prints each offending include and exits 1 when there is one.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"

# Layer of each codec folder; a folder may include folders of a lower layer.
# The buffer and decode-time models of ratecontrol serve the decoder too, so
# ratecontrol stands below both sides; the encoder keeps its reference
# pictures with the decoder's buffer management and reconstructs with its
# reconstruction driver, so it stands above the decoder.
declare -A rank=(
  [core]=0
  [config]=1 [syntax]=1
  [mb]=2
  [transform]=3
  [intra]=4 [inter]=4
  [loopfilter]=5
  [motion]=6
  [ratecontrol]=7
  [decoder]=8
  [encoder]=9
  [api]=10
)

bad=0
for dir in codec/*/; do
  from=$(basename "$dir")
  if [ -z "${rank[$from]+x}" ]; then
    echo "codec/$from: a folder without a layer"; bad=1; continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    to=$(sed -E 's@.*#include[[:space:]]*"codec/([a-z0-9_]+)/.*@\1@' <<<"$line")
    [ "$to" = "$from" ] && continue
    if [ -z "${rank[$to]+x}" ] || [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
      echo "$file: includes codec/$to, which is not below codec/$from"; bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"codec/' "$dir" || true)
done

# The stages of the encoder, each including only its own stage and those
# below it: the entropy writers, the slice context of the decisions, the mode
# decisions, and the picture level in the folder itself.
declare -A stage=([entropy]=0 [context]=1 [decision]=2 [.]=3)
stage_of() {  # the stage folder of a path below codec/encoder/ ("." for the folder itself)
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo . ;;
  esac
}
if [ -d codec/encoder ]; then
  while IFS= read -r line; do
    file=${line%%:*}
    from=$(stage_of "${file#codec/encoder/}")
    to=$(stage_of "$(sed -E 's@.*#include[[:space:]]*"codec/encoder/([^"]+)".*@\1@' <<<"$line")")
    if [ -z "${stage[$from]+x}" ]; then
      echo "$file: an encoder folder without a stage"; bad=1; continue
    fi
    if [ -z "${stage[$to]+x}" ] || [ "${stage[$to]}" -gt "${stage[$from]}" ]; then
      echo "$file: includes codec/encoder/$to, which is not below codec/encoder/$from"; bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"codec/encoder/' codec/encoder || true)
fi

# The codec library stands on its own: nothing of the host binding, the
# component layer or the stand-in host.
while IFS= read -r line; do
  echo "${line%%:*}: the codec library includes the host side"; bad=1
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(host|component|morvatine)/' codec include || true)

while IFS= read -r line; do
  echo "${line%%:*}: a public header includes an internal one"; bad=1
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' include/jvtlib | grep -vE '#[[:space:]]*include[[:space:]]*"jvtlib/' || true)

# The component layer stands on the library's public interface alone.
while IFS= read -r line; do
  echo "${line%%:*}: the component layer includes a library internal"; bad=1
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"codec/' component | grep -vE '"codec/api/' || true)

exit $bad
