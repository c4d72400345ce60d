#!/bin/sh
# Rebuilds the faceplate and skin PNGs in assets/faceplate/ from generator.cpp.
# Needs libcairo2-dev, libfreetype-dev and libpng-dev. The plug-in's build
# never runs this; commit the PNGs it writes after looking at them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-"$here/../../build/artwork"}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2
"$build/faceplate-generator" "$here/../fonts/Jost_500Medium.ttf" "$here/../faceplate"
