#!/usr/bin/env python3
"""Hard negatives: scenes without parcels on which a network still finds some.

Draws parcel-free scenes (floors, mats, bags, shoes, toys, bins, people, all the
camera looks), runs the given model file the way the engine does and keeps the
scenes on which it reports a box. They join the training data with no boxes, so
the next training sees exactly the kind of floor, bag or mat it used to call a
parcel. A 352x352 scene is run at its own scale (top-left in a black 640x640
input, as the engine's letterbox would place a 640-wide frame), so the network
sees its pixels as it sees training crops.

    mine.py --model package_detect.rknn --out data/hardneg --count 1500 --seed 5
    mine.py --model package_detect.rknn --out data/hardneg6 --count 4000 --seed 11 --ground photo
    mine.py --model package_detect.rknn --out data/hardneg12 --count 4000 --seed 17 --generator second
"""
import argparse
import os
import sys
import time
from multiprocessing import Pool

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402
import scenes2  # noqa: E402
import scenes3  # noqa: E402
from evaluate import INPUT_SIZE, HostRunner, decode  # noqa: E402

_RUN = {}


def _init(model, seed, size, ground, generator):
    cv2.setNumThreads(1)
    _RUN["runner"] = HostRunner(model)
    _RUN["seed"], _RUN["size"], _RUN["ground"], _RUN["generator"] = seed, size, ground, generator


def _scene(rng, size):
    if _RUN["generator"] == "third":
        return scenes3.random_scene(rng, size, size, 1.0)[0]
    if _RUN["generator"] == "second":
        return scenes2.random_scene(rng, size, size, 1.0, count=0)[0]
    return scenes.random_scene(rng, size, size, 1.0, count=0, ground=_RUN["ground"])[0]


def _one(i):
    rng = np.random.default_rng([_RUN["seed"], i])
    size = _RUN["size"]
    img = _scene(rng, size)
    canvas = np.zeros((INPUT_SIZE, INPUT_SIZE, 3), np.uint8)
    canvas[:size, :size] = img
    dets = decode(_RUN["runner"].run(canvas), np.float32(1.0), size, size)
    return img, len(dets)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True, help="the network whose false boxes are wanted")
    ap.add_argument("--out", required=True, help="path prefix; writes PREFIX.npy and PREFIX.npz")
    ap.add_argument("--count", type=int, default=1500, help="scenes to try")
    ap.add_argument("--size", type=int, default=352)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--workers", type=int, default=2)
    scenes.add_ground_option(ap)
    ap.add_argument("--generator", choices=["first", "second", "third"], default="first",
                    help="draw the scenes with scenes.py (first), scenes2.py (second) or scenes3.py (third)")
    args = ap.parse_args()
    if args.ground and args.generator != "first":
        ap.error("--ground applies to the first generator only")
    kept, boxes = [], 0
    t0 = time.time()
    init = (args.model, args.seed, args.size, args.ground, args.generator)
    with Pool(args.workers, initializer=_init, initargs=init) as pool:
        for i, (img, n) in enumerate(pool.imap(_one, range(args.count), chunksize=8)):
            if n:
                kept.append(img)
                boxes += n
            if (i + 1) % 250 == 0:
                print(f"{args.out}: {i + 1}/{args.count} scenes, {len(kept)} with false boxes, "
                      f"{time.time() - t0:.0f} s", flush=True)
    images = np.stack(kept) if kept else np.zeros((0, args.size, args.size, 3), np.uint8)
    np.save(args.out + ".npy", images)
    np.savez(args.out + ".npz", boxes=np.zeros((0, 4), np.float32), offsets=np.zeros(len(images) + 1, np.int64),
             width=args.size, height=args.size, px_scale=1.0, seed=args.seed)
    print(f"{args.out}: {len(kept)} of {args.count} parcel-free scenes drew {boxes} false boxes "
          f"({time.time() - t0:.0f} s)", flush=True)


if __name__ == "__main__":
    main()
