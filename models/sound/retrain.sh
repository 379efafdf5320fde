#!/usr/bin/env bash
# Rebuilds the sound demo network from nothing, deterministically for a seed:
# installs what it needs, builds the feature tool, synthesises the audio,
# extracts the engine's features, trains, exports cedmini5s.rknn and evaluates
# it on held-out clips the way the engine reports.
#
#   models/sound/retrain.sh
#
# The network is fine-tuned from an earlier one (BASE_REV's cedmini5s.rknn,
# read from git) for STEPS steps: a shared two-core machine cannot train the
# broader synthesis from scratch in reasonable time.
# FROM_SCRATCH=1 starts from random weights instead (30 epochs, version 8's
# widths: WIDTHS applies to the fine-tuning only).
#
# Environment: SOUNDNET_DATA (work folder, default /tmp/soundnet; several GB),
# BUILD_DIR (default build/ at the top of the tree), SEED (default 9),
# LABELS_CSV (the AudioSet label table; see below), STEPS (default 24000),
# TRAIN_PER_CLASS (default 700), MINUTES (wall-time cap of the training,
# default 70; 90 from scratch), JOBS (synthesis processes, default 1), SKIP_APT=1 to leave the
# packages alone, TRAIN_ARGS (train.py options; default the augmentation
# below, TRAIN_ARGS= for none), KINDS (the kinds to synthesise, train and
# evaluate on, space-separated; default: all of synth.py's), LOW_SNR_PER_CLASS
# (windows per positive kind of synth.py's low-SNR set, joined to the usual
# ones for training, with 16 held-out low-SNR clips per positive kind drawn
# with seed LOW_EVAL_SEED, default 90, for the log; default 600; 0: no such set),
# LOUD_NEG_PER_KIND (windows per tonal negative kind of synth.py's
# loud-negative set, negatives mixed as the low-SNR positives plus a quarter
# of loud music and TV alone, joined after those; with 8 held-out clips per
# kind of the set drawn with seed LOW_EVAL_SEED for the log; default 145; 0:
# no such set), EXTRA_NEG_PER_KIND (more windows of every negative kind but
# silence, one set from each seed of EXTRA_NEG_SEEDS, default "19 29": other
# windows of the same designs, joined after those; default 350; 0: none),
# LOUD_NEG2_PER_KIND (a second loud-negative set, from seed LOUD_NEG2_SEED,
# default 39, joined last; default 290; 0: none), WIDTHS (the five
# convolutions' channels: BASE_REV's network is widened to them
# function-preserving before the fine-tuning, with seed WIDEN_SEED, default 9;
# default "64 80 112 128 128"; WIDTHS= keeps BASE_REV's widths), TRAIN_SEED
# (the training's and calibration's seed, default 10; the data keep SEED),
# THREADS (the training's threads, default 1), REC_SEEDS (recorded.py's sets of
# windows made with Debian packages' recordings, one per seed, joined last in
# this order, default "49 69"; their held-out clips, of other packages, are
# judged for the log; empty: no such set), REC_MORE_SEEDS (the same with
# recorded.py --more, the second round's packages too, joined after those,
# default "119"; empty: none), THEN_STEPS (default 8000: a continuation of
# that many steps from the first training's weights, on every window, at
# rate THEN_LR, default 3e-4; the first training then leaves REC_MORE_SEEDS'
# sets out; 0: no continuation, every set in the first training),
# SYNTH2_SEEDS (sets of the second generator's windows, synth2.py, 600 per
# positive kind and 300 per negative kind, default "211 241"; after the training
# above, each set joins every window so far for one more continuation at
# THEN_LR, of as many steps as the matching word of SYNTH2_STEPS, default
# "8000 12000", with the matching training seed of SYNTH2_TRAIN_SEEDS,
# default "10 11", the last of which also calibrates; empty: none),
# SYNTH2_EVAL_SEEDS (the second generator's held-out clips judged for the
# log, 10 per kind per seed, default "221 231"), FINAL_STEPS (default 12000:
# a last continuation of that many steps at THEN_LR with training seed
# FINAL_TRAIN_SEED, default 18, which also calibrates, on every window so far
# joined by: one more set of the second generator's windows per seed of
# FINAL_SYNTH2_SEEDS, default "271"; one set of recorded.py --more per seed of
# FINAL_REC_SEEDS, default "179", with 300 windows per positive kind, 100 per
# tonal negative kind and 800 per kind of recording alone; one set of phones
# ringing per seed of FINAL_PHONE_SEEDS, default "189": recorded.py --more's
# rec_phone and its phone-like tonal negatives, PHONE_KINDS, with 1600 and 200
# windows a kind, and 100 per positive kind; 0: none, which is version 22),
# ALARM_STEPS (default 12000: one more continuation of that many steps at
# THEN_LR with training seed ALARM_TRAIN_SEED, default 26, which also
# calibrates, on every window so far joined by: the alarm kinds, ALARM_KINDS,
# at low SNR, 1000 windows a kind, from synth.py --set low_snr per seed of
# ALARM_LOW_SEEDS, default "421", and from the second generator per seed of
# ALARM_SYNTH2_SEEDS, default "431"; tonal negatives at the same SNR, 290 a
# kind, from synth.py --set loud_neg per seed of ALARM_LOUD_SEEDS, default
# "461"; negatives made with recordings, 200 per tonal kind and 800 per kind
# of recording alone, per seed of ALARM_REC_SEEDS, default "471"; 0: none,
# which is version 27), SYNTH3_STEPS (default 12000: then the file as exported
# so far, which is version 30, is continued for that many steps at THEN_LR with
# training seed SYNTH3_TRAIN_SEED, default 32, which also calibrates, from its
# folded convolutions (train.py --init-onnx), on every window so far joined by
# one set of the third generator's windows, synth3.py, 600 per positive kind and
# 300 per negative kind, per seed of SYNTH3_SEEDS, default "541"; 0: none, which
# is version 30; the third generator's held-out clips of SYNTH3_EVAL_SEEDS,
# default "551 561", are judged for the log), NEG_STEPS (default 12000: then
# the file as exported so far, which is version 32, is continued for that many
# steps at THEN_LR with training seed NEG_TRAIN_SEED, default 39, which also
# calibrates, on every window so far joined by, in this order: the third
# generator's negative kinds, 400 windows a kind, per seed of NEG_SYNTH3_SEEDS,
# default "571"; recorded.py --more's negatives, 200 per tonal kind and 800 per
# kind of recording alone, per seed of NEG_REC_SEEDS, default "581"; the third
# generator's positive kinds, 600 a kind, per seed of NEG_SYNTH3_POS_SEEDS,
# default "631"; recorded.py --more's positives, 300 a kind, per seed of
# NEG_REC_POS_SEEDS, default "641"; 0: none, which is version 32; the third
# generator's held-out clips of NEG_SYNTH3_EVAL_SEEDS, default "611 621", and
# recorded.py --more's of NEG_EVAL_SEEDS, default "591 601", are judged for the
# log), SYNTH4_STEPS (default 24000: then the file as exported so far, which
# is version 34, is continued for that many steps at THEN_LR with training
# seed SYNTH4_TRAIN_SEED, default 49, which also calibrates, on every window so
# far joined by, in this order: the fourth generator's windows, synth4.py, 600
# per positive kind and 300 per negative kind, per seed of SYNTH4_SEEDS,
# default "801"; recorded.py --more --third's negatives, 200 per tonal kind and
# 1200 per kind of recording alone, per seed of SYNTH4_REC_SEEDS, default
# "751"; its positives, 300 a kind, per seed of SYNTH4_REC_POS_SEEDS, default
# "761"; 0: none, which is version 34; the fourth generator's held-out clips of
# SYNTH4_EVAL_SEEDS, default "811 821", and recorded.py --more --third's of
# SYNTH4_REC_EVAL_SEEDS, default "771 781", are judged for the log), SYNTH5_STEPS
# (default 12000: then the file as exported so far, which is version 38, is
# continued for that many steps at THEN_LR with training seed SYNTH5_TRAIN_SEED,
# default 62, which also calibrates, on every window so far joined by, in this
# order: alarms again, synth4.py's 1200 a kind per seed of ALARM2_SYNTH4_SEEDS,
# default "901", synth3.py's and synth2.py's 600 a kind per seed of
# ALARM2_SYNTH3_SEEDS and ALARM2_SYNTH2_SEEDS, defaults "911" and "921"; the
# tonal negatives of TONAL_KINDS, synth4.py's 300 a kind per seed of
# ALARM2_TONAL_SEEDS, default "931"; 100 windows of every negative kind but
# silence from each generator, the first to the fourth, with the seeds of
# ALARM2_NEG_SEEDS, default "941 951 961 971", in that order; and the fifth
# generator's windows, synth5.py, 600 per positive kind and 300 per negative
# kind, per seed of SYNTH5_SEEDS, default "1001"; 0: none, which is version 38;
# the fifth generator's held-out clips of SYNTH5_EVAL_SEEDS, default
# "1011 1021", are judged for the log). The last six stages' sets take about
# 15.5 GB (train.py maps them from the file rather than reading them).
#
# The defaults make the committed network (version 45: version 38, then 12000
# steps more with 25100 windows of alarms and negatives of the four generators
# and 6300 of the fifth generator, training seed 62; version 38 is version 34, then 24000
# steps more with 14400 windows of the fourth generator and 11500 made with a
# third round of recordings, training seed 49; version 34 is version 32, then 12000
# steps more with 18800 negative and 8100 positive windows of the third
# generator and of recordings, training seed 39; version 32 is version 30,
# then 12000 steps more with 14400 windows of the third generator, training
# seed 32; version 30 is version 27, then 12000
# steps more with 4000 low-SNR alarms from each generator, 5414 loud negatives
# and 6800 negatives made with recordings, training seed 26; version 27 is
# version 22, then 12000
# steps more with 14400 more of the second generator's windows, 8100 made with
# recordings and 3700 of phones ringing, training seed 18; version 22 is
# version 19, then 8000
# steps more on its windows and 14400 of the second generator's, which is
# version 21, then 12000 steps more with 14400 more of them, training seed 11;
# version 19 is version 8 widened to
# 64-80-112-128-128 channels, then fine-tuned on version 8's windows, 5400
# low-SNR positives, 2706 loud negatives, 2 x 10150 more negatives, 5414
# more loud negatives and 2 x 7300 windows made with recordings, 24000 steps,
# seed 10, which is version 17; then 8000 steps more on those and 8100
# windows made with the second round's recordings; it was trained with
# THREADS=2). Version 18 (tried, not kept) had the second round's set in its
# one training, version 17 none, version 16 one set of recordings, version
# 15 none:
#   SYNTH5_STEPS=0 THREADS=2 models/sound/retrain.sh        # version 38
#   SYNTH5_TRAIN_SEED=61 THREADS=2 models/sound/retrain.sh  # 45a (not kept; 63: 45c)
#   export SYNTH5_STEPS=0   # first, for the lines below
#   SYNTH4_STEPS=0 THREADS=2 models/sound/retrain.sh        # version 34
#   SYNTH4_STEPS=12000 SYNTH4_TRAIN_SEED=46 THREADS=2 \
#     models/sound/retrain.sh   # 37a (tried, not kept; 47 and 48 its other seeds)
#   export SYNTH4_STEPS=0   # first, for the lines below
#   NEG_STEPS=0 THREADS=2 models/sound/retrain.sh           # version 32
#   NEG_SYNTH3_POS_SEEDS= NEG_REC_POS_SEEDS= NEG_TRAIN_SEED=34 THREADS=2 \
#     models/sound/retrain.sh   # 33a (tried, not kept; 35 and 36 its other seeds)
#   export NEG_STEPS=0   # first, for the lines below
#   SYNTH3_STEPS=0 THREADS=2 models/sound/retrain.sh        # version 30
#   export SYNTH3_STEPS=0   # first, for the lines below
#   ALARM_STEPS=0 THREADS=2 models/sound/retrain.sh         # version 27
#   ALARM_STEPS=0 FINAL_STEPS=0 THREADS=2 models/sound/retrain.sh   # version 22
#   export ALARM_STEPS=0 FINAL_STEPS=0   # first, for the lines below
#   SYNTH2_SEEDS=211 SYNTH2_STEPS=8000 SYNTH2_TRAIN_SEEDS=10 THREADS=2 models/sound/retrain.sh   # version 21
#   SYNTH2_SEEDS= SYNTH2_STEPS= SYNTH2_TRAIN_SEEDS= THREADS=2 models/sound/retrain.sh   # version 19
#   export SYNTH2_SEEDS= SYNTH2_STEPS= SYNTH2_TRAIN_SEEDS=   # first, for the lines below
#   THEN_STEPS=0 THREADS=2 models/sound/retrain.sh          # version 18 (tried, not kept)
#   REC_MORE_SEEDS= THREADS=2 models/sound/retrain.sh       # version 17
#   REC_SEEDS=49 REC_MORE_SEEDS= THREADS=2 models/sound/retrain.sh   # version 16
#   REC_SEEDS= REC_MORE_SEEDS= THREADS=2 models/sound/retrain.sh     # version 15
#   REC_SEEDS= REC_MORE_SEEDS= TRAIN_SEED=9 THREADS=2 models/sound/retrain.sh   # version 14 (tried, not kept)
# Every version before 14 kept its base's widths and trained with the data's
# seed: the lines below take `export REC_SEEDS= REC_MORE_SEEDS= SYNTH2_SEEDS= SYNTH2_STEPS= SYNTH2_TRAIN_SEEDS= WIDTHS= TRAIN_SEED=9`
# first.
#   models/sound/retrain.sh                                 # version 13
# Version 8 itself (fine-tuned from version 6 with the augmentation, on all
# 39 kinds):
#   env $V8_OFF BASE_REV=c23b53d375d16346a0bd2058d5b91a2946254700 STEPS=12649 MINUTES=45 \
#     models/sound/retrain.sh                               # version 8
# The earlier rounds, on the 29 kinds before the tonal negatives were added:
#   env $V8_OFF KINDS="$V7_KINDS" BASE_REV=99913c169ace37ed0f4c581bd7f0080d62907668 \
#     STEPS=18000 TRAIN_PER_CLASS=1000 MINUTES=90 TRAIN_ARGS= models/sound/retrain.sh  # version 6
#   env $V8_OFF KINDS="$V7_KINDS" BASE_REV=c23b53d375d16346a0bd2058d5b91a2946254700 \
#     STEPS=12992 models/sound/retrain.sh                   # version 7 (tried, not kept)
# with V7_KINDS="smoke_detector fire_alarm siren police_siren ambulance fire_engine
#   civil_defense alarm_clock buzzer speech music sine beep silence white_noise
#   pink_noise brown_noise tv_babble traffic rain wind phone_ring ringtone doorbell
#   appliance_beep dog_bark knock birds vacuum" and
#   V8_OFF="LOW_SNR_PER_CLASS=0 LOUD_NEG_PER_KIND=0 EXTRA_NEG_PER_KIND=0 LOUD_NEG2_PER_KIND=0".
# The round after version 8, fine-tuned from it on its windows plus 2700 of
# the low-SNR set's:
#   STEPS=20000 MINUTES=40 LOW_SNR_PER_CLASS=300 LOUD_NEG_PER_KIND=0 EXTRA_NEG_PER_KIND=0 \
#     LOUD_NEG2_PER_KIND=0 models/sound/retrain.sh          # version 9 (tried, not kept)
# and the next, with as many loud negatives (14 tonal kinds x 145 and 676
# windows of loud music or TV alone: 2706) as there are low-SNR positives:
#   STEPS=16000 MINUTES=40 LOW_SNR_PER_CLASS=300 EXTRA_NEG_PER_KIND=0 LOUD_NEG2_PER_KIND=0 \
#     models/sound/retrain.sh                               # version 10 (tried, not kept)
# then 350 more windows of every negative kind but silence:
#   LOW_SNR_PER_CLASS=300 EXTRA_NEG_SEEDS=19 LOUD_NEG2_PER_KIND=0 \
#     models/sound/retrain.sh                               # version 11
#   LOUD_NEG2_PER_KIND=0 models/sound/retrain.sh            # version 12 (tried, not kept)
#   STEPS=36000 models/sound/retrain.sh                     # 13b (tried, not kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=${SOUNDNET_DATA:-/tmp/soundnet}
build=${BUILD_DIR:-$root/build}
seed=${SEED:-9}
base_rev=${BASE_REV:-46f1a3be9380e7ed14d95541259b2bb4a3266c1f}   # version 8
steps=${STEPS:-24000}
per_class=${TRAIN_PER_CLASS:-700}   # training windows per positive kind (negatives: half)
train_args=${TRAIN_ARGS---augment --quiet-mix --mix 0.5 --mix-neg 0.25}
low_per_class=${LOW_SNR_PER_CLASS:-600}
low_eval_seed=${LOW_EVAL_SEED:-90}
loud_per_kind=${LOUD_NEG_PER_KIND:-145}
extra_per_kind=${EXTRA_NEG_PER_KIND:-350}
extra_seeds=${EXTRA_NEG_SEEDS-19 29}
loud2_per_kind=${LOUD_NEG2_PER_KIND:-290}
loud2_seed=${LOUD_NEG2_SEED:-39}
widths=${WIDTHS-64 80 112 128 128}
widen_seed=${WIDEN_SEED:-9}
train_seed=${TRAIN_SEED:-10}
threads=${THREADS:-1}
rec_seeds=${REC_SEEDS-49 69}
rec_more_seeds=${REC_MORE_SEEDS-119}
then_steps=${THEN_STEPS:-8000}
then_lr=${THEN_LR:-3e-4}
s2_seeds=${SYNTH2_SEEDS-211 241}
s2_steps=${SYNTH2_STEPS-8000 12000}
s2_train_seeds=${SYNTH2_TRAIN_SEEDS-10 11}
s2_eval_seeds=${SYNTH2_EVAL_SEEDS-221 231}
final_steps=${FINAL_STEPS:-12000}
final_train_seed=${FINAL_TRAIN_SEED:-18}
final_s2_seeds=${FINAL_SYNTH2_SEEDS-271}
final_rec_seeds=${FINAL_REC_SEEDS-179}
final_phone_seeds=${FINAL_PHONE_SEEDS-189}
phone_kinds=${PHONE_KINDS-rec_phone phone_ring phone_tones old_phone electronic_ringtone ringtone phone_vibrating}
alarm_steps=${ALARM_STEPS:-12000}
alarm_train_seed=${ALARM_TRAIN_SEED:-26}
alarm_kinds=${ALARM_KINDS-smoke_detector fire_alarm alarm_clock buzzer}
alarm_low_seeds=${ALARM_LOW_SEEDS-421}
alarm_s2_seeds=${ALARM_SYNTH2_SEEDS-431}
alarm_loud_seeds=${ALARM_LOUD_SEEDS-461}
alarm_rec_seeds=${ALARM_REC_SEEDS-471}
synth3_steps=${SYNTH3_STEPS:-12000}
synth3_train_seed=${SYNTH3_TRAIN_SEED:-32}
synth3_seeds=${SYNTH3_SEEDS-541}
synth3_eval_seeds=${SYNTH3_EVAL_SEEDS-551 561}
neg_steps=${NEG_STEPS:-12000}
neg_train_seed=${NEG_TRAIN_SEED:-39}
neg_synth3_seeds=${NEG_SYNTH3_SEEDS-571}
neg_rec_seeds=${NEG_REC_SEEDS-581}
neg_synth3_pos_seeds=${NEG_SYNTH3_POS_SEEDS-631}
neg_rec_pos_seeds=${NEG_REC_POS_SEEDS-641}
neg_eval_seeds=${NEG_EVAL_SEEDS-591 601}
neg_synth3_eval_seeds=${NEG_SYNTH3_EVAL_SEEDS-611 621}
synth4_steps=${SYNTH4_STEPS:-24000}
synth4_train_seed=${SYNTH4_TRAIN_SEED:-49}
synth4_seeds=${SYNTH4_SEEDS-801}
synth4_eval_seeds=${SYNTH4_EVAL_SEEDS-811 821}
synth4_rec_seeds=${SYNTH4_REC_SEEDS-751}
synth4_rec_pos_seeds=${SYNTH4_REC_POS_SEEDS-761}
synth4_rec_eval_seeds=${SYNTH4_REC_EVAL_SEEDS-771 781}
synth5_steps=${SYNTH5_STEPS:-12000}
synth5_train_seed=${SYNTH5_TRAIN_SEED:-62}
synth5_seeds=${SYNTH5_SEEDS-1001}
synth5_eval_seeds=${SYNTH5_EVAL_SEEDS-1011 1021}
alarm2_synth4_seeds=${ALARM2_SYNTH4_SEEDS-901}
alarm2_synth3_seeds=${ALARM2_SYNTH3_SEEDS-911}
alarm2_synth2_seeds=${ALARM2_SYNTH2_SEEDS-921}
alarm2_tonal_seeds=${ALARM2_TONAL_SEEDS-931}
alarm2_neg_seeds=${ALARM2_NEG_SEEDS-941 951 961 971}
tonal_kinds=${TONAL_KINDS-phone_ring ringtone doorbell appliance_beep notification electronic_ringtone old_phone kitchen_tones toy_game phone_tones beep whistling kettle}
# shellcheck disable=SC2086
for n in "$low_per_class" "$low_eval_seed" "$loud_per_kind" "$extra_per_kind" "$loud2_per_kind" "$loud2_seed" \
         $extra_seeds $widths "$widen_seed" "$train_seed" "$threads" $rec_seeds $rec_more_seeds "$then_steps" \
         $s2_seeds $s2_steps $s2_train_seeds $s2_eval_seeds "$final_steps" "$final_train_seed" \
         $final_s2_seeds $final_rec_seeds $final_phone_seeds "$alarm_steps" "$alarm_train_seed" \
         $alarm_low_seeds $alarm_s2_seeds $alarm_loud_seeds $alarm_rec_seeds "$synth3_steps" "$synth3_train_seed" \
         $synth3_seeds $synth3_eval_seeds "$neg_steps" "$neg_train_seed" $neg_synth3_seeds $neg_rec_seeds \
         $neg_synth3_pos_seeds $neg_rec_pos_seeds \
         $neg_eval_seeds $neg_synth3_eval_seeds "$synth4_steps" "$synth4_train_seed" $synth4_seeds \
         $synth4_eval_seeds $synth4_rec_seeds $synth4_rec_pos_seeds $synth4_rec_eval_seeds \
         "$synth5_steps" "$synth5_train_seed" $synth5_seeds $synth5_eval_seeds $alarm2_synth4_seeds \
         $alarm2_synth3_seeds $alarm2_synth2_seeds $alarm2_tonal_seeds $alarm2_neg_seeds; do
  if [[ ! $n =~ ^[0-9]+$ ]]; then
    echo "LOW_SNR_PER_CLASS, LOW_EVAL_SEED, LOUD_NEG_PER_KIND, EXTRA_NEG_PER_KIND, EXTRA_NEG_SEEDS," \
         "LOUD_NEG2_PER_KIND, LOUD_NEG2_SEED, WIDTHS, WIDEN_SEED, TRAIN_SEED, THREADS, REC_SEEDS, REC_MORE_SEEDS, THEN_STEPS," \
         "SYNTH2_SEEDS, SYNTH2_STEPS, SYNTH2_TRAIN_SEEDS, SYNTH2_EVAL_SEEDS, FINAL_STEPS, FINAL_TRAIN_SEED," \
         "FINAL_SYNTH2_SEEDS, FINAL_REC_SEEDS, FINAL_PHONE_SEEDS, ALARM_STEPS, ALARM_TRAIN_SEED," \
         "ALARM_LOW_SEEDS, ALARM_SYNTH2_SEEDS, ALARM_LOUD_SEEDS, ALARM_REC_SEEDS, SYNTH3_STEPS," \
         "SYNTH3_TRAIN_SEED, SYNTH3_SEEDS, SYNTH3_EVAL_SEEDS, NEG_STEPS, NEG_TRAIN_SEED," \
         "NEG_SYNTH3_SEEDS, NEG_REC_SEEDS, NEG_SYNTH3_POS_SEEDS, NEG_REC_POS_SEEDS, NEG_EVAL_SEEDS," \
         "NEG_SYNTH3_EVAL_SEEDS, SYNTH4_STEPS, SYNTH4_TRAIN_SEED, SYNTH4_SEEDS, SYNTH4_EVAL_SEEDS," \
         "SYNTH4_REC_SEEDS, SYNTH4_REC_POS_SEEDS, SYNTH4_REC_EVAL_SEEDS, SYNTH5_STEPS, SYNTH5_TRAIN_SEED," \
         "SYNTH5_SEEDS, SYNTH5_EVAL_SEEDS, ALARM2_SYNTH4_SEEDS, ALARM2_SYNTH3_SEEDS, ALARM2_SYNTH2_SEEDS," \
         "ALARM2_TONAL_SEEDS, ALARM2_NEG_SEEDS: whole numbers" >&2
    exit 2
  fi
