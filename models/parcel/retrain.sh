#!/usr/bin/env bash
# Rebuilds the parcel demo network: installs the Debian packages, generates the
# synthetic scenes, mines hard negatives, fine-tunes, exports package_detect.rknn
# and measures it. Seeded throughout.
#
# The network is fine-tuned from the one it replaces (BASE_REV's
# package_detect.rknn, read from git), because a from-scratch run needs more
# compute than a two-core machine gives in an afternoon. Hard negatives
# (parcel-free scenes a network still finds parcels in) come from two mining
# rounds: the first with the network before it (MINE1_REV, the two-layer stem),
# the second with BASE_REV's; BASE_REV's weights start the new network.
# FROM_SCRATCH=1 trains from random weights instead (5000 steps, as before).
#
#   models/parcel/retrain.sh            # everything
#   SKIP_APT=1 models/parcel/retrain.sh # packages already there
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
py=/usr/bin/python3   # Debian's interpreter: the packages below live there
nice_="nice -n 10"
export OMP_WAIT_POLICY=PASSIVE   # spinning threads starve on a shared machine
base_rev=${BASE_REV:-99913c169ace37ed0f4c581bd7f0080d62907668}
mine1_rev=${MINE1_REV:-db4de918c3187f86772e3141b65a0495a1e94ae7}

if [ -z "${SKIP_APT:-}" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    mapfile -t pkgs < <(grep -v '^\s*#' requirements-debian.txt | grep -v '^\s*$')
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi

mkdir -p data runs
gen() { # prefix, then gen_data.py arguments; skipped when already generated
    [ -f "$1.npz" ] || $nice_ $py gen_data.py --out "$@"
}
# Training scenes with the usual mix of 0 to 4 parcels among distractors.
# Validation (for the confidence calibration) and held-out test: the usual mix, their own seeds.
gen data/train --count 2000 --size 352 --seed 1 --min-size 16
gen data/val1280 --count 60 --width 1280 --height 720 --px-scale 2 --seed 800011
gen data/val640 --count 30 --size 640 --seed 800012
gen data/eval1280_24 --count 120 --width 1280 --height 720 --px-scale 2 --seed 900011
gen data/eval640_24 --count 60 --size 640 --seed 900012
# parcel-free doorsteps: every box on them is a false count
gen data/eval1280_empty --count 60 --width 1280 --height 720 --px-scale 2 --seed 900013 --parcels 0 0

if [ -n "${FROM_SCRATCH:-}" ]; then
    gen data/train_d24 --count 3000 --size 352 --seed 3 --parcels 2 7
    $nice_ $py train.py --data data/train data/train_d24 --out runs/parcelnet.pt ${TRAIN_ARGS:-}
else
    net_of() { # revision: the path of that revision's network, read from git once
        local f="runs/net-$1.rknn"
        if [ ! -f "$f" ]; then
            git -C "$here" show "$1:models/parcel/package_detect.rknn" > "$f.part"
            mv "$f.part" "$f"
        fi
        echo "$f"
    }
    mine1=$(net_of "$mine1_rev")
    base=$(net_of "$base_rev")
    # Parcel-free scenes on which each network reports boxes; together about a
    # quarter of the training images, as in the first round.
    [ -f data/hardneg.npz ] || $nice_ $py mine.py --model "$mine1" --out data/hardneg --count 700 --seed 5
    [ -f data/hardneg2.npz ] || $nice_ $py mine.py --model "$base" --out data/hardneg2 --count 3000 --seed 6
    init="runs/init-$base_rev.pt"   # named by its network, so another BASE_REV cannot reuse it
    [ -f "$init" ] || $nice_ $py warmstart.py --onnx "$base" --data data/train --out "$init"
    $nice_ $py train.py --init "$init" --freeze-bn --data data/train data/hardneg data/hardneg2 \
        --out runs/parcelnet.pt --iters 8000 --max-minutes 52 --lr 1e-3 --warmup 100 --ema 0.999 500 ${TRAIN_ARGS:-}
fi
$nice_ $py calibrate.py --weights runs/parcelnet.pt --data data/val1280 data/val640 --out runs/calibrated.pt
$nice_ $py export.py --weights runs/calibrated.pt --out runs/package_detect.rknn
$nice_ $py evaluate.py --model runs/package_detect.rknn --data data/eval1280_24 data/eval640_24 \
    --bench 30 --json runs/evaluation.json
$nice_ $py evaluate.py --model runs/package_detect.rknn --data data/eval1280_empty --json runs/evaluation_empty.json
cp runs/package_detect.rknn package_detect.rknn
cp runs/evaluation.json evaluation.json
cp runs/evaluation_empty.json evaluation_empty.json
cp runs/calibrated.json calibration.json
echo "package_detect.rknn and evaluation.json updated"
