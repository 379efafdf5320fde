#!/usr/bin/env python3
"""Packs the frames of `render_scenes.py` into a training or evaluation set.

Labels follow the drawn scenes' rules (`scenes.random_scene`): a parcel hidden
by anything in front of it (a plant, a bin, another parcel stacked on it)
keeps its whole box while at most half of its silhouette is hidden and gets no
box beyond that; a parcel cut by the frame edge is labelled with its part
inside the frame when at least 40 % of its box is inside. The silhouette is the
convex hull of the parcel's projected vertices, the visible pixels are the id
pass's.

Each render is packed `--variants` times, each time through another wide-angle
lens and camera roll (`scenes.camera_geometry`, boxes recomputed from the
silhouette's own pixels) and another camera degradation (blur, noise, JPEG or
H.264 as the drawn scenes get them); infrared night frames become grey. Output
as `gen_data.py` writes it (PREFIX.npy images, PREFIX.npz boxes and offsets),
plus per box the share of it that is hidden and the box of its visible pixels.

    pack_renders.py --renders data/render_train --out data/render_train --variants 3 --seed 51
"""
import argparse
import glob
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402

MAX_HIDDEN = 0.5   # hidden share beyond which a parcel is not labelled
MIN_INSIDE = 0.4   # share of a parcel's box that must lie inside the frame


def silhouette(points, w, h):
    """Mask (h x w) of the convex hull of the projected points, and the hull's box
    (x0, y0, x1, y1) wherever it lies, inside the frame or not."""
    pts = np.asarray(points, np.float64).reshape(-1, 2)
    # Far outside points only matter for the box: clip them for the fill.
    hull = cv2.convexHull(np.clip(pts, -4 * w, 5 * w).astype(np.float32))
    box = (float(pts[:, 0].min()), float(pts[:, 1].min()), float(pts[:, 0].max()), float(pts[:, 1].max()))
    # A pixel belongs to the silhouette when its centre (x + 0.5, y + 0.5) lies inside
    # the hull: the same pixels a renderer covers, none more at the edges.
    mask = np.zeros((h, w), bool)
    poly = hull.reshape(-1, 2).astype(np.float64)  # convexHull: clockwise in image coordinates
    x0, y0 = max(0, int(np.floor(box[0]))), max(0, int(np.floor(box[1])))
    x1, y1 = min(w, int(np.ceil(box[2]))), min(h, int(np.ceil(box[3])))
    if x1 <= x0 or y1 <= y0 or len(poly) < 3:
        return mask, box
    yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float64) + 0.5
    inside = np.ones(xx.shape, bool)
    area2 = np.sum(poly[:, 0] * np.roll(poly[:, 1], -1) - np.roll(poly[:, 0], -1) * poly[:, 1])
    sign = 1.0 if area2 > 0 else -1.0
    for (ax, ay), (bx, by) in zip(poly, np.roll(poly, -1, 0)):
        inside &= sign * ((bx - ax) * (yy - ay) - (by - ay) * (xx - ax)) >= 0
    mask[y0:y1, x0:x1] = inside
    return mask, box


def parcel_labels(id_img, parcels, id_step):
    """Per parcel of a render: dict with the full mask inside the frame ('mask'), the
    visible mask, the hidden share, the share of its box inside the frame and
    whether the rules label it."""
    h, w = id_img.shape[:2]
    red = id_img[..., 2] if id_img.ndim == 3 else id_img
    out = []
    for p in parcels:
        full, (bx0, by0, bx1, by1) = silhouette(p["points"], w, h)
        visible = red == p["id"] * id_step
        full |= visible  # sampling at the hull's edge: what shows is part of it
        n_full = int(full.sum())
        n_vis = int(visible.sum())
        hidden = 1.0 - n_vis / n_full if n_full else 1.0
        box_area = max(1e-6, (bx1 - bx0) * (by1 - by0))
        ix = max(0.0, min(bx1, w) - max(bx0, 0.0))
        iy = max(0.0, min(by1, h) - max(by0, 0.0))
        inside = ix * iy / box_area
        out.append({"id": p["id"], "mask": full, "visible": visible, "hidden": hidden, "inside": inside,
                    "labelled": n_full > 0 and hidden <= MAX_HIDDEN and inside >= MIN_INSIDE})
    return out


def _box(mask):
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)


