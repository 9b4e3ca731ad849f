#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds a user's program
# (a copy of tests/install/consumer, away from the source tree) against the
# installed copy alone, twice: through pkg-config and through
# find_package(jvtlib). Each build decodes one stream, and its pictures must
# equal the installed h264dec's, whose md5s must equal the reference md5s
# (without ../shared, a stream made by ffmpeg). Every public header must
# also compile on its own.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libjvtlib.a lib/libjvtlib.so bin/h264dec bin/tarvix include/jvtlib/jvtlib.h \
         lib/pkgconfig/jvtlib.pc lib/cmake/jvtlib/jvtlibConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

for h in "$prefix"/include/jvtlib/*.h; do
  echo "#include <jvtlib/$(basename "$h")>" | g++ -std=c++17 -fsyntax-only -Wall -Werror -I"$prefix/include" -x c++ - ||
    { echo "$(basename "$h") does not compile on its own"; exit 1; }
done

stream="$src/../shared/conformance/streams/CI_MW_D.264"
reference="$src/../shared/conformance/md5/CI_MW_D.md5"
if [ ! -f "$stream" ]; then
  command -v ffmpeg >/dev/null || { echo "no stream and no ffmpeg to make one"; exit 77; }
  stream="$work/made.264"
  ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 30 -pix_fmt yuv420p -c:v libx264 -bf 2 "$stream"
  reference=""
fi
"$prefix/bin/h264dec" --md5 "$stream" "$work/h264dec.yuv" >"$work/h264dec.md5"
if [ -n "$reference" ]; then
  cmp "$work/h264dec.md5" <(awk '{print $1}' "$reference") || { echo "installed h264dec: md5s differ"; exit 1; }
fi
pictures=$(wc -l <"$work/h264dec.md5")
[ "$pictures" -gt 0 ] || { echo "installed h264dec: no picture"; exit 1; }

consumer="$work/consumer"
cp -r "$src/tests/install/consumer" "$consumer"

# pkg-config, shared library.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
g++ -std=c++17 -O1 -Wall -Wextra -Werror "$consumer/decode_yuv.cpp" $(pkg-config --cflags jvtlib) \
    $(pkg-config --libs jvtlib) -Wl,-rpath,"$prefix/lib" -o "$work/decode_pc"
"$work/decode_pc" "$stream" "$work/pc.yuv"
cmp "$work/pc.yuv" "$work/h264dec.yuv" || { echo "pkg-config build: pictures differ from h264dec's"; exit 1; }

# find_package, static library.
cmake -S "$consumer" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm" >/dev/null
"$work/cm/decode_yuv" "$stream" "$work/cm.yuv"
cmp "$work/cm.yuv" "$work/h264dec.yuv" || { echo "find_package build: pictures differ from h264dec's"; exit 1; }
echo "installed library: both builds decode $pictures pictures as the installed h264dec does"
