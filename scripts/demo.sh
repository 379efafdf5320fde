#!/usr/bin/env bash
# The main job: installs the packages, builds the engines and the two runners, and
# runs them on the bundled samples with the demo networks.
#   scripts/demo.sh [OUT_DIR]        (default: build/demo)
# The runners find the demo networks in models/ through the build tree's
# share/camera_intelligence/models link, as an install would.
# Prints the parcel engine's answer for every frame of samples/doorstep.mp4 and
# every sound event of samples/alarms.wav, and writes into OUT_DIR the annotated
# video (doorstep-annotated.mp4) and copies of both printouts (hence no progress
# bars: the printouts pass through tee).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/demo}
build=$root/build

bash "$root/scripts/deps.sh"
# Configured as scripts/build.sh does, but only the runners and what they link
# are built.
cmake -S "$root" -B "$build" -DWERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target parcel-run sound-run
mkdir -p "$out"

read -r -a fences < "$root/samples/doorstep.args"
echo "== parcel-run on samples/doorstep.mp4"
"$build/bin/parcel-run" "${fences[@]}" \
    --annotate "$out/doorstep-annotated.mp4" --no-progress "$root/samples/doorstep.mp4" | tee "$out/doorstep.txt"
echo "== sound-run on samples/alarms.wav (played at 5x real time)"
"$build/bin/sound-run" --speed 5 --no-progress "$root/samples/alarms.wav" | tee "$out/alarms.txt"
echo "== annotated video: $out/doorstep-annotated.mp4"
