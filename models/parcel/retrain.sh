#!/usr/bin/env bash
# Rebuilds the parcel demo network: installs the Debian packages, draws, renders
# and mines the data, fine-tunes, exports package_detect.rknn and measures it.
# Seeded throughout; every set is made once and skipped when it already exists.
#
# ROUND=45 (the default) makes the committed network, the forty-fifth round's
# P45a: the forty-third round's P43a (below, trained here first) continued
# 10000 steps at the same rate, with the boxes P43a's committed file (read from
# git) puts on 8000 parcel-free scenes of the second generator added twice to
# its data.
# ROUND=43 makes P43a itself: the forty-first round's P41c (below, trained
# here first) continued 10000 steps at half the learning rate, with the boxes
# P41c's committed file (read from git) puts on 8000 parcel-free scenes, drawn
# and photographed, added twice to its data.
# ROUND=41 makes P41c itself: the thirty-fifth round's P35a (below, trained
# here first) widened function-preserving again, to 96 channels in the pyramid,
# then 21979 steps on the twenty-eighth round's data with the rendered frames,
# with and without parcels, drawn twice as often.
# ROUND=35 makes P35a itself: the nineteenth round's P19b (BASE_REV's
# package_detect.rknn, read from git) widened function-preserving to
# 48-64-96-128 channels and 64 in the pyramid (widen.py), then 25000 steps on
# the twenty-eighth round's data.
# ROUND=29 makes the twenty-ninth round's P29a instead: P19b at its own width,
# 15000 steps on the same data. That data holds
# parcel-free scenes mined with networks that were never committed (N12, N14a
# and P26b of rounds twelve, fourteen and twenty-six); they are trained here
# first from their own recipes (the second round's or P19b's committed weights)
# and only mined with, so a rebuild trains four networks in all (their mined
# sets match the originals only if training repeats itself exactly; the card
# gives their sizes to compare). Mined with
# committed networks: data/hardneg (MINE1_REV, the two-layer stem),
# data/hardneg2 (99913c1), data/hardneg3 (the second round) and
# data/hardneg6/7 (P19b).
#
# ROUND=2 makes the second round's network instead, as this script did before:
# fine-tuned 8000 steps from BASE_REV (default 99913c1) on the drawn scenes and
# two mining rounds, the first with MINE1_REV, the second with BASE_REV.
# FROM_SCRATCH=1, in either round, trains from random weights on the first
# round's two drawn sets instead (5000 steps, as before).
#
# DATA_ONLY=1 stops after the sets that need no training (the held-out sets
# included). JOBS=N (default 1) runs N Blender processes side by side on a set
# and gives the drawing and mining programs N workers (at least their own 2);
# a frame or scene depends on its seed and index alone, so N changes no data.
# TRAIN_ARGS are added to the last training's arguments.
#
#   models/parcel/retrain.sh                     # everything
#   SKIP_APT=1 JOBS=8 models/parcel/retrain.sh   # packages already there, 8 processes
#   SKIP_APT=1 ROUND=43 models/parcel/retrain.sh # P43a
#   SKIP_APT=1 ROUND=41 models/parcel/retrain.sh # P41c
#   SKIP_APT=1 ROUND=35 models/parcel/retrain.sh # P35a
#   SKIP_APT=1 ROUND=29 models/parcel/retrain.sh # P29a
#   SKIP_APT=1 ROUND=2 models/parcel/retrain.sh  # the second round
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
py=/usr/bin/python3   # Debian's interpreter: the packages below live there
blender=/usr/bin/blender
nice_="nice -n 10"
export OMP_WAIT_POLICY=PASSIVE   # spinning threads starve on a shared machine

die() { echo "retrain.sh: $*" >&2; exit 2; }
is_rev() { [[ $1 =~ ^[0-9a-f]{7,40}$ ]]; }

