#!/usr/bin/env bash
# The main job: installs the packages, builds the engines and the two runners, and
# runs them on the bundled samples with the demo networks.
#   scripts/demo.sh [OUT_DIR]        (default: build/demo)
# The runners find the demo networks in models/ through the build tree's
# share/camera_intelligence/models link, as an install would.
# Prints the parcel engine's answer for every frame of samples/doorstep.mp4 and
# samples/doorstep-hard.mp4 and every sound event of samples/alarms.wav and
# samples/alarms-hard.wav, and writes into OUT_DIR the annotated videos
# (doorstep-annotated.mp4, doorstep-hard-annotated.mp4) and copies of the
# printouts (hence no progress bars: the printouts pass through tee).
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

# Runs parcel-run on samples/NAME.mp4 with the fences of samples/NAME.args.
parcel_demo() {
    local name=$1 fences
    read -r -a fences < "$root/samples/$name.args"
    echo "== parcel-run on samples/$name.mp4"
    "$build/bin/parcel-run" "${fences[@]}" \
        --annotate "$out/$name-annotated.mp4" --no-progress "$root/samples/$name.mp4" | tee "$out/$name.txt"
}
sound_demo() {
    local name=$1
    echo "== sound-run on samples/$name.wav (played at 5x real time)"
    "$build/bin/sound-run" --speed 5 --no-progress "$root/samples/$name.wav" |
        tee "$out/$name.txt"
}
parcel_demo doorstep
sound_demo alarms
# The harder pair: made by the evaluation family's generators (models/eval/).
parcel_demo doorstep-hard
sound_demo alarms-hard
echo "== annotated videos: $out/doorstep-annotated.mp4, $out/doorstep-hard-annotated.mp4"
