#!/usr/bin/env bash
# Rebuilds the parcel demo network from nothing: installs the Debian packages,
# generates the synthetic scenes, trains, exports package_detect.rknn and
# measures it. Seeded throughout; about 30 minutes on two quiet cores (the
# training stops at 38 minutes whatever the load, generation takes longer on a
# busy machine).
#   models/parcel/retrain.sh            # everything
#   SKIP_APT=1 models/parcel/retrain.sh # packages already there
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
py=/usr/bin/python3   # Debian's interpreter: the packages below live there
nice_="nice -n 10"
export OMP_WAIT_POLICY=PASSIVE   # spinning threads starve on a shared machine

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
# Training: scenes with the usual mix of 0 to 4 parcels among distractors, plus
# crowded scenes (2 to 7 parcels) for more parcels per unit of compute.
# Validation (for the confidence calibration) and held-out test: the usual mix, their own seeds.
gen data/train --count 3000 --size 352 --seed 1 --min-size 16
gen data/train_d24 --count 3000 --size 352 --seed 3 --parcels 2 7
gen data/val1280 --count 80 --width 1280 --height 720 --px-scale 2 --seed 800011
gen data/val640 --count 40 --size 640 --seed 800012
gen data/eval1280_24 --count 120 --width 1280 --height 720 --px-scale 2 --seed 900011
gen data/eval640_24 --count 60 --size 640 --seed 900012

$nice_ $py train.py --data data/train data/train_d24 --out runs/parcelnet.pt ${TRAIN_ARGS:-}
$nice_ $py calibrate.py --weights runs/parcelnet.pt --data data/val1280 data/val640 --out runs/calibrated.pt
$nice_ $py export.py --weights runs/calibrated.pt --out runs/package_detect.rknn
$nice_ $py evaluate.py --model runs/package_detect.rknn --data data/eval1280_24 data/eval640_24 \
    --bench 30 --json runs/evaluation.json
cp runs/package_detect.rknn package_detect.rknn
cp runs/evaluation.json evaluation.json
cp runs/calibrated.json calibration.json
echo "package_detect.rknn and evaluation.json updated"