round=${ROUND:-45}
[[ $round =~ ^(2|29|35|41|43|45)$ ]] || die "ROUND must be 2, 29, 35, 41, 43 or 45"
jobs=${JOBS:-1}
[[ $jobs =~ ^[1-9][0-9]?$ ]] || die "JOBS must be a number from 1 to 99"
workers=$(( jobs > 2 ? jobs : 2 ))
if [ "$round" = 2 ]; then
    base_rev=${BASE_REV:-99913c169ace37ed0f4c581bd7f0080d62907668}
    mine2_rev=$base_rev   # the second round mined with the network it started from
else
    base_rev=${BASE_REV:-adba5eca6e3092f00436d26937e3208c0956ee7b}   # P19b
    mine2_rev=99913c169ace37ed0f4c581bd7f0080d62907668
fi
mine1_rev=${MINE1_REV:-db4de918c3187f86772e3141b65a0495a1e94ae7}
second_rev=cad7a1443d6a46e26c88bb9a75c21cfc6a6fb27b   # the second round's network
p19b_rev=adba5eca6e3092f00436d26937e3208c0956ee7b
p41c_rev=4e783e4bd310fc8462053433ef241a64dbb64e87
p43a_rev=0002c9baf7c49950d19a2df31bd22b14a90829b0
is_rev "$base_rev" || die "BASE_REV must be a hexadecimal commit id"
is_rev "$mine1_rev" || die "MINE1_REV must be a hexadecimal commit id"
read -r -a train_args <<< "${TRAIN_ARGS:-}"

