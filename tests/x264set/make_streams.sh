#!/usr/bin/env bash
# Makes the x264set streams: a synthetic moving source (a zooming fractal
# blended with a test pattern, scrolling, with noise and a fade in and out),
# encoded by the x264 tool into Annex B streams, one per line of streams.txt,
# each with NAME.md5 beside it: one line per output picture, the md5 of the
# picture's cropped I420 bytes (Y, then Cb, then Cr, rows contiguous) as
# ffmpeg decodes it.
#
#   make_streams.sh [--size WxH] [--frames N] [--table FILE] OUTDIR [NAME...]
#
# Without names every stream of the table (streams.txt unless --table names
# another file of the same form) is made. Everything runs on one
# thread with fixed options, so a machine makes the same streams every time.
# Exit status: 0 when every stream was made, 77 when x264 or ffmpeg is not
# installed, 2 for a usage error, 1 when making a stream failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
table="$here/streams.txt"
width=352
height=288
frames=30

die() { echo "make_streams: $*" >&2; exit 1; }
usage() {
  echo "make_streams: $*" >&2
  echo "usage: make_streams.sh [--size WxH] [--frames N] [--table FILE] OUTDIR [NAME...]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --size)
      [ $# -ge 2 ] || usage "--size needs WxH"
      [[ "$2" =~ ^([0-9]{2,4})x([0-9]{2,4})$ ]] || usage "bad size '$2'"
      width=$((10#${BASH_REMATCH[1]})); height=$((10#${BASH_REMATCH[2]}))
      shift 2 ;;
    --frames)
      [ $# -ge 2 ] || usage "--frames needs a count"
      [[ "$2" =~ ^[0-9]{1,4}$ ]] || usage "bad frame count '$2'"
      frames=$((10#$2))
      shift 2 ;;
    --table)
      [ $# -ge 2 ] || usage "--table needs a file"
      table=$2
      shift 2 ;;
    --) shift; break ;;
    -*) usage "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage "no output folder"
outdir=$1; shift
# Interlaced coding of 4:2:0 needs a height that splits into fields of even
# chroma height, so every dimension is a multiple of 4.
if [ $((width % 4)) -ne 0 ] || [ $((height % 4)) -ne 0 ] || [ "$width" -lt 16 ] || [ "$height" -lt 16 ] ||
   [ "$width" -gt 4096 ] || [ "$height" -gt 2304 ]; then
  usage "size ${width}x${height} must be multiples of 4 from 16x16 to 4096x2304"
fi
[ "$frames" -ge 1 ] && [ "$frames" -le 1000 ] || usage "frame count must be 1 to 1000"

for tool in x264 ffmpeg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_streams: the $tool tool is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
[ -r "$table" ] || die "cannot read $table"

# The table: names and their option words, in order.
names=()
declare -A options=()
while read -r name rest; do
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  [[ "$name" =~ ^[a-z0-9_]+$ ]] || die "bad stream name '$name' in $table"
  names+=("$name")
  options[$name]=$rest
done < "$table"

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${names[@]}")
for name in "${wanted[@]}"; do
  [ -n "${options[$name]+set}" ] || die "no stream '$name' in $table"
done

mkdir -p -- "$outdir" || die "cannot make $outdir"
work=$(mktemp -d "$outdir/.make.XXXXXX") || die "cannot make a work folder in $outdir"
trap 'rm -rf -- "$work"' EXIT

size="${width}x${height}"
# The fades run over a quarter of the pictures each (fade, set per stream);
# the source starts and ends part way through them (lead), so that no picture
# is plain black.
# Makes the raw I420 source: "progressive" at 25 frames a second, or
# "interlaced", two 50 Hz fields woven into each frame, top field first.
make_source() {
  local kind=$1 out=$2 rate=25 weave=""
  if [ "$kind" = interlaced ]; then rate=50; weave="tinterlace=mode=interleave_top,"; fi
  local graph="mandelbrot=size=$size:rate=$rate:maxiter=200:start_scale=2:end_scale=0.5,format=yuv420p[m];"
  graph+="testsrc2=size=$size:rate=$rate,format=yuv420p[t];"
  graph+="[t][m]blend=all_mode=average,scroll=h=0.002:v=0.001,noise=alls=6:allf=t,${weave}"
  graph+="fade=t=in:s=0:n=$fade,fade=t=out:s=$((lead + frames - fade)):n=$((fade + lead)),"
  graph+="trim=start_frame=$lead,setpts=PTS-STARTPTS[out0]"
  ffmpeg -nostdin -v error -threads 1 -f lavfi -i "$graph" -frames:v "$frames" \
    -pix_fmt yuv420p -f rawvideo -y "$out" || die "ffmpeg could not make the $kind source"
  local bytes
  bytes=$(stat -c %s "$out")
  [ "$bytes" -eq $(( ${size%x*} * ${size#*x} * 3 / 2 * frames )) ] ||
    die "the $kind source has $bytes bytes, not $frames pictures of $size"
}

common_size=$size
common_frames=$frames
# Makes one stream of the table into OUTDIR with its md5s. A "--join A B .."
# line makes streams A, B, .. and joins them, one sequence after another, and
# their md5s likewise: each sequence starts with its own SPS and IDR picture,
# so ffmpeg's pictures of each part are the joined stream's.
declare -A made=()
make_stream() {
  local name=$1 part
  local -a words partWords
  read -ra words <<< "${options[$name]}"
  if [ "${words[0]:-}" = --join ]; then
    [ ${#words[@]} -ge 3 ] || die "$name in $table joins fewer than two streams"
    for part in "${words[@]:1}"; do
      [ -n "${options[$part]+set}" ] || die "$name in $table joins '$part', which is not in it"
      read -ra partWords <<< "${options[$part]}"
      [ "${partWords[0]:-}" != --join ] || die "$name in $table joins the joined stream $part"
      [ -n "${made[$part]+set}" ] || make_stream "$part"
    done
    : > "$work/$name.264"
    : > "$work/$name.md5"
    for part in "${words[@]:1}"; do
      cat -- "$outdir/$part.264" >> "$work/$name.264"
      cat -- "$outdir/$part.md5" >> "$work/$name.md5"
    done
    mv -f -- "$work/$name.264" "$outdir/$name.264"
    mv -f -- "$work/$name.md5" "$outdir/$name.md5"
    made[$name]=1
    return
  fi
  # A stream's own "--size WxH" sets its source size and "--frames N" its
  # length; the other words go to the encoder.
  extra=()
  size=$common_size
  frames=$common_frames
  for ((i = 0; i < ${#words[@]}; i++)); do
    if [ "${words[i]}" = --frames ]; then
      [[ "${words[i + 1]:-}" =~ ^[0-9]{1,4}$ ]] && [ $((10#${words[i + 1]})) -ge 1 ] ||
        die "bad frame count for $name in $table"
      frames=$((10#${words[i + 1]}))
      i=$((i + 1))
    elif [ "${words[i]}" = --size ]; then
      [[ "${words[i + 1]:-}" =~ ^([0-9]{2,4})x([0-9]{2,4})$ ]] || die "bad size for $name in $table"
      [ $((10#${BASH_REMATCH[1]} % 4)) -eq 0 ] && [ $((10#${BASH_REMATCH[2]} % 4)) -eq 0 ] ||
        die "size of $name in $table must be multiples of 4"
      size=${words[i + 1]}
      i=$((i + 1))
    else
      extra+=("${words[i]}")
    fi
  done
  picture_bytes=$(( ${size%x*} * ${size#*x} * 3 / 2 ))
  kind=progressive
  for word in "${extra[@]}"; do
    if [ "$word" = --tff ] || [ "$word" = --bff ]; then kind=interlaced; fi
  done
  fade=$(( frames / 4 > 0 ? frames / 4 : 1 ))
  lead=$(( (fade + 1) / 2 ))
  source="$work/$kind-$size-$frames.yuv"
  [ -f "$source" ] || make_source "$kind" "$source"

  stream="$work/$name.264"
  if ! x264 --quiet --no-progress --threads 1 --demuxer raw --input-csp i420 \
      --input-res "$size" --fps 25 --frames "$frames" --keyint 15 --crf 24 \
      "${extra[@]}" -o "$stream" "$source" >"$work/$name.log" 2>&1 || [ ! -s "$stream" ]; then
    cat "$work/$name.log" >&2
    die "x264 could not encode $name"
  fi

  # framemd5 hashes each decoded picture as ffmpeg's raw video bytes: the
  # cropped planes, Y then Cb then Cr, rows contiguous. The size field proves
  # that each picture is exactly the cropped I420 picture.
  if ! ffmpeg -nostdin -v error -threads 1 -i "$stream" -fps_mode passthrough \
      -f framemd5 "$work/$name.framemd5"; then
    die "ffmpeg could not decode $name"
  fi
  awk -F', *' -v want="$picture_bytes" '
    /^#/ { next }
    NF != 6 || $5 != want || length($6) != 32 || $6 ~ /[^0-9a-f]/ { bad = 1; exit }
    { print $6 }
    END { if (bad) exit 1 }' "$work/$name.framemd5" > "$work/$name.md5" ||
    die "ffmpeg's pictures of $name are not ${size} I420 pictures"
  count=$(wc -l < "$work/$name.md5")
  [ "$count" -eq "$frames" ] || die "ffmpeg decoded $count pictures of $name, not $frames"

  mv -f -- "$stream" "$outdir/$name.264"
  mv -f -- "$work/$name.md5" "$outdir/$name.md5"
  made[$name]=1
}

for name in "${wanted[@]}"; do
  [ -n "${made[$name]+set}" ] || make_stream "$name"
done