def pack_frame(img, id_img, meta, rng, geometry=0.7, degrade=True):
    """One training or evaluation image from a render: (uint8 BGR image, boxes N x 4,
    hidden share N, visible boxes N x 4)."""
    h, w = img.shape[:2]
    labels = [p for p in parcel_labels(id_img, meta["parcels"], meta.get("id_step", 10)) if p["labelled"]]
    img = img.astype(np.float32)
    if meta.get("light") == "night":
        # Infrared: no colour, the camera's gain lifts the dark frame, and its noise with it.
        g = img.mean(2, keepdims=True)
        g *= rng.uniform(70, 130) / max(8.0, float(g.mean()))
        img = np.repeat(g + scenes._gauss(rng, h, w) * rng.uniform(4, 12), 3, 2)
    elif img.mean() < 45:  # auto exposure of a dark evening frame
        img *= rng.uniform(60, 100) / max(8.0, float(img.mean()))
    masks = [(p["mask"], p["visible"]) for p in labels]
    if rng.random() < geometry:
        mx, my, z = scenes.camera_geometry(rng, h, w)
        img = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
        moved = []
        for p, (m, v) in zip(labels, masks):
            m2 = cv2.remap(m.astype(np.uint8), mx, my, cv2.INTER_NEAREST, borderValue=0).astype(bool)
            v2 = cv2.remap(v.astype(np.uint8), mx, my, cv2.INTER_NEAREST, borderValue=0).astype(bool)
            # Pushed out of the frame by the zoom: labelled only when mostly inside.
            if m2.sum() < MIN_INSIDE * m.sum() * z * z or m2.sum() < 9:
                continue
            moved.append((p, (m2, v2)))
        labels, masks = [p for p, _ in moved], [mv for _, mv in moved]
    boxes, hidden, vis_boxes = [], [], []
    for p, (m, v) in zip(labels, masks):
        b = _box(m)
        if b is None:
            continue
        boxes.append(b)
        hidden.append(p["hidden"])
        vis_boxes.append(_box(v) or b)
    if degrade:
        out = camera_look(rng, img)
    else:
        out = np.clip(img, 0, 255).astype(np.uint8)
    return (out, np.asarray(boxes, np.float32).reshape(-1, 4), np.asarray(hidden, np.float32),
            np.asarray(vis_boxes, np.float32).reshape(-1, 4))


def camera_look(rng, img):
    """Blur (up to 1.2 px here), sensor noise and compression as the drawn scenes
    get them; the render has its own light, so nothing else. float32 -> uint8."""
    return scenes.sensor_look(rng, img, max_blur=1.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--renders", nargs="+", required=True, help="folders written by render_scenes.py")
    ap.add_argument("--out", required=True, help="path prefix; writes PREFIX.npy and PREFIX.npz")
    ap.add_argument("--variants", type=int, default=1, help="lens, roll and degradation draws per render")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--geometry", type=float, default=0.7, help="share of images through the lens and roll")
    args = ap.parse_args()
    cv2.setNumThreads(1)
    frames = sorted(f for d in args.renders for f in glob.glob(os.path.join(d, "*.json")))
    if not frames:
        sys.exit(f"no rendered frames in {args.renders}")
    first = cv2.imread(frames[0][:-5] + ".png")
    h, w = first.shape[:2]
    n = len(frames) * args.variants
    images = np.lib.format.open_memmap(args.out + ".npy.part", mode="w+", dtype=np.uint8, shape=(n, h, w, 3))
    boxes, counts, hidden, vis, names = [], [], [], [], []
    k = 0
    for fi, path in enumerate(frames):
        with open(path) as f:
            meta = json.load(f)
        stem = path[:-5]
        img = cv2.imread(stem + ".png", cv2.IMREAD_COLOR)
        id_img = cv2.imread(stem + "_id.png", cv2.IMREAD_COLOR)
        if img is None or id_img is None or img.shape[:2] != (h, w) or id_img.shape[:2] != (h, w):
            sys.exit(f"{stem}: missing or mis-sized render or id pass")
        for v in range(args.variants):
            rng = np.random.default_rng([args.seed, meta["seed"], meta["frame"], v])
            out, b, hid, vb = pack_frame(img, id_img, meta, rng, args.geometry)
            images[k] = out
            boxes.append(b)
            counts.append(len(b))
            hidden.append(hid)
            vis.append(vb)
            names.append(os.path.basename(stem))
            k += 1
    images.flush()
    del images
    os.replace(args.out + ".npy.part", args.out + ".npy")
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    np.savez(args.out + ".npz", boxes=np.concatenate(boxes).reshape(-1, 4).astype(np.float32), offsets=offsets,
             hidden=np.concatenate(hidden).astype(np.float32),
             visible_boxes=np.concatenate(vis).reshape(-1, 4).astype(np.float32),
             frames=np.array(names), width=w, height=h, px_scale=1.0, seed=args.seed)
    print(f"{args.out}: {n} images from {len(frames)} renders, {offsets[-1]} parcels, "
          f"{sum(c == 0 for c in counts)} images without a box", flush=True)


if __name__ == "__main__":
    main()
