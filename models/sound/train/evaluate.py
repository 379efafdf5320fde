"""Judges the exported network on the held-out clips the way the engine uses
it: consecutive, non-overlapping windows of 501 frames from the start of the
clip; of each window's three best scores, those of reportable classes scoring at
least 0.1 are reported; after a window with a report the queued audio is dropped
and the next window starts with audio that arrives afterwards.

Writes the quality table (Markdown) to standard output and to --table."""
import argparse
import os
import shutil
import subprocess
import tempfile

import cv2
import numpy as np

from export import four_dim_variant

REPORTABLE = {23, 24, 25, 26, 74, 78, 80, 323, 324, 325, 395, 396, 397, 398, 399, 400}
FRAMES = 501
THRESHOLD = 0.1
# After a reset the carried samples are gone and the next frame starts with the
# next audio block; three frames (480 samples) past the window's last frame is
# the first frame start whose samples all arrive after it.
RESET_SKIP = 3
# A positive counts for its family when any class of the family is reported:
# whoever hears "Fire alarm" for a smoke alarm still goes and looks.
FAMILIES = [{395, 398, 399, 400}, {323, 324, 325, 396, 397}]   # alarms; sirens


def family(target):
    return next((f for f in FAMILIES if target in f), {target})


def top3(scores):
    """Three best classes, best first; on equal scores the lower index wins."""
    return list(np.argsort(-scores, kind='stable')[:3])


def window_reports(scores):
    reports = []
    for h in top3(scores):
        s = float(np.float32(scores[h]))
        if s < THRESHOLD:
            break
        if h in REPORTABLE:
            reports.append(int(h))
    return reports


def clip_reports(net, frames):
    """Classes reported over one clip, window by window."""
    out = []
    pos = 0
    while pos + FRAMES <= len(frames):
        net.setInput(np.ascontiguousarray(frames[None, None, pos:pos + FRAMES], dtype=np.float32))
        scores = net.forward().reshape(-1)
        rep = window_reports(scores)
        out.append(rep)
        pos += FRAMES + (RESET_SKIP if rep else 0)
    return out


def engine_reports(tool, model, labels, wavs):
    """Classes the engine itself reported for each WAV file (engine_eval)."""
    with tempfile.TemporaryDirectory() as models:
        shutil.copy(model, os.path.join(models, 'cedmini5s.rknn'))
        shutil.copy(labels, os.path.join(models, 'clszh.txt'))
        out = subprocess.run([tool, models + '/'] + wavs, check=True, capture_output=True,
                             text=True).stdout
    found = {}
    for line in out.splitlines():
        if line.startswith('clip '):
            name, *events = line[5:].split()
            found[name.rstrip(':')] = {int(e.split(':')[0]) for e in events}
    return [found[w] for w in wavs]


def engine_check(args, net, d):
    """The first clips of every kind through the engine, against this script's
    reading of its rule."""
    lines = ['| kind | clips | engine: own class / any report | this script: own class / any report | same reports |',
             '|---|---:|---:|---:|---:|']
    kinds = list(dict.fromkeys(d['kind'].tolist()))
    for kind in kinds:
        idx = np.flatnonzero(d['kind'] == kind)[:args.engine_clips]
        wavs = [os.path.join(args.data, 'eval', str(d['files'][i])) for i in idx]
        eng = engine_reports(args.engine, args.model, args.labels, wavs)
        ours = [{c for w in clip_reports(net, d['x'][i]) for c in w} for i in idx]
        target = int(d['target'][idx[0]])
        positive = bool(d['reportable'][idx[0]])
        def cell(reps):
            own = sum(target in r for r in reps) if positive else None
            anyr = sum(bool(r) for r in reps)
            return (f'{own} / {anyr}' if positive else f'- / {anyr}')
        same = sum(a == b for a, b in zip(eng, ours))
        lines.append(f'| {kind} | {len(idx)} | {cell(eng)} | {cell(ours)} | {same} |')
    return '\n'.join(lines) + '\n'


def quality_table(net, d, names):
    """The quality table over all held-out clips, and the clips that failed."""
    kinds = list(dict.fromkeys(d['kind'].tolist()))
    lines = ['| set | kind | trained class | clips | own class reported | family reported | other reportable class reported | any report |',
             '|---|---|---|---:|---:|---:|---:|---:|']
    totals = {'pos': [0, 0, 0, 0], 'neg': [0, 0]}
    failures = []
    for kind in kinds:
        idx = np.flatnonzero(d['kind'] == kind)
        target = int(d['target'][idx[0]])
        positive = bool(d['reportable'][idx[0]])
        own = fam = other = anyrep = 0
        for i in idx:
            reps = {c for w in clip_reports(net, d['x'][i]) for c in w}
            own += target in reps
            fam += bool(reps & family(target))
            other += bool(reps - {target}) if positive else 0
            anyrep += bool(reps)
            if (positive and target not in reps) or (not positive and reps):
                failures.append(f'{d["files"][i]}: reported {sorted(reps)}')
        n = len(idx)
        pct = lambda k: f'{100.0 * k / n:.1f} %'
        if positive:
            lines.append(f'| positive | {kind} | {target} {names[target]} | {n} | {pct(own)} | {pct(fam)} | {pct(other)} | {pct(anyrep)} |')
            totals['pos'][0] += n
            totals['pos'][1] += own
            totals['pos'][2] += other
            totals['pos'][3] += fam
        else:
            lines.append(f'| negative | {kind} | - | {n} | - | - | - | {pct(anyrep)} |')
            totals['neg'][0] += n
            totals['neg'][1] += anyrep
    p, n = totals['pos'], totals['neg']
    # A set may hold one side only (the low-SNR clips are all positives).
    if p[0]:
        lines.append(f'| positive | all | - | {p[0]} | {100.0 * p[1] / p[0]:.1f} % | {100.0 * p[3] / p[0]:.1f} % | {100.0 * p[2] / p[0]:.1f} % | - |')
    if n[0]:
        lines.append(f'| negative | all | - | {n[0]} | - | - | - | {100.0 * n[1] / n[0]:.1f} % |')
    return '\n'.join(lines) + '\n', failures


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--data', required=True)
    ap.add_argument('--model', required=True)
    ap.add_argument('--labels', required=True)
    ap.add_argument('--table', help='file to write the Markdown table to')
    ap.add_argument('--engine', help='engine_eval program: also play clips through the engine')
    ap.add_argument('--engine-clips', type=int, default=5, help='clips per kind for --engine')
    ap.add_argument('--engine-only', action='store_true', help='skip the full table')
    args = ap.parse_args()
    cv2.setNumThreads(2)
    names = [line.rstrip('\n').split(' ', 1)[1] for line in open(args.labels, encoding='utf-8')]
    with open(args.model, 'rb') as f:
        net = cv2.dnn.readNetFromONNX(np.frombuffer(four_dim_variant(f.read()), np.uint8))
    d = np.load(os.path.join(args.data, 'eval.npz'))
    table = ''
    if not args.engine_only:
        table, failures = quality_table(net, d, names)
        print(table)
        print('misses and false reports:\n  ' + '\n  '.join(failures or ['none']))
    if args.engine:
        check = engine_check(args, net, d)
        print(check)
        table += '\nThrough the engine (libearshot, engine_eval), the first clips of each kind:\n\n' + check
    if args.table:
        with open(args.table, 'w') as f:
            f.write(table)


if __name__ == '__main__':
    main()