if [ -z "${SKIP_APT:-}" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    mapfile -t pkgs < <(grep -v '^\s*#' requirements-debian.txt | grep -v '^\s*$')
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi

mkdir -p data runs
gen() { # prefix, then gen_data.py arguments; skipped when already generated
    [ -f "$1.npz" ] || $nice_ $py gen_data.py --workers "$workers" --out "$@"
}
net_of() { # revision: reads that revision's network from git into runs/net-REV.rknn once
    # (called as a command, not in $(...), so that a failing git stops the script)
    local f="runs/net-$1.rknn"
    [ -f "$f" ] && return
    git -C "$here" show "$1:models/parcel/package_detect.rknn" > "$f.part"
    mv "$f.part" "$f"
}
mine() { # prefix, model file, then mine.py arguments; skipped when already mined
    local out=$1 model=$2
    shift 2
    [ -f "$out.npz" ] || $nice_ $py mine.py --workers "$workers" --model "$model" --out "$out" "$@"
}
mine_with() { # prefix, revision, then mine.py arguments: mined with that revision's network
    local out=$1 rev=$2
    shift 2
    [ -f "$out.npz" ] && return
    net_of "$rev"
    mine "$out" "runs/net-$rev.rknn" "$@"
}
renders() { # name, frames, packing seed, variants, then render_scenes.py options:
    # renders data/NAME/ in JOBS Blender processes (frames already there are
    # skipped) and packs it into data/NAME.npy/.npz; skipped when packed
    local name=$1 count=$2 pack_seed=$3 variants=$4
    shift 4
    [ -f "data/$name.npz" ] && return
    local per=$(( (count + jobs - 1) / jobs )) start n pids=() pid failed=""
    for (( start = 0; start < count; start += per )); do
        n=$(( count - start < per ? count - start : per ))
        $nice_ $blender -b --factory-startup --python-exit-code 1 --python render_scenes.py -- \
            --out "data/$name" --start "$start" --count "$n" "$@" > "runs/render-$name-$start.log" 2>&1 &
        pids+=("$!")
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    [ -z "$failed" ] || die "rendering data/$name failed (runs/render-$name-*.log)"
    n=$(find "data/$name" -maxdepth 1 -name '[0-9]*.json' | wc -l)
    [ "$n" -eq "$count" ] || die "data/$name holds $n rendered frames, not $count"
    $nice_ $py pack_renders.py --renders "data/$name" --out "data/$name" --variants "$variants" --seed "$pack_seed"
}
warm() { # revision: the start weights from that revision's network, made once
    local init="runs/init-$1.pt"   # named by its network, so another revision cannot reuse it
    [ -f "$init" ] && return
    net_of "$1"
    $nice_ $py warmstart.py --onnx "runs/net-$1.rknn" --data data/train --out "$init"
}
fine_tune() { # weights out, start weights, seed, steps, time cap in minutes, then the
    # training sets (and, after them, any further train.py options): the fine-tuning
    # every round since the second shares
    local out=$1 init=$2 seed=$3 iters=$4 minutes=$5
    shift 5
    $nice_ $py train.py --init "$init" --seed "$seed" --freeze-bn --out "$out" --iters "$iters" \
        --max-minutes "$minutes" --lr 1e-3 --warmup 100 --ema 0.999 500 --threads 1 --data "$@"
}
candidate() { # name, start weights, seed, steps, then its training sets: the network
    # runs/NAME.rknn, trained, calibrated and exported once, to mine with
    local name=$1 init=$2 seed=$3 iters=$4
    shift 4
    [ -f "runs/$name.rknn" ] && return
    fine_tune "runs/$name.pt" "$init" "$seed" "$iters" 85 "$@"
    $nice_ $py calibrate.py --weights "runs/$name.pt" --data data/val1280 data/val640 --out "runs/$name-calibrated.pt"
    $nice_ $py export.py --weights "runs/$name-calibrated.pt" --out "runs/$name.rknn"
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
    [ -z "${DATA_ONLY:-}" ] || { echo "data made"; exit 0; }
    $nice_ $py train.py --data data/train data/train_d24 --out runs/parcelnet.pt "${train_args[@]}"
elif [ "$round" = 2 ]; then
    # Parcel-free scenes on which each network reports boxes; together about a
    # quarter of the training images, as in the first round.
    mine_with data/hardneg "$mine1_rev" --count 700 --seed 5
    mine_with data/hardneg2 "$mine2_rev" --count 3000 --seed 6
    [ -z "${DATA_ONLY:-}" ] || { echo "data made"; exit 0; }
    warm "$base_rev"
    $nice_ $py train.py --init "runs/init-$base_rev.pt" --freeze-bn --data data/train data/hardneg data/hardneg2 \
        --out runs/parcelnet.pt --iters 8000 --max-minutes 52 --lr 1e-3 --warmup 100 --ema 0.999 500 "${train_args[@]}"
else
    # Held-out sets of the later rounds: 240 + 1200 more parcel-free frames,
    # five times larger drawn sets, the second generator's frames and the
    # third generator's frames, parcel-free and with parcels.
    gen data/eval1280_empty2 --count 240 --width 1280 --height 720 --px-scale 2 --seed 900014 --parcels 0 0
    gen data/eval1280_empty3 --count 1200 --width 1280 --height 720 --px-scale 2 --seed 900015 --parcels 0 0
    gen data/eval1280_big --count 600 --width 1280 --height 720 --px-scale 2 --seed 900021
    gen data/eval640_big --count 300 --size 640 --seed 900022
    gen data/s2_eval1280 --generator second --count 300 --width 1280 --height 720 --px-scale 2 --seed 900031
    gen data/s2_eval640 --generator second --count 150 --size 640 --seed 900032
    gen data/s2_eval_empty --generator second --count 300 --width 1280 --height 720 --px-scale 2 --seed 900033 --parcels 0 0
    gen data/s3_eval_empty --generator third --count 300 --width 1280 --height 720 --px-scale 2 --seed 900041 --parcels 0 0
    gen data/s3_eval1280 --generator third --count 300 --width 1280 --height 720 --px-scale 2 --seed 900042
    # Held-out renders: with parcels, without (20 + 200), and the broader designs.
    renders render_val 40 52 1 --seed 42 --empty 0 --min-size 24 --samples 8
    renders render_val_empty 20 53 1 --seed 43 --empty 1 --min-size 24 --samples 8
    renders render_val_empty2 200 54 1 --seed 44 --empty 1 --min-size 24 --samples 8
    renders render_d2val 40 104 1 --seed 102 --empty 0 --min-size 24 --samples 8 --designs 2
    renders render_d2val_empty 20 105 1 --seed 103 --empty 1 --min-size 24 --samples 8 --designs 2

    # Training sets in the order they joined the lineage. Mined with committed
    # networks: the first, second and third mining rounds, and P19b's on both grounds.
    mine_with data/hardneg "$mine1_rev" --count 700 --seed 5
    mine_with data/hardneg2 "$mine2_rev" --count 3000 --seed 6
    renders render_train 255 51 3 --seed 41 --empty 0.25 --min-size 16 --samples 8
    renders render_empty61 523 71 2 --seed 61 --empty 1 --min-size 16 --samples 8
    mine_with data/hardneg3 "$second_rev" --count 4000 --seed 8
    gen data/photo_train --count 2000 --size 352 --seed 161 --ground photo
    gen data/photo_empty --count 1000 --size 352 --seed 162 --ground photo --parcels 0 0
    gen data/photo_train2 --count 2000 --size 352 --seed 171 --ground photo
    gen data/photo_empty2 --count 1000 --size 352 --seed 172 --ground photo --parcels 0 0
    gen data/s2_train --generator second --count 2500 --size 352 --seed 191
    gen data/s2_empty --generator second --count 800 --size 352 --seed 192 --parcels 0 0
    gen data/s2_train2 --generator second --count 2500 --size 352 --seed 193
    gen data/s2_empty2 --generator second --count 800 --size 352 --seed 194 --parcels 0 0
    mine_with data/hardneg6 "$p19b_rev" --count 4000 --seed 11 --ground photo
    mine_with data/hardneg7 "$p19b_rev" --count 4000 --seed 12
    # crowded scenes of both generators, and the second generator's empty ones
    gen data/s2_crowd --generator second --count 2500 --size 352 --seed 197 --parcels 2 5
    gen data/s2_crowd_empty --generator second --count 800 --size 352 --seed 198 --parcels 0 0
    gen data/crowd --count 2500 --size 352 --seed 199 --min-size 16 --parcels 2 5
    if [ "$round" -ge 43 ]; then
        # P41c's false boxes, on both grounds
        mine_with data/hardneg10 "$p41c_rev" --count 4000 --seed 15
        mine_with data/hardneg11 "$p41c_rev" --count 4000 --seed 16 --ground photo
    fi
    if [ "$round" -ge 45 ]; then
        # P43a's false boxes on the second generator's scenes
        mine_with data/hardneg12 "$p43a_rev" --count 4000 --seed 17 --generator second
        mine_with data/hardneg13 "$p43a_rev" --count 4000 --seed 18 --generator second
    fi
    [ -z "${DATA_ONLY:-}" ] || { echo "data made; the sets mined with N12, N14a and P26b need those trained first"; exit 0; }

    # The mining networks that were never committed, each from its round's recipe.
    r12=(data/train data/hardneg data/hardneg2 data/render_train data/render_empty61 data/hardneg3)
    warm "$second_rev"
    candidate n12 "runs/init-$second_rev.pt" 7 10000 "${r12[@]}"
    mine data/hardneg4 runs/n12.rknn --count 4000 --seed 9
    candidate n14a "runs/init-$second_rev.pt" 7 10000 "${r12[@]}" data/hardneg4
    mine data/hardneg5 runs/n14a.rknn --count 4000 --seed 10
    p24=("${r12[@]}" data/photo_train data/photo_empty data/photo_train2 data/photo_empty2
         data/s2_train data/s2_empty data/s2_train2 data/s2_empty2 data/hardneg6 data/hardneg7
         data/hardneg4 data/hardneg5)
    warm "$p19b_rev"
    candidate p26b "runs/init-$p19b_rev.pt" 11 15000 "${p24[@]}" data/s2_crowd data/s2_crowd_empty
    mine data/hardneg8 runs/p26b.rknn --count 4000 --seed 13 --ground photo
    mine data/hardneg9 runs/p26b.rknn --count 4000 --seed 14
    p28=("${p24[@]}" data/s2_crowd data/s2_crowd_empty data/hardneg8 data/hardneg9 data/crowd)

    warm "$base_rev"
    init="runs/init-$base_rev.pt" seed=16 iters=15000 minutes=85
    sets=("${p28[@]}")
    if [ "$round" != 29 ]; then
        # Wider, and trained longer: at 15000 steps the wider network had found
        # barely more parcels than P29a. The cap only guards a slow machine.
        wide="runs/wide-$base_rev.pt"
        [ -f "$wide" ] || $nice_ $py widen.py --weights "$init" --width 48 64 96 128 --head 64 --noise 0.005 \
            --seed 34 --out "$wide"
        init=$wide seed=35 iters=25000 minutes=240
    fi
    if [ "$round" -ge 41 ]; then
        # P35a first: the larger pyramid grows from its trained weights.
        [ -f runs/p35a.pt ] || fine_tune runs/p35a.pt "$init" "$seed" "$iters" "$minutes" "${p28[@]}"
        wide="runs/wide-p35a.pt"
        [ -f "$wide" ] || $nice_ $py widen.py --weights runs/p35a.pt --width 48 64 96 128 --head 96 --noise 0.005 \
            --seed 7 --out "$wide"
        # The larger pyramid alone put fewer boxes on parcel-free frames but
        # found fewer rendered parcels; the renders drawn twice as often, the
        # empty ones too, keep both. The recorded run ended on its 50-minute
        # cap at step 21979 on a busy machine: the step count stands in for
        # the cap, so the schedule does not depend on the machine.
        init=$wide seed=52 iters=21979
        sets+=(data/render_train data/render_empty61)
    fi
    lr=()
    if [ "$round" -ge 43 ]; then
        # P41c first; its trained weights, before calibration, go on at half
        # the learning rate with its own false boxes, listed twice: once,
        # they cut the false boxes on parcel-free frames too little.
        [ -f runs/p41c.pt ] || fine_tune runs/p41c.pt "$init" "$seed" "$iters" "$minutes" "${sets[@]}"
        init=runs/p41c.pt seed=56 iters=10000 minutes=40
        sets+=(data/hardneg10 data/hardneg11 data/hardneg10 data/hardneg11)
        lr=(--lr 5e-4)
    fi
    if [ "$round" -ge 45 ]; then
        # P43a first, the same way on from its weights with its own false
        # boxes on the other generator's scenes: P41c's had come from the
        # first generator's alone.
        [ -f runs/p43a.pt ] || fine_tune runs/p43a.pt "$init" "$seed" "$iters" "$minutes" "${sets[@]}" "${lr[@]}"
        init=runs/p43a.pt seed=62
        sets+=(data/hardneg12 data/hardneg13 data/hardneg12 data/hardneg13)
    fi
    # TRAIN_ARGS are options: they end the list of sets and override the shared ones.
    fine_tune runs/parcelnet.pt "$init" "$seed" "$iters" "$minutes" "${sets[@]}" "${lr[@]}" "${train_args[@]}"
fi
$nice_ $py calibrate.py --weights runs/parcelnet.pt --data data/val1280 data/val640 --out runs/calibrated.pt
$nice_ $py export.py --weights runs/calibrated.pt --out runs/package_detect.rknn
$nice_ $py evaluate.py --model runs/package_detect.rknn --data data/eval1280_24 data/eval640_24 \
    --bench 30 --json runs/evaluation.json
$nice_ $py evaluate.py --model runs/package_detect.rknn --data data/eval1280_empty --json runs/evaluation_empty.json
if [ "$round" != 2 ] && [ -z "${FROM_SCRATCH:-}" ]; then
    # the later rounds' held-out figures, one file per row of the card's tables;
    # judge.py compares them with another network's
    ./heldout.sh runs/package_detect.rknn runs "$jobs"
fi
cp runs/package_detect.rknn package_detect.rknn
cp runs/evaluation.json evaluation.json
cp runs/evaluation_empty.json evaluation_empty.json
cp runs/calibrated.json calibration.json
echo "package_detect.rknn and evaluation.json updated"
