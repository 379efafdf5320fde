#!/usr/bin/env bash
# Rebuilds the sound demo network from nothing, deterministically for a seed:
# installs what it needs, builds the feature tool, synthesises the audio,
# extracts the engine's features, trains, exports cedmini5s.rknn and evaluates
# it on held-out clips the way the engine reports.
#
#   models/sound/retrain.sh
#
# The network is fine-tuned from the one it replaces (BASE_REV's
# cedmini5s.rknn, read from git) for STEPS steps: a shared two-core machine
# cannot train the broader synthesis from scratch in reasonable time.
# FROM_SCRATCH=1 starts from random weights instead (30 epochs).
#
# Environment: SOUNDNET_DATA (work folder, default /tmp/soundnet; several GB),
# BUILD_DIR (default build/ at the top of the tree), SEED (default 9),
# LABELS_CSV (the AudioSet label table; see below), STEPS (default 18000),
# TRAIN_PER_CLASS (default 1000), MINUTES (wall-time cap of the training,
# default 90), JOBS (synthesis processes, default 1), SKIP_APT=1 to leave the
# packages alone, TRAIN_ARGS (further train.py options), KINDS (the kinds to
# synthesise, train and evaluate on, space-separated; default: all of synth.py's).
#
# The defaults make the committed network (version 6). The augmented round
# that was tried after it and not kept (version 7, see README.md) is
#   BASE_REV=c23b53d375d16346a0bd2058d5b91a2946254700 STEPS=12992 TRAIN_PER_CLASS=700 MINUTES=40 \
#   TRAIN_ARGS="--augment --quiet-mix --mix 0.5 --mix-neg 0.25" models/sound/retrain.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=${SOUNDNET_DATA:-/tmp/soundnet}
build=${BUILD_DIR:-$root/build}
seed=${SEED:-9}
base_rev=${BASE_REV:-99913c169ace37ed0f4c581bd7f0080d62907668}   # version 5
steps=${STEPS:-18000}
per_class=${TRAIN_PER_CLASS:-1000}   # training windows per positive kind (negatives: half)
py=/usr/bin/python3   # Debian's, where the packages below live

if [ "${SKIP_APT:-0}" != 1 ]; then
  # shellcheck disable=SC2046
  apt-get install -y --no-install-recommends $(grep -v '^#' "$here/requirements-debian.txt")
fi

cmake -S "$root" -B "$build" -DWERROR=ON >/dev/null
nice -n 10 cmake --build "$build" -j2 --target fbank_dump net_check engine_eval

mkdir -p "$data"
cd "$here/train"
# The machine is shared: everything heavy runs niced, with one thread.
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=PASSIVE   # spinning threads starve on a shared machine
run() { nice -n 10 "$py" "$@"; }
# The label file is committed; it is rewritten from the ontology's table when
# that is at hand (LABELS_CSV, or shared/data beside the checkout).
for csv in "${LABELS_CSV:-}" "$root/../shared/data/audioset_class_labels.csv" \
           /work/shared/data/audioset_class_labels.csv; do
  if [ -n "$csv" ] && [ -f "$csv" ]; then
    run labels.py --csv "$csv" --out "$here/clszh.txt"
    break
  fi
done
# KINDS is split into words below: names of kinds only, nothing a shell expands.
if [ -n "${KINDS:-}" ] && [[ ! $KINDS =~ ^[a-z_\ ]+$ ]]; then
  echo "KINDS: kind names (a-z and _) separated by spaces" >&2
  exit 2
fi
# shellcheck disable=SC2086
run synth.py --out "$data" --seed "$seed" --train-per-class "$per_class" --jobs "${JOBS:-1}" \
  ${KINDS:+--kinds $KINDS}
run features.py --tool "$build/bin/fbank_dump" --data "$data"
if [ -n "${FROM_SCRATCH:-}" ]; then
  # shellcheck disable=SC2086
  run train.py --data "$data" --out "$data/soundnet.pt" --seed "$seed" --threads 1 --minutes "${MINUTES:-90}" \
    ${TRAIN_ARGS:-}
else
  git -C "$here" show "$base_rev:models/sound/cedmini5s.rknn" > "$data/base.rknn"
  # shellcheck disable=SC2086
  # The wall-time cap only guards a machine far slower than expected: the
  # schedule then ends early but complete. Weights are saved after every epoch.
  run train.py --data "$data" --out "$data/soundnet.pt" --seed "$seed" --init-onnx "$data/base.rknn" \
    --lr 1e-3 --threads 1 --steps "$steps" --minutes "${MINUTES:-90}" ${TRAIN_ARGS:-}
fi
run calibrate.py --data "$data" --weights "$data/soundnet.pt" --seed "$seed"
run export.py --weights "$data/soundnet.pt" --out "$here/cedmini5s.rknn" --net-check "$build/bin/net_check"
# The quality table is over the held-out clips versions 5 to 7 were judged on,
# drawn by the generator as it was at HELD_REV (version 5's), so that the
# figures of one version can be set beside the last one's; the designs added
# since are in the training windows, not in these clips. The clips of the
# current generator (in $data/eval) are judged as well, for the log.
held_rev=${HELD_REV:-99913c169ace37ed0f4c581bd7f0080d62907668}
held="$data/heldout"
mkdir -p "$held/src"
git -C "$root" archive "$held_rev" models/sound/train | tar -x -C "$held/src"
(cd "$held/src/models/sound/train" && run synth.py --out "$held" --seed "$seed" --train-per-class 0 --jobs "${JOBS:-1}")
run features.py --tool "$build/bin/fbank_dump" --data "$held" --parts eval
run evaluate.py --data "$data" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt"
# Then the table, and a few clips of each kind played through the engine
# itself as a cross-check.
run evaluate.py --data "$held" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt" \
  --table "$here/quality.md" --engine "$build/bin/engine_eval" --engine-clips 3