done
read -r -a s2_seeds_list <<< "$s2_seeds"
read -r -a s2_steps_list <<< "$s2_steps"
read -r -a s2_train_seeds_list <<< "$s2_train_seeds"
if [ "${#s2_steps_list[@]}" != "${#s2_seeds_list[@]}" ] || [ "${#s2_train_seeds_list[@]}" != "${#s2_seeds_list[@]}" ]; then
  echo "SYNTH2_STEPS, SYNTH2_TRAIN_SEEDS: one word per seed of SYNTH2_SEEDS" >&2
  exit 2
fi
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
for words in "${KINDS:-}" "$phone_kinds" "$alarm_kinds" "$tonal_kinds"; do
  if [ -n "$words" ] && [[ ! $words =~ ^[a-z_\ ]+$ ]]; then
    echo "KINDS, PHONE_KINDS, ALARM_KINDS, TONAL_KINDS: kind names (a-z and _) separated by spaces" >&2
    exit 2
  fi
done
# shellcheck disable=SC2086
run synth.py --out "$data" --seed "$seed" --train-per-class "$per_class" --jobs "${JOBS:-1}" \
  ${KINDS:+--kinds $KINDS}
run features.py --tool "$build/bin/fbank_dump" --data "$data"
train_data=$data
sets=("$data/train.npz")
# added_set DIR SCRIPT ARGS...: SCRIPT's training windows in DIR (SCRIPT --out
# DIR ARGS...), their features, and DIR joined last to the training sets.
added_set() {
  local dir=$1 script=$2
  shift 2
  run "$script" --out "$dir" "$@" --jobs "${JOBS:-1}"
  run features.py --tool "$build/bin/fbank_dump" --data "$dir" --parts train
  sets+=("$dir/train.npz")
}
# seeded_sets NAME SEEDS SCRIPT ARGS...: one added set per seed of SEEDS, in
# DIR NAME_SEED, made by SCRIPT --seed SEED ARGS...
seeded_sets() {
  local name=$1 seeds=$2 script=$3 s
  shift 3
  for s in $seeds; do
    added_set "$data/${name}_$s" "$script" --seed "$s" "$@"
  done
}
# The added sets come from streams of their own (the usual windows keep
# theirs) and are joined after the usual windows, in this order.
for added in "low_snr $low_per_class" "loud_neg $loud_per_kind"; do
  read -r name count <<< "$added"
  if [ "$count" -gt 0 ]; then
    # shellcheck disable=SC2086
    added_set "$data/$name" synth.py --seed "$seed" --set "$name" --train-per-class "$count" \
      --eval-per-class 0 ${KINDS:+--kinds $KINDS}
  fi
