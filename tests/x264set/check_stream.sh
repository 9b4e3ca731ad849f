#!/usr/bin/env bash
# Makes one x264set stream and checks the decoder tool against ffmpeg's md5s,
# with one thread and with four, with SSE2 and without.
#
#   check_stream.sh OUTDIR NAME --decoder=PATH --expected=0|1
#
# PATH may be empty: the decoder tool is not part of the build yet. A stream
# that is expected to pass fails the test on any difference; one that is not
# is only reported, and the test is skipped. Exit status: 0 passed, 77 skipped
# (x264 or ffmpeg missing, no decoder tool, or a stream not yet expected to
# pass), 1 failed, 2 usage error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "check_stream: $*" >&2
  echo "usage: check_stream.sh OUTDIR NAME --decoder=PATH --expected=0|1" >&2
  exit 2
}
[ $# -eq 4 ] || usage "four arguments needed"
outdir=$1
name=$2
case "$3" in --decoder=*) decoder=${3#--decoder=} ;; *) usage "bad decoder argument '$3'" ;; esac
case "$4" in --expected=0) expected=0 ;; --expected=1) expected=1 ;; *) usage "bad expected argument '$4'" ;; esac
[[ "$name" =~ ^[a-z0-9_]+$ ]] || usage "bad stream name '$name'"

status=0
"$here/make_streams.sh" "$outdir" "$name" || status=$?
case $status in
  0) ;;
  77) echo "skipped: cannot make the stream without x264 and ffmpeg"; exit 77 ;;
  *) echo "check_stream: making $name failed" >&2; exit 1 ;;
esac

if [ -z "$decoder" ]; then
  echo "skipped: the decoder tool is not part of this build"; exit 77
fi
if [ ! -x "$decoder" ]; then
  echo "skipped: the decoder tool $decoder is not built"; exit 77
fi

stream="$outdir/$name.264"
reference="$outdir/$name.md5"
want=$(wc -l < "$reference")
out=$(mktemp "$outdir/.$name.XXXXXX")
err=$(mktemp "$outdir/.$name.XXXXXX")
trap 'rm -f -- "$out" "$err"' EXIT

# One line per configuration that differs; empty when all match.
failures=()
for threads in 1 4; do
  for simd in sse2 portable; do
    args=(--threads "$threads")
    [ "$simd" = portable ] && args+=(--no-sse2)
    label="${args[*]}"
    rc=0
    timeout 120 "$decoder" "${args[@]}" --md5 "$stream" > "$out" 2> "$err" || rc=$?
    if [ $rc -eq 124 ]; then
      failures+=("$label: no result within 120 seconds"); continue
    elif [ $rc -ne 0 ]; then
      failures+=("$label: the decoder exited with status $rc $(tail -c 300 "$err" | tr "\n" " ")"); continue
    fi
    # The first picture whose md5 differs, or the first missing or extra one.
    first=$(awk 'NR == FNR { ref[FNR] = $1; n = FNR; next }
                 { m = FNR; if (!bad && $1 != ref[FNR]) bad = FNR }
                 END { if (!bad && m != n) bad = (m < n ? m : n) + 1; print bad + 0 }' \
                "$reference" "$out")
    got=$(wc -l < "$out")
    if [ "$first" -ne 0 ]; then
      failures+=("$label: $got of $want pictures, picture $((first - 1)) (from 0) differs first")
    fi
  done
done

if [ ${#failures[@]} -eq 0 ]; then
  echo "$name: all $want pictures bit-exact in every configuration"
  if [ $expected -eq 0 ]; then
    echo "$name now decodes bit-exact: add it to the expected list in $here/CMakeLists.txt"
  fi
  exit 0
fi
for failure in "${failures[@]}"; do echo "$name: $failure"; done
if [ $expected -eq 1 ]; then
  echo "$name is expected to decode bit-exact" >&2
  exit 1
fi
echo "skipped: $name is not yet expected to decode bit-exact"
exit 77
