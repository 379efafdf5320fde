#!/usr/bin/env python3
"""Generates the synthetic training or evaluation set.

Images go into one uint8 .npy array (N x H x W x 3, BGR) and the boxes into an
.npz (concatenated boxes plus per-image offsets). Image i is drawn from the
generator seeded with (seed, i) alone, so the result does not depend on how
the work is split between processes.

    gen_data.py --out data/train --count 9000 --size 352 --seed 1
    gen_data.py --out data/eval1280 --count 200 --width 1280 --height 720 --px-scale 2 --seed 900001
    gen_data.py --generator second --out data/train2 --count 9000 --size 352 --seed 1
    gen_data.py --generator third --out data/s3_train --count 8000 --size 352 --seed 301
    gen_data.py --generator third --out data/s3_eval_empty --count 300 --width 1280 --height 720 --px-scale 2 --seed 900041 --parcels 0 0
"""
import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402
import scenes2  # noqa: E402
import scenes3  # noqa: E402

_ARGS = None


def _one(i):
    rng = np.random.default_rng([_ARGS.seed, i])
    kw = {} if _ARGS.min_size is None else {"min_size": _ARGS.min_size}
    if _ARGS.parcels:  # crowded training scenes: more parcels per image for the same compute
        lo, hi = _ARGS.parcels
        kw["count"] = int(rng.integers(lo, hi + 1))
    if _ARGS.generator == "third":
        if _ARGS.parcels == [0, 0]:  # the generator's own parcel-free scenes, as its older sets were drawn
            return scenes3.random_scene(rng, _ARGS.width, _ARGS.height, _ARGS.px_scale)
        return scenes3.random_parcel_scene(rng, _ARGS.width, _ARGS.height, _ARGS.px_scale, **kw)
    if _ARGS.generator == "second":
        return scenes2.random_scene(rng, _ARGS.width, _ARGS.height, _ARGS.px_scale, **kw)
    if _ARGS.ground:
        kw["ground"] = _ARGS.ground
    return scenes.random_scene(rng, _ARGS.width, _ARGS.height, _ARGS.px_scale, **kw)


def _init(args):
    global _ARGS
    _ARGS = args
    import cv2
    cv2.setNumThreads(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="path prefix; writes PREFIX.npy and PREFIX.npz")
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--size", type=int, default=None, help="square images of this size")
    ap.add_argument("--width", type=int, default=352)
    ap.add_argument("--height", type=int, default=352)
    ap.add_argument("--px-scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--min-size", type=float, default=None,
                    help="smallest parcel in network-input pixels (default: the scenes' own)")
    ap.add_argument("--parcels", type=int, nargs=2, default=None, metavar=("MIN", "MAX"),
                    help="parcels per scene, uniformly (default: the scenes' own mix of 0 to 4)")
    scenes.add_ground_option(ap)
    ap.add_argument("--generator", choices=["first", "second", "third"], default="first",
                    help="scenes.py (first), or the separately designed scenes2.py (second) or "
                         "scenes3.py (third)")
    args = ap.parse_args()
    if args.ground and args.generator != "first":
        ap.error("--ground applies to the first generator only")
    if args.size:
        args.width = args.height = args.size
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    shape = (args.count, args.height, args.width, 3)
    images = np.lib.format.open_memmap(args.out + ".npy.part", mode="w+", dtype=np.uint8, shape=shape)
    boxes, counts = [], []
    t0 = time.time()
    with Pool(args.workers, initializer=_init, initargs=(args,)) as pool:
        for i, (img, b) in enumerate(pool.imap(_one, range(args.count), chunksize=8)):
            images[i] = img
            boxes.append(b)
            counts.append(len(b))
            if (i + 1) % 500 == 0:
                print(f"{args.out}: {i + 1}/{args.count} images, {time.time() - t0:.0f} s", flush=True)
    images.flush()
    del images
    os.replace(args.out + ".npy.part", args.out + ".npy")
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    np.savez(args.out + ".npz", boxes=np.concatenate(boxes).astype(np.float32).reshape(-1, 4),
             offsets=offsets, width=args.width, height=args.height, px_scale=args.px_scale, seed=args.seed)
    print(f"{args.out}: {args.count} images, {offsets[-1]} parcels, {time.time() - t0:.0f} s", flush=True)


if __name__ == "__main__":
    main()
