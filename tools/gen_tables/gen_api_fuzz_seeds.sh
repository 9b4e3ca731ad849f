#!/usr/bin/env bash
# Writes the seeds of fuzz/api_decoder_fuzz.cpp: the small streams of
# api_fuzz_streams.txt, made by the x264set stream maker (x264 from a
# synthetic source, checked by ffmpeg), each after a mode byte that the
# target reads (thread count, SIMD level, '2vuy' pulls, slice reports).
#
#   gen_api_fuzz_seeds.sh SEED_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: gen_api_fuzz_seeds.sh SEED_FOLDER" >&2; exit 2; }
seeds=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
"$top/tests/x264set/make_streams.sh" --frames 6 --table "$here/api_fuzz_streams.txt" "$work"
mkdir -p -- "$seeds"
mode=0
for stream in "$work"/*.264; do
  name=$(basename "$stream" .264)
  # The encoder's own SEI (its option text) is left out: it is long and
  # reaches nothing the slices do not.
  python3 - "$stream" "$seeds/$name.bin" "$mode" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
starts = [i for i in range(len(data) - 2) if data[i:i + 3] == b'\0\0\1']
out = bytearray([int(sys.argv[3])])
for k, s in enumerate(starts):
    end = starts[k + 1] if k + 1 < len(starts) else len(data)
    while end > s + 3 and data[end - 1] == 0:
        end -= 1
    if s + 3 < end and data[s + 3] & 31 != 6:
        out += b'\0\0\0\1' + data[s + 3:end]
open(sys.argv[2], 'wb').write(out)
PY
  mode=$(( (mode + 5) % 16 ))
done
