#!/usr/bin/env python3
"""Measures the exported detector the way the engine uses it.

The model file is run through OpenCV's DNN module (the host runtime's back
end) on uint8 BGR frames, letterboxed to 640x640 exactly like the engine
(top-left anchored, black padding right/bottom), and its three raw outputs are
decoded with the engine's rules: logistic function, objectness > 0.45,
objectness x class >= 0.5, box transform with the engine's anchors, quicksort
by score, per-class suppression above IoU 0.35, boxes scaled back and clamped.

A detection is correct when it overlaps a not yet matched parcel with IoU >= 0.5
(detections taken in descending score order).

    evaluate.py --model package_detect.rknn --data data/eval1280 data/eval640
    evaluate.py --model package_detect.rknn --bench 30
"""
import argparse
import json
import math
import os
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from net import ANCHORS, OUTPUT_NAMES, STRIDES  # noqa: E402

INPUT_SIZE = 640
NMS_THRESHOLD = np.float32(0.35)
OBJECTNESS_THRESHOLD = np.float32(0.45)
SCORE_THRESHOLD = np.float32(0.5)
MATCH_IOU = 0.5


def sigmoid(x):
    x = np.asarray(x, np.float32)
    with np.errstate(over="ignore"):
        return (np.float32(1.0) / (np.float32(1.0) + np.exp(-x))).astype(np.float32)


def letterbox(img):
    """The engine's fit into the network input: returns (640x640 image, scale)."""
    rows, cols = img.shape[:2]
    if cols == INPUT_SIZE and rows == INPUT_SIZE:
        return img, np.float32(1.0)
    sw = np.float32(cols) / np.float32(INPUT_SIZE)
    sh = np.float32(rows) / np.float32(INPUT_SIZE)
    s = sw if sw >= sh else sh
    nw, nh = int(np.float32(cols) / s), int(np.float32(rows) / s)
    out = cv2.resize(img, (nw, nh), interpolation=cv2.INTER_LINEAR)
    out = cv2.copyMakeBorder(out, 0, INPUT_SIZE - nh, 0, INPUT_SIZE - nw, cv2.BORDER_CONSTANT, value=(0, 0, 0))
    return out, s


def generate_proposals(data, anchors, stride):
    """Proposals of one output tensor (18 x G x G floats), in anchor, row, column order."""
    g = INPUT_SIZE // stride
    data = np.asarray(data, np.float32).reshape(3, 6, g, g)
    props = []
    for a in range(3):
        obj = sigmoid(data[a, 4])
        rows, cols = np.nonzero(obj > OBJECTNESS_THRESHOLD)  # row-major order = engine order
        for i, j in zip(rows, cols):
            score = np.float32(obj[i, j] * sigmoid(data[a, 5, i, j]))
            if not score >= SCORE_THRESHOLD:
                continue
            cx = np.float32(float(sigmoid(data[a, 0, i, j])) * 2.0 - 0.5)
            cy = np.float32(float(sigmoid(data[a, 1, i, j])) * 2.0 - 0.5)
            w = sigmoid(data[a, 2, i, j]) * np.float32(2)
            h = sigmoid(data[a, 3, i, j]) * np.float32(2)
            cx = (np.float32(j) + cx) * np.float32(stride)
            cy = (np.float32(i) + cy) * np.float32(stride)
            w = w * w * np.float32(anchors[a][0])
            h = h * h * np.float32(anchors[a][1])
            x = np.float32(float(cx) - float(w) / 2.0)
            y = np.float32(float(cy) - float(h) / 2.0)
            props.append([x, y, np.float32(w), np.float32(h), 0, score])
    return props