done
if [ "$extra_per_kind" -gt 0 ]; then
  # Silence is left out: a third of its windows are digital silence, the very
  # windows the usual set has already, which the merge refuses as duplicates.
  extra_kinds=$(cd "$here/train" && "$py" -c 'import sys, synth
wanted = sys.argv[1:] or list(synth.NEGATIVES)
print(" ".join(k for k in wanted if k in synth.NEGATIVES and k != "silence"))' ${KINDS:-})
  # synth.py gives a negative kind half of --train-per-class.
  # shellcheck disable=SC2086
  seeded_sets extra_neg "$extra_seeds" synth.py --train-per-class $((2 * extra_per_kind)) \
    --eval-per-class 0 --kinds $extra_kinds
fi
if [ "$loud2_per_kind" -gt 0 ]; then
  # shellcheck disable=SC2086
  added_set "$data/loud_neg_$loud2_seed" synth.py --seed "$loud2_seed" --set loud_neg \
    --train-per-class "$loud2_per_kind" --eval-per-class 0 ${KINDS:+--kinds $KINDS}
fi
for s in $rec_seeds; do
  # Every kind of the set: recordings alone, and alarms and tonal negatives
  # over recordings.
  run recorded.py --out "$data/recorded_$s" --seed "$s" --jobs "${JOBS:-1}"
  run features.py --tool "$build/bin/fbank_dump" --data "$data/recorded_$s"
  sets+=("$data/recorded_$s/train.npz")
done
first_sets=${#sets[@]}
for s in $rec_more_seeds; do
  run recorded.py --more --out "$data/recorded_more_$s" --seed "$s" --jobs "${JOBS:-1}"
  run features.py --tool "$build/bin/fbank_dump" --data "$data/recorded_more_$s"
  sets+=("$data/recorded_more_$s/train.npz")
done
# merged NAME SETS...: the sets as one training folder, in merged_data.
merged() {
  local out=$1
  shift
  merged_data=$(dirname "$1")
  if [ "$#" -gt 1 ]; then
    merged_data=$out
    mkdir -p "$merged_data"
    run features.py --data "$merged_data" --merge "$@"
  fi
}
merged "$data/merged" "${sets[@]}"
train_data=$merged_data
# With a continuation, the first training leaves the second round's sets to
# it; without one, they join the first.
first_data=$train_data
first_out=$data/soundnet.pt
if [ "$then_steps" -gt 0 ] && [ "$first_sets" -lt "${#sets[@]}" ]; then
  merged "$data/merged_first" "${sets[@]:0:$first_sets}"
  first_data=$merged_data
  first_out=$data/soundnet_first.pt
fi
if [ -n "${FROM_SCRATCH:-}" ]; then
  # shellcheck disable=SC2086
  run train.py --data "$first_data" --out "$first_out" --seed "$train_seed" --threads "$threads" --minutes "${MINUTES:-90}" \
    $train_args
else
  git -C "$here" show "$base_rev:models/sound/cedmini5s.rknn" > "$data/base.rknn"
  init=(--init-onnx "$data/base.rknn")
  if [ -n "$widths" ]; then
    # shellcheck disable=SC2086
    run widen.py --onnx "$data/base.rknn" --widths $widths --seed "$widen_seed" --out "$data/wide.pt"
    init=(--init-weights "$data/wide.pt")
  fi
  # shellcheck disable=SC2086
  # The wall-time cap only guards a machine slower than expected: the
  # schedule then ends early but complete. Weights are saved after every epoch.
  # (Version 8's own run was given 40 minutes and a step count it could not
  # reach, so the clock ended it at step 12649; STEPS=12649 is that schedule.
  # Version 11 reached its 24000 steps in 27 minutes on one thread.)
  run train.py --data "$first_data" --out "$first_out" --seed "$train_seed" "${init[@]}" \
    --lr 1e-3 --threads "$threads" --steps "$steps" --minutes "${MINUTES:-70}" $train_args
fi
# continue_from START SEED STEPS MINUTES: training goes on from START on
# train_data at the continuation's rate, into soundnet.pt. START is saved
# weights (batch norm and all) or an exported file (.rknn: its folded
# convolutions).
continue_from() {
  local start=--init-weights
  [[ $1 == *.rknn ]] && start=--init-onnx
  # shellcheck disable=SC2086
  run train.py --data "$train_data" --out "$data/soundnet.pt" --seed "$2" "$start" "$1" \
    --lr "$then_lr" --threads "$threads" --steps "$3" --minutes "$4" $train_args
}
# continue_with NAME SEED STEPS: every set so far joined (merged_NAME), and
# training goes on from the weights before (kept as soundnet_before_NAME.pt)
# with SEED, which then also calibrates.
continue_with() {
  merged "$data/merged_$1" "${sets[@]}"
  train_data=$merged_data
  mv "$data/soundnet.pt" "$data/soundnet_before_$1.pt"
  calibration_seed=$2
  continue_from "$data/soundnet_before_$1.pt" "$2" "$3" 45
}
if [ "$first_out" != "$data/soundnet.pt" ]; then
  # The continuation: from the first training's weights, on every window.
  continue_from "$first_out" "$train_seed" "$then_steps" 30
fi
# Then one continuation per set of the second generator's windows: the set
# joins every window so far, and training goes on from the weights before.
# The calibration takes the last training's seed, as each candidate's did.
calibration_seed=$train_seed
for i in "${!s2_seeds_list[@]}"; do
  s=${s2_seeds_list[$i]}
  added_set "$data/synth2_$s" synth2.py --seed "$s" --train-per-class 600 --eval-per-class 0
  continue_with "synth2_$s" "${s2_train_seeds_list[$i]}" "${s2_steps_list[$i]}"
done
# Then the last continuation: more of the second generator, and recordings
# again (their share had fallen as its sets joined), phones ringing above all.
positives=$(run -c 'import synth; print(" ".join(synth.POSITIVES))')
negatives=$(run -c 'import synth; print(" ".join(synth.NEGATIVES))')
if [ "$final_steps" -gt 0 ]; then
  seeded_sets synth2 "$final_s2_seeds" synth2.py --train-per-class 600 --eval-per-class 0
  seeded_sets recorded_final "$final_rec_seeds" recorded.py --more --positive 300 0 --tonal 100 0 --recorded 800 0
  # shellcheck disable=SC2086
  seeded_sets recorded_phones "$final_phone_seeds" recorded.py --more --positive 100 0 --tonal 200 0 \
    --recorded 1600 0 --only $positives $phone_kinds
  continue_with final "$final_train_seed" "$final_steps"
fi
# Then alarms at low SNR from both generators (the alarms are the weakest kind,
# quiet under speech and music), with negatives at the same SNR beside them:
# alarms alone had raised the false reports on every recorded set.
if [ "$alarm_steps" -gt 0 ]; then
  # shellcheck disable=SC2086
  seeded_sets low_snr_alarms "$alarm_low_seeds" synth.py --set low_snr --kinds $alarm_kinds \
    --train-per-class 1000 --eval-per-class 0
  # shellcheck disable=SC2086
  seeded_sets synth2_alarms "$alarm_s2_seeds" synth2.py --kinds $alarm_kinds --train-per-class 1000 \
    --eval-per-class 0
  seeded_sets loud_neg "$alarm_loud_seeds" synth.py --set loud_neg --train-per-class 290 --eval-per-class 0
  seeded_sets recorded_negatives "$alarm_rec_seeds" recorded.py --more --positive 0 0 --tonal 200 0 --recorded 800 0
  continue_with alarms "$alarm_train_seed" "$alarm_steps"
fi
run calibrate.py --data "$train_data" --weights "$data/soundnet.pt" --seed "$calibration_seed"
# continue_exported NAME SEED STEPS [MINUTES]: the network so far exported
# (before_NAME.rknn), every set so far joined (merged_NAME), and training goes
# on from that file (its folded convolutions, as --init-onnx loads a file) with
# SEED, which then also calibrates. MINUTES (default 45) caps the training.
continue_exported() {
  run export.py --weights "$data/soundnet.pt" --out "$data/before_$1.rknn" --net-check "$build/bin/net_check"
  merged "$data/merged_$1" "${sets[@]}"
  train_data=$merged_data
  continue_from "$data/before_$1.rknn" "$2" "$3" "${4:-45}"
  run calibrate.py --data "$train_data" --weights "$data/soundnet.pt" --seed "$2"
}
# Then the third generator's windows join every window so far, and training goes
# on from the exported file before them, as version 32 was made from version 30's.
if [ "$synth3_steps" -gt 0 ] && [ -n "$synth3_seeds" ]; then
  seeded_sets synth3 "$synth3_seeds" synth3.py --train-per-class 600 --eval-per-class 0
  continue_exported synth3 "$synth3_train_seed" "$synth3_steps"
fi
# Then negatives from the third generator and from recordings, with fewer
# positives of both beside them, join every window so far, and training goes on
# from the file exported before them, as version 34 was made from version 32's:
# the third generator's set had cost false reports on recorded negatives, and
# negatives alone (version 33) cost positives.
if [ "$neg_steps" -gt 0 ] && [ -n "$neg_synth3_seeds$neg_rec_seeds$neg_synth3_pos_seeds$neg_rec_pos_seeds" ]; then
  # synth3.py gives a negative kind half of --train-per-class.
  # shellcheck disable=SC2086
  seeded_sets synth3_negatives "$neg_synth3_seeds" synth3.py --kinds $negatives --train-per-class 800 \
    --eval-per-class 0
  seeded_sets recorded_negatives "$neg_rec_seeds" recorded.py --more --positive 0 0 --tonal 200 0 --recorded 800 0
  # shellcheck disable=SC2086
  seeded_sets synth3_positives "$neg_synth3_pos_seeds" synth3.py --kinds $positives --train-per-class 600 \
    --eval-per-class 0
  seeded_sets recorded_positives "$neg_rec_pos_seeds" recorded.py --more --positive 300 0 --tonal 0 0 --recorded 0 0
  continue_exported negatives "$neg_train_seed" "$neg_steps"
fi
# Then the fourth generator's windows (alarms of designs the other generators
# do not draw), with recordings of a third round of packages beside them (the
# fourth generator alone had raised the first generator's false reports), as
# version 38 was made from version 34's file, with twice the steps of the
# stages before: version 37, the same sets with 12000 steps, had fallen short.
if [ "$synth4_steps" -gt 0 ] && [ -n "$synth4_seeds$synth4_rec_seeds$synth4_rec_pos_seeds" ]; then
  seeded_sets synth4 "$synth4_seeds" synth4.py --train-per-class 600 --eval-per-class 0
  seeded_sets recorded3_negatives "$synth4_rec_seeds" recorded.py --more --third --positive 0 0 --tonal 200 0 \
    --recorded 1200 0
  seeded_sets recorded3_positives "$synth4_rec_pos_seeds" recorded.py --more --third --positive 300 0 --tonal 0 0 \
    --recorded 0 0
  continue_exported synth4 "$synth4_train_seed" "$synth4_steps" 60
fi
# Then alarms again (they had become the weaker family): from the fourth, third
# and second generators, with the fourth generator's tonal negatives and every
# negative kind of each generator beside them, and a fifth generator's alarms
# and tonal negatives, as version 45 was made from version 38's file. Without
# the fifth generator the same sets had bought their alarms with false reports
# (versions 39 to 42).
if [ "$synth5_steps" -gt 0 ] && [ -n "$synth5_seeds" ]; then
  # shellcheck disable=SC2086
  seeded_sets synth4_alarms "$alarm2_synth4_seeds" synth4.py --kinds $alarm_kinds --train-per-class 1200 \
    --eval-per-class 0
  # shellcheck disable=SC2086
  seeded_sets synth3_alarms "$alarm2_synth3_seeds" synth3.py --kinds $alarm_kinds --train-per-class 600 \
    --eval-per-class 0
  # shellcheck disable=SC2086
  seeded_sets synth2_alarms "$alarm2_synth2_seeds" synth2.py --kinds $alarm_kinds --train-per-class 600 \
    --eval-per-class 0
  # synth4.py and synth5.py give a negative kind half of --train-per-class.
  # shellcheck disable=SC2086
  seeded_sets synth4_tonal "$alarm2_tonal_seeds" synth4.py --kinds $tonal_kinds --train-per-class 600 \
    --eval-per-class 0
  # 100 windows of every negative kind but silence from each generator in turn:
  # ALARM2_NEG_SEEDS gives the first, second, third and fourth generator's seed,
  # in that order.
  neg_kinds=$(run -c 'import synth; print(" ".join(k for k in synth.NEGATIVES if k != "silence"))')
  read -r -a neg_seed_list <<< "$alarm2_neg_seeds"
  neg_scripts=(synth.py synth2.py synth3.py synth4.py)
  if [ "${#neg_seed_list[@]}" -gt "${#neg_scripts[@]}" ]; then
    echo "ALARM2_NEG_SEEDS: at most one seed a generator" >&2
    exit 2
  fi
  for i in "${!neg_seed_list[@]}"; do
    # shellcheck disable=SC2086
    added_set "$data/${neg_scripts[$i]%.py}_negatives_${neg_seed_list[$i]}" "${neg_scripts[$i]}" \
      --seed "${neg_seed_list[$i]}" --kinds $neg_kinds --train-per-class 200 --eval-per-class 0
  done
  seeded_sets synth5 "$synth5_seeds" synth5.py --train-per-class 600 --eval-per-class 0
  continue_exported synth5 "$synth5_train_seed" "$synth5_steps"
fi
run export.py --weights "$data/soundnet.pt" --out "$here/cedmini5s.rknn" --net-check "$build/bin/net_check"
# The quality table is over the held-out clips versions 5 to 8 were judged on,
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
# held_out_clips DIR SCRIPT ARGS...: SCRIPT's held-out clips in DIR (SCRIPT
# --out DIR ARGS...), their features, judged for the log.
held_out_clips() {
  local dir=$1 script=$2
  shift 2
  run "$script" --out "$dir" "$@" --jobs "${JOBS:-1}"
  run features.py --tool "$build/bin/fbank_dump" --data "$dir" --parts eval
  run evaluate.py --data "$dir" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt"
}
# Held-out clips of an added set, drawn from a seed of their own (never
# trained on) and judged for the log: held_out SET CLIPS_PER_KIND.
held_out() {
  held_out_clips "$data/$1_eval" synth.py --seed "$low_eval_seed" --set "$1" --train-per-class 0 \
    --eval-per-class "$2" --eval-snr 0 5
}
if [ "$low_per_class" -gt 0 ]; then
  # Positives at 0 to 5 dB over speech, TV or music, the usual designs only.
  held_out low_snr 16
fi
if [ "$loud_per_kind" -gt 0 ]; then
  # Tonal negatives at 0 to 5 dB over speech, TV or music, and loud music or
  # TV alone.
  held_out loud_neg 8
fi
for s in $rec_seeds; do
  # Held-out clips of recordings from other packages than the training's.
  run evaluate.py --data "$data/recorded_$s" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt"
done
for s in $rec_more_seeds; do
  run evaluate.py --data "$data/recorded_more_$s" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt"
done
# generator_held_out GENERATOR SEEDS...: that generator's held-out clips from
# each seed (never trained on; 10 a kind), judged for the log.
generator_held_out() {
  local generator=$1 s
  shift
  for s in "$@"; do
    held_out_clips "$data/${generator}_eval_$s" "$generator.py" --seed "$s" --train-per-class 0 --eval-per-class 10
  done
}
# shellcheck disable=SC2086
generator_held_out synth2 $s2_eval_seeds
# shellcheck disable=SC2086
generator_held_out synth3 $synth3_eval_seeds $neg_synth3_eval_seeds
# shellcheck disable=SC2086
generator_held_out synth4 $synth4_eval_seeds
# shellcheck disable=SC2086
generator_held_out synth5 $synth5_eval_seeds
for s in $synth4_rec_eval_seeds; do
  # The same with the third round's held-out packages too.
  held_out_clips "$data/recorded3_eval_$s" recorded.py --more --third --seed "$s" --positive 0 40 --tonal 0 10 \
    --recorded 0 50
done
for s in $neg_eval_seeds; do
  # Held-out clips of recordings (recorded.py --more's held-out packages), 40 a
  # positive kind, 10 a tonal negative kind and 50 a kind of recording alone.
  held_out_clips "$data/recorded_eval_$s" recorded.py --more --seed "$s" --positive 0 40 --tonal 0 10 \
    --recorded 0 50
done
# Then the table, and a few clips of each kind played through the engine
# itself as a cross-check.
run evaluate.py --data "$held" --model "$here/cedmini5s.rknn" --labels "$here/clszh.txt" \
  --table "$here/quality.md" --engine "$build/bin/engine_eval" --engine-clips 3
