#!/usr/bin/env bash
# The evaluation in one command: builds the two runners (if needed), makes the
# evaluation family (if missing), runs parcel-run and sound-run on all of it and
# scores the answers.
#   models/eval/run.sh [--parcel-models DIR] [--sound-models DIR] [--data DIR]
#                      [--out DIR] [--speed X] [--only parcel|sound]
# Defaults: the networks in models/parcel and models/sound, the family in
# models/eval/data, the answers and the summary (summary.json, summary.md) in
# models/eval/results. sound-run plays at --speed times real time (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
pmodels=$root/models/parcel
smodels=$root/models/sound
data=$here/data
out=$here/results
speed=10
only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --parcel-models) pmodels=$2; shift 2 ;;
        --sound-models) smodels=$2; shift 2 ;;
        --data) data=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --speed) speed=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
py=/usr/bin/python3
build=$root/build

# The generators need Debian's numpy, OpenCV, SciPy, ffmpeg and espeak-ng.
if ! "$py" -c 'import numpy, cv2, scipy' 2>/dev/null || ! command -v ffmpeg >/dev/null ||
        ! command -v espeak-ng >/dev/null; then
    mapfile -t pkgs < <(grep -v '^\s*#' "$here/requirements-debian.txt" | grep -v '^\s*$')
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DWERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target parcel-run sound-run >/dev/null

mkdir -p "$data" "$out"
if [ "$only" != sound ]; then
    # doorsteps.py writes a video's truth last, after its mp4 is complete.
    missing=$("$py" "$here/doorsteps.py" --list "$data/parcel" | while read -r name _; do
        [ -f "$data/parcel/$name.json" ] || echo "--only $name"; done)
    if [ -n "$missing" ]; then
        echo "== making the doorstep videos in $data/parcel"
        # shellcheck disable=SC2086
        "$py" "$here/doorsteps.py" "$data/parcel" $missing
    fi
    mkdir -p "$out/parcel"
    : > "$out/parcel/stderr.log"
    echo "== parcel-run on $(ls "$data"/parcel/*.json | wc -l) videos"
    for truth in "$data"/parcel/*.json; do
        name=$(basename "$truth" .json)
        read -r -a fences < "$data/parcel/$name.args"
        "$build/bin/parcel-run" --models "$pmodels" "${fences[@]}" --json --boxes --no-progress \
            "$data/parcel/$name.mp4" > "$out/parcel/$name.jsonl" 2>> "$out/parcel/stderr.log"
        echo "   $name"
    done
fi
if [ "$only" != parcel ]; then
    if [ ! -f "$data/sound/truth.json" ]; then
        echo "== making the sound clips in $data/sound"
        "$py" "$here/sounds.py" "$data/sound"
    fi
    mkdir -p "$out/sound"
    : > "$out/sound/stderr.log"
    clips=("$data"/sound/*.wav)
    echo "== sound-run on ${#clips[@]} clips at ${speed}x real time"
    for wav in "${clips[@]}"; do
        name=$(basename "$wav" .wav)
        "$build/bin/sound-run" --models "$smodels" --speed "$speed" --json --no-progress "$wav" \
            > "$out/sound/$name.jsonl" 2>> "$out/sound/stderr.log"
    done
fi
echo "== summary ($out/summary.md, $out/summary.json)"
"$py" "$here/score.py" --data "$data" --results "$out" --json "$out/summary.json" --markdown "$out/summary.md"