def qsort_descent(objs, left, right):
    """The engine's in-place quicksort by descending score (same partition scheme)."""
    i, j = left, right
    p = objs[(left + right) // 2][5]
    while i <= j:
        while objs[i][5] > p:
            i += 1
        while objs[j][5] < p:
            j -= 1
        if i <= j:
            objs[i], objs[j] = objs[j], objs[i]
            i += 1
            j -= 1
    if left < j:
        qsort_descent(objs, left, j)
    if i < right:
        qsort_descent(objs, i, right)


def intersection_area(a, b):
    if a[2] <= 0 or a[3] <= 0 or b[2] <= 0 or b[3] <= 0:
        return np.float32(0)
    x1, y1 = max(a[0], b[0]), max(a[1], b[1])
    x2 = min(np.float32(a[0] + a[2]), np.float32(b[0] + b[2]))
    y2 = min(np.float32(a[1] + a[3]), np.float32(b[1] + b[3]))
    w, h = np.float32(x2 - x1), np.float32(y2 - y1)
    if w <= 0 or h <= 0:
        return np.float32(0)
    return np.float32(w * h)


def nms_sorted(objs, threshold, agnostic=False):
    areas = [np.float32(o[2] * o[3]) for o in objs]
    picked = []
    for i, a in enumerate(objs):
        keep = True
        for k in picked:
            b = objs[k]
            if not agnostic and a[4] != b[4]:
                continue
            inter = intersection_area(a, b)
            union = np.float32(areas[i] + areas[k] - inter)
            with np.errstate(invalid="ignore", divide="ignore"):
                if np.float32(inter) / union > threshold:
                    keep = False
        if keep:
            picked.append(i)
    return picked


def decode(outputs, scale, width, height):
    """Engine decoding of the three raw tensors; boxes (x, y, w, h, score) in frame pixels."""
    props = []
    for data, stride, anchors in zip(outputs, STRIDES, ANCHORS):
        props += generate_proposals(data, anchors, stride)
    if props:
        qsort_descent(props, 0, len(props) - 1)
    keep = nms_sorted(props, NMS_THRESHOLD)
    res = []
    for k in keep:
        x, y, w, h, _, score = props[k]
        x, y, w, h = x * scale, y * scale, w * scale, h * scale
        x = np.float32(0) if x < 0 else x
        y = np.float32(0) if y < 0 else y
        w = np.float32(width) if w > width else w
        h = np.float32(height) if h > height else h
        res.append((float(x), float(y), float(w), float(h), float(score)))
    return res


class HostRunner:
    """The model file through OpenCV DNN, the way the desktop runtime runs it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            buf = np.frombuffer(f.read(), np.uint8)
        self.net = cv2.dnn.readNetFromONNX(buf)
        self.run(np.zeros((INPUT_SIZE, INPUT_SIZE, 3), np.uint8))  # warm-up

    def run(self, img640):
        self.net.setInput(np.ascontiguousarray(img640)[None])
        return [o.copy() for o in self.net.forward(list(OUTPUT_NAMES))]

    def detect(self, frame):
        img, scale = letterbox(frame)
        return decode(self.run(img), scale, frame.shape[1], frame.shape[0])


def iou_xyxy(a, b):
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    u = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / u if u > 0 else 0.0


def match(dets, gts):
    """(true positives, false positives, missed) for one frame."""
    used = [False] * len(gts)
    tp = fp = 0
    for x, y, w, h, _ in sorted(dets, key=lambda d: -d[4]):
        box = (x, y, x + w, y + h)
        best, bi = MATCH_IOU, -1
        for gi, g in enumerate(gts):
            if not used[gi]:
                v = iou_xyxy(box, g)
                if v >= best:
                    best, bi = v, gi
        if bi >= 0:
            used[bi] = True
            tp += 1
        else:
            fp += 1
    return tp, fp, used.count(False)


def evaluate(runner, prefix, limit=None, show_dir=None):
    images = np.load(prefix + ".npy", mmap_mode="r")
    meta = np.load(prefix + ".npz")
    boxes, offsets = meta["boxes"], meta["offsets"]
    n = len(images) if limit is None else min(limit, len(images))
    tp = fp = fn = 0
    for i in range(n):
        frame = np.asarray(images[i])
        dets = runner.detect(frame)
        gts = boxes[offsets[i]:offsets[i + 1]].tolist()
        a, b, c = match(dets, gts)
        tp, fp, fn = tp + a, fp + b, fn + c
        if show_dir and (b or c):
            _save_picture(show_dir, f"{os.path.basename(prefix)}_{i:04d}.png", frame, dets, gts)
    p = tp / max(1, tp + fp)
    r = tp / max(1, tp + fn)
    return {"set": os.path.basename(prefix), "frames": n, "parcels": tp + fn, "detections": tp + fp,
            "tp": tp, "fp": fp, "fn": fn, "precision": round(p, 4), "recall": round(r, 4)}


def _save_picture(folder, name, frame, dets, gts):
    """Frame with the parcels (green) and the detections (red, with scores), for a look at errors."""
    os.makedirs(folder, exist_ok=True)
    img = frame.copy()
    for g in gts:
        cv2.rectangle(img, (int(g[0]), int(g[1])), (int(g[2]), int(g[3])), (0, 255, 0), 2)
    for x, y, w, h, sc in dets:
        cv2.rectangle(img, (int(x), int(y)), (int(x + w), int(y + h)), (0, 0, 255), 1)
        cv2.putText(img, f"{sc:.2f}", (int(x), int(y) + 12), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 0, 255), 1)
    cv2.imwrite(os.path.join(folder, name), img)


def bench(runner, n):
    img = np.random.default_rng(0).integers(0, 256, (INPUT_SIZE, INPUT_SIZE, 3), dtype=np.uint8)
    times = []
    for _ in range(n):
        t = time.perf_counter()
        runner.run(img)
        times.append((time.perf_counter() - t) * 1000)
    times.sort()
    return {"runs": n, "median_ms": round(times[n // 2], 2), "min_ms": round(times[0], 2),
            "max_ms": round(times[-1], 2), "threads": cv2.getNumThreads()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--data", nargs="*", default=[])
    ap.add_argument("--limit", type=int, default=None)
    ap.add_argument("--bench", type=int, default=0, help="time this many 640x640 inferences")
    ap.add_argument("--json", default=None, help="also write the results here")
    ap.add_argument("--show-dir", default=None, help="save pictures of frames with errors here")
    args = ap.parse_args()
    runner = HostRunner(args.model)
    results = {"model": os.path.basename(args.model), "size_bytes": os.path.getsize(args.model), "sets": []}
    total = {"tp": 0, "fp": 0, "fn": 0}
    for prefix in args.data:
        r = evaluate(runner, prefix, args.limit, args.show_dir)
        print(json.dumps(r), flush=True)
        results["sets"].append(r)
        for k in total:
            total[k] += r[k]
    if args.data:
        results["all"] = {"precision": round(total["tp"] / max(1, total["tp"] + total["fp"]), 4),
                          "recall": round(total["tp"] / max(1, total["tp"] + total["fn"]), 4), **total}
        print(json.dumps({"all": results["all"]}), flush=True)
    if args.bench:
        results["bench"] = bench(runner, args.bench)
        print(json.dumps({"bench": results["bench"]}), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
