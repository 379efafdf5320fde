#!/usr/bin/env bash
# The held-out figures of a model file, one file per row of the card's tables:
# OUTDIR/heldout-GROUP.json, as evaluate.py writes them; judge.py compares them.
# The sets are retrain.sh's (DATA_ONLY=1 makes them).
#   models/parcel/heldout.sh MODEL OUTDIR [PROCESSES]
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: heldout.sh MODEL OUTDIR [PROCESSES]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
model=$(readlink -f "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
procs=${3:-1}
[[ $procs =~ ^[1-9][0-9]?$ ]] || { echo "heldout.sh: PROCESSES must be a number from 1 to 99" >&2; exit 2; }
[ -f "$model" ] || { echo "heldout.sh: no model file $1" >&2; exit 2; }
cd "$here"
groups="drawn data/eval1280_24 data/eval640_24
parcelfree300 data/eval1280_empty data/eval1280_empty2
parcelfree1200 data/eval1280_empty3
renders data/render_val
renders_empty data/render_val_empty data/render_val_empty2
designs2 data/render_d2val
designs2_empty data/render_d2val_empty
larger data/eval1280_big data/eval640_big
second data/s2_eval1280 data/s2_eval640
second_empty data/s2_eval_empty
third_empty data/s3_eval_empty
third data/s3_eval1280"
export model out
# shellcheck disable=SC2016
echo "$groups" | xargs -P "$procs" -L 1 sh -c '
    nice -n 10 /usr/bin/python3 evaluate.py --model "$model" --data "$@" --json "$out/heldout-$0.json.part" > /dev/null &&
        mv "$out/heldout-$0.json.part" "$out/heldout-$0.json"'
echo "held-out figures of $1 in $2"
