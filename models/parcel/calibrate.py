#!/usr/bin/env python3
"""Fits the network's confidence to the engine's fixed thresholds.

The engine keeps a cell when objectness > 0.45 and objectness x class >= 0.5;
those numbers cannot change, so the network's objectness logits are shifted
instead. The shift is chosen on a validation set (its own seeds, apart from
the held-out sets used for the figures) to maximise the smaller of precision
and recall, counted exactly as evaluate.py counts, and is then folded into the
bias of the objectness planes of the prediction convolutions.

    calibrate.py --weights runs/parcelnet.pt --data data/val1280 data/val640 --out runs/calibrated.pt
"""
import argparse
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from evaluate import OBJECTNESS_THRESHOLD, decode, letterbox, match, sigmoid  # noqa: E402
from net import NUM_ANCHORS, NUM_OUTPUTS, DeployWrapper, net_for  # noqa: E402

OBJ_PLANES = [a * NUM_OUTPUTS + 4 for a in range(NUM_ANCHORS)]
SHIFTS = np.round(np.arange(-1.0, 3.01, 0.1), 2)
NEVER = np.float32(-1e4)   # an objectness logit no shift in SHIFTS lifts over the threshold


def sparse(outs, lowest=SHIFTS[0]):
    """Only the cells of the raw outputs that can become proposals at some shift
    of at least `lowest`: the dense outputs of a few thousand frames do not fit
    in memory, and a cell whose objectness fails at the lowest shift fails at
    every higher one."""
    kept = []
    for o in outs:
        cand = sigmoid(o[OBJ_PLANES] - np.float32(lowest)) > OBJECTNESS_THRESHOLD
        rows, cols = np.nonzero(cand.any(axis=0))
        kept.append((o.shape, rows, cols, o[:, rows, cols].copy()))
    return kept


def dense(kept, shift):
    """The raw outputs back from sparse(), objectness shifted; the cells left out
    can never pass, whatever their other values."""
    outs = []
    for shape, rows, cols, values in kept:
        o = np.zeros(shape, np.float32)
        o[OBJ_PLANES] = NEVER
        o[:, rows, cols] = values
        o[OBJ_PLANES] -= np.float32(shift)
        outs.append(o)
    return outs


def raw_outputs(model, prefix):
    images = np.load(prefix + ".npy", mmap_mode="r")
    meta = np.load(prefix + ".npz")
    boxes, offsets = meta["boxes"], meta["offsets"]
    for i in range(len(images)):
        frame = np.asarray(images[i])
        img, scale = letterbox(frame)
        with torch.no_grad():
            outs = [o[0].numpy() for o in model(torch.from_numpy(np.ascontiguousarray(img))[None])]
        yield sparse(outs), scale, frame.shape[1], frame.shape[0], boxes[offsets[i]:offsets[i + 1]].tolist()


def counts(frames, shift):
    tp = fp = fn = 0
    for kept, scale, w, h, gts in frames:
        a, b, c = match(decode(dense(kept, shift), scale, w, h), gts)
        tp, fp, fn = tp + a, fp + b, fn + c
    return tp / max(1, tp + fp), tp / max(1, tp + fn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True)
    ap.add_argument("--data", nargs="+", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    state = torch.load(args.weights, map_location="cpu")
    net = net_for(state)
    net.load_state_dict(state)
    model = DeployWrapper(net).eval()
    frames = [f for p in args.data for f in raw_outputs(model, p)]
    best = None
    for shift in SHIFTS:
        p, r = counts(frames, shift)
        key = (round(min(p, r), 4), -abs(shift))
        print(json.dumps({"shift": float(shift), "precision": round(p, 4), "recall": round(r, 4)}), flush=True)
        if best is None or key > best[0]:
            best = (key, float(shift), p, r)
    _, shift, p, r = best
    print(f"objectness shift {shift:+.1f}: validation precision {p:.4f}, recall {r:.4f}", flush=True)
    with torch.no_grad():
        for conv in net.pred:
            conv.bias[OBJ_PLANES] -= shift
    torch.save(net.state_dict(), args.out)
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump({"objectness_shift": shift, "validation_precision": round(p, 4),
                   "validation_recall": round(r, 4), "validation_sets": args.data}, f, indent=1)


if __name__ == "__main__":
    main()
