#!/usr/bin/python3
"""Doorstep evaluation videos with per-frame ground truth for parcel-run.

A fixed camera above a front door looks down at a porch: a floor plane with its
own material, the house wall with a door, a step, a mat, plants, a porch post.
People walk in, put parcels down, sometimes pick one up again; distractors stand
around; the light moves from noon sun to infrared night. Everything is drawn
here with numpy and OpenCV from seeded random choices, then bent by a lens and a
small roll, noised and compressed to H.264 by ffmpeg.

    doorsteps.py OUT_DIR [--seed N] [--only NAME] [--list]

Each video NAME gets NAME.mp4, NAME.args (the fences, as parcel-run takes them),
NAME.txt (a timeline: start end what) and NAME.json (the ground truth; see
README.md for the fields and for how a parcel counts for a fence).
"""
import argparse
import json
import math
import os
import subprocess
import sys

import cv2
import numpy as np

FPS = 10
NET = 640  # the detector's square input: frames are letterboxed to it
# The smallest parcel put down, at the network's scale (the square root of its box's
# area after the letterbox); the scoring does not judge boxes below 32 either way.
MIN_NET_SIZE = 22

# name, width, height, seconds, parcels put down, pick-ups, lighting, seed offset
# The empty ones ("empty-*") never see a parcel; they carry the distractors that
# look most like one (paper bags, bins, a toy box) and the light changes.
PLAN = [
    ("porch-noon-720", 1280, 720, 20, 2, 0, "noon", 1),
    ("porch-dusk-720", 1280, 720, 22, 1, 0, "dusk", 2),
    ("porch-ir-720", 1280, 720, 18, 2, 0, "night", 3),
    ("porch-cloud-1080", 1920, 1080, 20, 3, 1, "clouds", 4),
    ("porch-switch-720", 1280, 720, 24, 1, 0, "to-ir", 5),
    ("porch-small-1080", 1920, 1080, 18, 2, 0, "overcast", 6),
    ("porch-pickup-720", 1280, 720, 25, 2, 1, "noon", 7),
    ("porch-busy-1080", 1920, 1080, 22, 3, 0, "dusk", 8),
    ("empty-noon-720", 1280, 720, 16, 0, 0, "noon", 9),
    ("empty-ir-720", 1280, 720, 16, 0, 0, "night", 10),
    ("empty-switch-1080", 1920, 1080, 18, 0, 0, "to-ir", 11),
    ("empty-clouds-720", 1280, 720, 16, 0, 0, "clouds", 12),
]

# Videos made only on request (--only NAME), never part of the family: the harder
# doorstep sample, whose one parcel goes into fence 1.
SAMPLES = [
    ("doorstep-hard", 1280, 720, 16, 1, 0, "to-ir", 21),
]

# How a parcel counts for a fence: the engine's own overlap test on the box.
IOU_COUNTS, SHARE_COUNTS = 0.45, 0.8


def overlap(box, fence):
    """IoU and the share of `box` inside `fence`, both (l, t, r, b)."""
    iw = max(0.0, min(box[2], fence[2]) - max(box[0], fence[0]))
    ih = max(0.0, min(box[3], fence[3]) - max(box[1], fence[1]))
    inter = iw * ih
    a = (box[2] - box[0]) * (box[3] - box[1])
    b = (fence[2] - fence[0]) * (fence[3] - fence[1])
    union = a + b - inter
    return (inter / union if union > 0 else 0.0), (inter / a if a > 0 else 0.0)


def counts_for(box, fence):
    iou, share = overlap(box, fence)
    return iou > IOU_COUNTS or share > SHARE_COUNTS


def clearly_decided(box, fence):
    """True when the overlap test is far from both thresholds, so a detector box a
    few pixels off cannot flip the answer."""
    iou, share = overlap(box, fence)
    if iou > IOU_COUNTS or share > SHARE_COUNTS:
        return iou > IOU_COUNTS + 0.1 or share > 0.95
    return iou < IOU_COUNTS - 0.15 and share < 0.55


class Camera:
    """Pinhole camera at (0, 0, height) pitched down towards +y; z is up."""

    def __init__(self, rng, w, h):
        self.w, self.h = w, h
        hfov = math.radians(rng.uniform(88, 108))
        self.f = (w / 2) / math.tan(hfov / 2)
        self.height = rng.uniform(1.45, 2.1)
        pitch = math.radians(rng.uniform(28, 42))
        self.fwd = np.array([0, math.cos(pitch), -math.sin(pitch)])
        self.down = np.array([0, -math.sin(pitch), -math.cos(pitch)])
        self.c = np.array([w / 2, h / 2])

    def project(self, pts):
        p = np.asarray(pts, dtype=np.float64).reshape(-1, 3) - np.array([0, 0, self.height])
        z = np.maximum(p @ self.fwd, 1e-3)
        u = self.c[0] + self.f * p[:, 0] / z
        v = self.c[1] + self.f * (p @ self.down) / z
        return np.stack([u, v], axis=1)

    def scale_at(self, x, y):
        """Pixels per metre of an upright object standing at (x, y)."""
        a, b = self.project([[x, y, 0], [x, y, 1]])
        return float(np.linalg.norm(a - b))


class Lens:
    """Barrel distortion and a small roll, as a remap of the rendered picture."""

    def __init__(self, rng, w, h):
        self.w, self.h = w, h
        self.k1 = rng.uniform(0.0, 0.09)
        self.roll = math.radians(rng.uniform(-2.5, 2.5))
        self.c = np.array([w / 2, h / 2])
        self.norm = w / 2
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        src = self._source(np.stack([xs.ravel(), ys.ravel()], axis=1))
        self.mx = src[:, 0].reshape(h, w).astype(np.float32)
        self.my = src[:, 1].reshape(h, w).astype(np.float32)

    def _source(self, p):
        d = (p - self.c) / self.norm
        r2 = (d ** 2).sum(axis=1, keepdims=True)
        d = d * (1 + self.k1 * r2)
        cr, sr = math.cos(self.roll), math.sin(self.roll)
        d = np.stack([cr * d[:, 0] - sr * d[:, 1], sr * d[:, 0] + cr * d[:, 1]], axis=1)
        return self.c + d * self.norm

    def to_frame(self, src):
        """Where points of the rendered picture land in the output frame."""
        src = np.asarray(src, dtype=np.float64).reshape(-1, 2)
        cr, sr = math.cos(-self.roll), math.sin(-self.roll)
        d = (src - self.c) / self.norm
        d = np.stack([cr * d[:, 0] - sr * d[:, 1], sr * d[:, 0] + cr * d[:, 1]], axis=1)
        q = d.copy()
        for _ in range(12):
            q = d / (1 + self.k1 * (q ** 2).sum(axis=1, keepdims=True))
        return self.c + q * self.norm

    def apply(self, img):
        return cv2.remap(img, self.mx, self.my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


# ---------------------------------------------------------------- materials

def noise_field(rng, h, w, scale, octaves=3):
    out = np.zeros((h, w), np.float32)
    amp = 1.0
    for o in range(octaves):
        sh, sw = max(2, int(h / scale * 2 ** o)), max(2, int(w / scale * 2 ** o))
        out += amp * cv2.resize(rng.standard_normal((sh, sw)).astype(np.float32), (w, h),
                                interpolation=cv2.INTER_CUBIC)
        amp *= 0.5
    return out / 1.75


def floor_texture(rng, kind, w, h, ppm):
    """A top-down picture of the floor material, `ppm` pixels per metre."""
    grain = noise_field(rng, h, w, ppm * 0.4)
    if kind == "decking":
        base = np.array(rng.choice([[60, 95, 140], [70, 110, 150], [95, 120, 135], [55, 70, 95]]), np.float32)
        img = np.empty((h, w, 3), np.float32)
        img[:] = base
        board = ppm * rng.uniform(0.12, 0.16)
        streak = cv2.resize(rng.standard_normal((h, 8)).astype(np.float32), (w, h))
        idx = (np.arange(w) // board).astype(int)
        tone = rng.uniform(0.85, 1.12, idx.max() + 1)[idx]
        img *= (tone[None, :, None] * (1 + 0.06 * streak[..., None] + 0.04 * grain[..., None]))
        gap = (np.arange(w) % board) < max(2, board * 0.06)
        img[:, gap] *= 0.35
    elif kind in ("slabs", "pavers", "tiles"):
        size = {"slabs": 0.6, "pavers": 0.2, "tiles": 0.33}[kind] * ppm
        base = {"slabs": [150, 155, 160], "pavers": rng.choice([[80, 95, 150], [110, 115, 125], [70, 80, 100]]),
                "tiles": rng.choice([[200, 205, 210], [90, 100, 140], [60, 60, 65]])}[kind]
        img = np.empty((h, w, 3), np.float32)
        img[:] = np.array(base, np.float32) * rng.uniform(0.85, 1.1)
        ys, xs = np.mgrid[0:h, 0:w]
        row = (ys // size).astype(int)
        off = (row % 2) * size / 2 if kind == "pavers" else 0
        col = ((xs + off) // size).astype(int)
        cell = rng.uniform(0.88, 1.1, (row.max() + 2, col.max() + 2))[row, col]
        img *= (cell * (1 + 0.08 * grain))[..., None]
        line = max(2, int(size * (0.03 if kind != "tiles" else 0.02)))
        joint = ((ys % size) < line) | (((xs + off) % size) < line)
        img[joint] = img[joint] * (0.55 if kind != "tiles" else 1.3)
    else:  # concrete
        img = np.empty((h, w, 3), np.float32)
        img[:] = np.array([165, 168, 170], np.float32) * rng.uniform(0.75, 1.05)
        spots = noise_field(rng, h, w, ppm * 0.05, 2)
        img *= (1 + 0.07 * grain + 0.04 * spots)[..., None]
    return np.clip(img, 0, 255).astype(np.uint8)


def wall_texture(rng, w, h, ppm):
    kind = rng.choice(["brick", "render", "siding"])
    grain = noise_field(rng, h, w, ppm * 0.3)
    img = np.empty((h, w, 3), np.float32)
    if kind == "brick":
        img[:] = rng.choice([[50, 70, 150], [70, 90, 140], [90, 110, 160]])
        bh, bw = ppm * 0.075, ppm * 0.23
        ys, xs = np.mgrid[0:h, 0:w]
        row = (ys // bh).astype(int)
        col = ((xs + (row % 2) * bw / 2) // bw).astype(int)
        img *= rng.uniform(0.8, 1.15, (row.max() + 1, col.max() + 2))[row, col][..., None]
        mortar = ((ys % bh) < 2) | (((xs + (row % 2) * bw / 2) % bw) < 2)
        img[mortar] = [170, 175, 180]
    elif kind == "render":
        img[:] = rng.choice([[215, 225, 230], [180, 200, 215], [160, 170, 175]])
    else:
        img[:] = rng.choice([[200, 190, 170], [120, 130, 100], [225, 225, 225]])
        step = ppm * 0.15
        shade = 0.85 + 0.15 * ((np.arange(h) % step) / step)
        img *= shade[:, None, None]
    img *= (1 + 0.05 * grain)[..., None]
    return np.clip(img, 0, 255).astype(np.uint8)


# ---------------------------------------------------------------- things on the floor

BOX_COLOURS = [[75, 125, 180], [90, 140, 195], [60, 105, 150], [110, 150, 190],  # cardboard
               [235, 235, 235], [40, 40, 45], [150, 90, 40], [60, 60, 160]]  # white, black, printed
BAG_COLOURS = [[205, 205, 210], [235, 235, 240], [40, 40, 40], [180, 140, 230], [90, 90, 95]]
ENVELOPE_COLOURS = [[110, 185, 215], [120, 170, 200], [230, 230, 230]]


def make_parcel(rng):
    kind = rng.choice(["box", "box", "box", "mailer", "envelope"], p=[0.3, 0.25, 0.15, 0.18, 0.12])
    if kind == "box":
        s = rng.choice([0.16, 0.22, 0.32, 0.45, 0.6])
        dims = [s * rng.uniform(0.8, 1.3), s * rng.uniform(0.6, 1.0), s * rng.uniform(0.35, 0.9)]
        colour = BOX_COLOURS[rng.integers(0, 4 if rng.random() < 0.75 else len(BOX_COLOURS))]
    elif kind == "mailer":
        dims = [rng.uniform(0.28, 0.45), rng.uniform(0.2, 0.33), rng.uniform(0.03, 0.07)]
        colour = BAG_COLOURS[rng.integers(0, len(BAG_COLOURS))]
    else:
        dims = [rng.uniform(0.24, 0.34), rng.uniform(0.17, 0.25), 0.025]
        colour = ENVELOPE_COLOURS[rng.integers(0, len(ENVELOPE_COLOURS))]
    return {"kind": kind, "dims": dims, "colour": [float(c) * rng.uniform(0.9, 1.08) for c in colour],
            "yaw": rng.uniform(-0.6, 0.6), "tape": rng.choice(["brown", "clear", "printed", "none"]),
            "label": bool(rng.random() < 0.7), "tape_colour": [float(v) for v in rng.integers(40, 230, 3)]}


def make_distractor(rng, kind=None):
    kind = kind or rng.choice(["paper_bag", "shoes", "toy", "bin", "watering_can", "ball", "basket"])
    colour = {"paper_bag": [90, 150, 200], "shoes": [40, 40, 50], "toy": [40, 60, 220], "bin": [50, 90, 50],
              "watering_can": [60, 160, 60], "ball": [30, 200, 230], "basket": [70, 120, 160]}[kind]
    dims = {"paper_bag": [0.3, 0.17, 0.4], "shoes": [0.3, 0.28, 0.1], "toy": [0.3, 0.2, 0.15],
            "bin": [0.55, 0.6, 1.0], "watering_can": [0.45, 0.18, 0.3], "ball": [0.22, 0.22, 0.22],
            "basket": [0.4, 0.3, 0.25]}[kind]
    return {"kind": kind, "dims": dims, "colour": [float(c) * rng.uniform(0.85, 1.1) for c in colour],
            "yaw": rng.uniform(-0.5, 0.5)}


def box_corners(x, y, dims, yaw, z0=0.0):
    w, d, h = dims
    c, s = math.cos(yaw), math.sin(yaw)
    pts = []
    for zz in (z0, z0 + h):
        for dx, dy in ((-w / 2, -d / 2), (w / 2, -d / 2), (w / 2, d / 2), (-w / 2, d / 2)):
            pts.append([x + c * dx - s * dy, y + s * dx + c * dy, zz])
    return np.array(pts)


FACES = [(4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]  # top, front, right, back, left


def draw_box(img, ids, oid, cam, corners, colour, shade, extra=None):
    """Draws the faces of a box that face the camera; returns the hull (int32)."""
    p = cam.project(corners)
    cam_pos = np.array([0, 0, cam.height])
    centre = corners.mean(axis=0)
    faces = []
    for k, f in enumerate(FACES):
        fc = corners[list(f)].mean(axis=0)
        normal = fc - centre
        if k == 0:
            normal = np.array([0, 0, 1.0])
        if np.dot(normal, cam_pos - fc) <= 0:
            continue
        faces.append((k, f))
    for k, f in faces:
        poly = np.round(p[list(f)]).astype(np.int32)
        light = shade[0] if k == 0 else shade[1 + (k % 2)]
        cv2.fillConvexPoly(img, poly, [min(255, c * light) for c in colour], cv2.LINE_AA)
        cv2.fillConvexPoly(ids, poly, oid)
        if extra:
            extra(img, k, p, f)
    hull = cv2.convexHull(np.round(p).astype(np.int32))
    cv2.polylines(img, [hull], True, [c * 0.5 for c in colour], 1, cv2.LINE_AA)
    return hull


def lerp(a, b, t):
    return a + (b - a) * t


def parcel_marks(parcel, rng_seed):
    """Tape and label drawn on the faces of a parcel."""
    def extra(img, k, p, f):
        q = p[list(f)]
        if parcel["kind"] == "box" and parcel["tape"] != "none" and k in (0, 1, 3):
            colour = {"brown": [60, 110, 160], "clear": [200, 205, 210]}.get(parcel["tape"], parcel["tape_colour"])
            a, b = lerp(q[0], q[3], 0.44), lerp(q[1], q[2], 0.44)
            c, d = lerp(q[0], q[3], 0.56), lerp(q[1], q[2], 0.56)
            if k != 0:
                a, b, c, d = lerp(q[0], q[1], 0.44), lerp(q[3], q[2], 0.44), lerp(q[0], q[1], 0.56), lerp(q[3], q[2], 0.56)
            cv2.fillConvexPoly(img, np.round([a, b, d, c]).astype(np.int32), colour, cv2.LINE_AA)
        if parcel["label"] and k == 0:
            lr = np.random.default_rng(rng_seed)
            u0, v0 = lr.uniform(0.1, 0.45), lr.uniform(0.1, 0.45)
            pts = [lerp(lerp(q[0], q[1], u), lerp(q[3], q[2], u), v) for u, v in
                   ((u0, v0), (u0 + 0.35, v0), (u0 + 0.35, v0 + 0.3), (u0, v0 + 0.3))]
            cv2.fillConvexPoly(img, np.round(pts).astype(np.int32), [245, 245, 245], cv2.LINE_AA)
            for i in range(6):
                t = 0.15 + 0.12 * i
                a = lerp(lerp(pts[0], pts[1], t), lerp(pts[3], pts[2], t), 0.55)
                b = lerp(lerp(pts[0], pts[1], t), lerp(pts[3], pts[2], t), 0.9)
                cv2.line(img, tuple(np.round(a).astype(int)), tuple(np.round(b).astype(int)), (20, 20, 20), 1)
        if parcel["kind"] == "mailer" and k == 0:
            a, b = lerp(q[0], q[3], 0.82), lerp(q[1], q[2], 0.82)
            cv2.line(img, tuple(np.round(a).astype(int)), tuple(np.round(b).astype(int)),
                     [c * 0.7 for c in parcel["colour"]], 2, cv2.LINE_AA)
    return extra


def draw_distractor(img, ids, cam, obj, shade):
    x, y = obj["x"], obj["y"]
    kind, col = obj["kind"], obj["colour"]
    if kind == "ball":
        c = cam.project([[x, y, 0.11]])[0]
        r = max(2, int(cam.scale_at(x, y) * 0.11))
        cv2.circle(img, tuple(np.round(c).astype(int)), r, col, -1, cv2.LINE_AA)
        cv2.circle(ids, tuple(np.round(c).astype(int)), r, 1, -1)
        cv2.circle(img, tuple(np.round(c - r * 0.35).astype(int)), max(1, r // 4), [255, 255, 255], -1, cv2.LINE_AA)
        return
    if kind == "shoes":
        for dx in (-0.07, 0.07):
            c = cam.project([[x + dx, y, 0.04]])[0]
            s = cam.scale_at(x, y)
            cv2.ellipse(img, tuple(np.round(c).astype(int)), (max(2, int(s * 0.05)), max(2, int(s * 0.13))),
                        math.degrees(obj["yaw"]), 0, 360, col, -1, cv2.LINE_AA)
        return
    corners = box_corners(x, y, obj["dims"], obj["yaw"])
    draw_box(img, ids, 1, cam, corners, col, shade)
    p = cam.project(corners)
    if kind == "paper_bag":  # handles and an open, darker top
        top = np.round(p[4:8]).astype(np.int32)
        cv2.fillConvexPoly(img, top, [c * 0.35 for c in col], cv2.LINE_AA)
        a, b = p[4], p[5]
        mid = (a + b) / 2 - np.array([0, cam.scale_at(x, y) * 0.12])
        cv2.ellipse(img, tuple(np.round(mid).astype(int)), (max(2, int(np.linalg.norm(a - b) / 4)),
                    max(2, int(cam.scale_at(x, y) * 0.08))), 0, 180, 360, [c * 0.8 for c in col], 2, cv2.LINE_AA)
    elif kind == "bin":  # lid
        lid = np.round(p[4:8]).astype(np.int32)
        cv2.fillConvexPoly(img, lid, [c * 0.7 for c in col], cv2.LINE_AA)
    elif kind == "watering_can":
        s = cam.scale_at(x, y)
        a = p[5]
        b = a + np.array([s * 0.25, -s * 0.2])
        cv2.line(img, tuple(np.round(a).astype(int)), tuple(np.round(b).astype(int)), col, max(2, int(s * 0.03)),
                 cv2.LINE_AA)
        cv2.ellipse(img, tuple(np.round((p[4] + p[5]) / 2).astype(int)), (max(2, int(s * 0.1)), max(2, int(s * 0.08))),
                    0, 180, 360, [c * 0.8 for c in col], max(1, int(s * 0.02)), cv2.LINE_AA)


def draw_plant(img, ids, cam, x, y, size, rng_seed):
    lr = np.random.default_rng(rng_seed)
    s = cam.scale_at(x, y)
    base = cam.project([[x, y, 0]])[0]
    pw, ph = size * 0.35 * s, size * 0.4 * s
    pot = np.array([[base[0] - pw * 0.4, base[1]], [base[0] + pw * 0.4, base[1]], [base[0] + pw * 0.5, base[1] - ph],
                    [base[0] - pw * 0.5, base[1] - ph]])
    pot_colour = [40, 80, 170] if rng_seed % 3 else [70, 70, 75]
    cv2.fillConvexPoly(img, np.round(pot).astype(np.int32), pot_colour, cv2.LINE_AA)
    cv2.fillConvexPoly(ids, np.round(pot).astype(np.int32), 1)
    for _ in range(int(18 + 20 * size)):
        c = base + np.array([lr.normal(0, pw * 0.5), -ph - abs(lr.normal(0, size * s * 0.35))])
        ax = (max(2, int(lr.uniform(0.05, 0.12) * s * size)), max(1, int(lr.uniform(0.02, 0.05) * s * size)))
        green = [lr.uniform(20, 60), lr.uniform(90, 160), lr.uniform(30, 80)]
        cv2.ellipse(img, tuple(np.round(c).astype(int)), ax, lr.uniform(0, 180), 0, 360, green, -1, cv2.LINE_AA)
        cv2.ellipse(ids, tuple(np.round(c).astype(int)), ax, 0, 0, 360, 1, -1)


def draw_person(img, ids, cam, x, y, phase, look, bend=0.0, carrying=None):
    """A walking figure with its feet at (x, y); returns nothing, draws id 2."""
    s = cam.scale_at(x, y)
    feet = cam.project([[x, y, 0]])[0]
    H = look["height"] * s
    hip = feet - np.array([0, H * (0.5 - 0.12 * bend)])
    shoulder = hip - np.array([0, H * (0.32 - 0.1 * bend)]) + np.array([look["dir"] * H * 0.12 * bend, 0])
    sw = H * 0.13
    swing = math.sin(phase) * H * 0.12
    for sgn, colour in ((1, look["trousers"]), (-1, [c * 0.85 for c in look["trousers"]])):
        foot = feet + np.array([sgn * swing, 0])
        leg = np.array([hip + [-sw * 0.35, 0], hip + [sw * 0.35, 0], foot + [sw * 0.25, 0], foot - [sw * 0.25, 0]])
        cv2.fillConvexPoly(img, np.round(leg).astype(np.int32), colour, cv2.LINE_AA)
        cv2.fillConvexPoly(ids, np.round(leg).astype(np.int32), 2)
        cv2.ellipse(img, tuple(np.round(foot).astype(int)), (max(2, int(sw * 0.4)), max(1, int(sw * 0.15))), 0, 0, 360,
                    (30, 30, 30), -1, cv2.LINE_AA)
    torso = np.array([shoulder - [sw, 0], shoulder + [sw, 0], hip + [sw * 0.8, 0], hip - [sw * 0.8, 0]])
    cv2.fillConvexPoly(img, np.round(torso).astype(np.int32), look["shirt"], cv2.LINE_AA)
    cv2.fillConvexPoly(ids, np.round(torso).astype(np.int32), 2)
    head = shoulder - np.array([0, H * 0.08])
    cv2.circle(img, tuple(np.round(head).astype(int)), max(2, int(H * 0.065)), look["skin"], -1, cv2.LINE_AA)
    cv2.circle(ids, tuple(np.round(head).astype(int)), max(2, int(H * 0.065)), 2, -1)
    if look["cap"]:
        cv2.ellipse(img, tuple(np.round(head - [0, H * 0.03]).astype(int)), (max(2, int(H * 0.07)), max(1, int(H * 0.04))),
                    0, 180, 360, look["cap_colour"], -1, cv2.LINE_AA)
    arm_swing = -math.sin(phase) * H * 0.1
    for sgn in (-1, 1):
        hand = shoulder + np.array([sgn * sw * 1.1 + (arm_swing * sgn if carrying is None else look["dir"] * H * 0.1),
                                    H * (0.3 if carrying is None else 0.2)])
        cv2.line(img, tuple(np.round(shoulder + [sgn * sw * 0.9, H * 0.02]).astype(int)),
                 tuple(np.round(hand).astype(int)), [c * 0.9 for c in look["shirt"]], max(2, int(sw * 0.45)), cv2.LINE_AA)
        cv2.line(ids, tuple(np.round(shoulder + [sgn * sw * 0.9, H * 0.02]).astype(int)),
                 tuple(np.round(hand).astype(int)), 2, max(2, int(sw * 0.45)))
    if carrying is not None:
        w = carrying["dims"][0] * s
        h = max(carrying["dims"][2], 0.05) * s
        c = shoulder + np.array([look["dir"] * sw * 0.6, H * 0.18])
        rect = np.array([c + [-w / 2, -h / 2], c + [w / 2, -h / 2], c + [w / 2, h / 2], c + [-w / 2, h / 2]])
        cv2.fillConvexPoly(img, np.round(rect).astype(np.int32), carrying["colour"], cv2.LINE_AA)
        cv2.fillConvexPoly(ids, np.round(rect).astype(np.int32), 3)
        return rect
    return None


def random_look(rng):
    return {"height": rng.uniform(1.6, 1.9), "shirt": [float(v) for v in rng.integers(20, 230, 3)],
            "trousers": [float(v) for v in rng.integers(20, 120, 3)],
            "skin": rng.choice([[80, 110, 160], [120, 160, 210], [50, 70, 100], [150, 185, 225]]).tolist(),
            "cap": bool(rng.random() < 0.4), "cap_colour": [float(v) for v in rng.integers(0, 200, 3)], "dir": 1}


# ---------------------------------------------------------------- lighting

def lighting(kind, t, dur, rng_state):
    """(gain, colour tint BGR, shadow strength, infrared) at time t."""
    if kind == "noon":
        return 1.15, (0.95, 1.0, 1.05), 0.5, False
    if kind == "overcast":
        return 0.85, (1.03, 1.0, 0.97), 0.15, False
    if kind == "dusk":
        g = lerp(0.75, 0.35, t / dur)
        return g, (0.85, 0.97, 1.15), 0.1, False
    if kind == "clouds":
        # A cloud passes: a few seconds of shade with soft edges.
        a, b = rng_state
        shade = 1 / (1 + math.exp(-(t - a) * 3)) * (1 - 1 / (1 + math.exp(-(t - b) * 3)))
        return lerp(1.15, 0.7, shade), (0.97, 1.0, 1.03), lerp(0.5, 0.1, shade), False
    if kind == "night":
        return 1.0, (1, 1, 1), 0.0, True
    if kind == "to-ir":  # dusk until the camera switches to its infrared mode
        if t < rng_state[0]:
            return lerp(0.45, 0.2, t / rng_state[0]), (0.9, 1.0, 1.1), 0.05, False
        return 1.0, (1, 1, 1), 0.0, True
    raise ValueError(kind)


def ir_look(img, hotspot):
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)
    grey = grey * 0.55 + 40
    grey *= hotspot
    return cv2.cvtColor(np.clip(grey, 0, 255).astype(np.uint8), cv2.COLOR_GRAY2BGR)


# ---------------------------------------------------------------- the video

class Scene:
    def __init__(self, name, w, h, seconds, n_parcels, n_pickups, light, seed, first_fence=None):
        self.first_fence = first_fence
        self.name, self.w, self.h = name, w, h
        self.frames = int(seconds * FPS)
        self.rng = rng = np.random.default_rng(seed)
        self.cam = Camera(rng, w, h)
        self.lens = Lens(rng, w, h)
        self.light = light
        self.light_state = (rng.uniform(4, 8), rng.uniform(10, 14)) if light == "clouds" else (rng.uniform(5, 10),)
        self.net_scale = NET / max(w, h)
        self.depth = rng.uniform(4.0, 6.0)  # wall distance
        self._build_background()
        self._place_fences()
        self._script(n_parcels, n_pickups)
        self.noise = [rng.normal(0, 1, (h, w, 1)).astype(np.float32) for _ in range(3)]
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        r2 = ((xs - w / 2) / (w / 2)) ** 2 + ((ys - h * 0.6) / (h / 2)) ** 2
        self.hotspot = (1.25 - 0.5 * np.clip(r2, 0, 1.6)).astype(np.float32)

    # -- static picture
    def _build_background(self):
        rng, cam, w, h, D = self.rng, self.cam, self.w, self.h, self.depth
        ppm = 160
        X = 5.0
        floor_kind = rng.choice(["decking", "concrete", "slabs", "pavers", "tiles"])
        self.floor_kind = str(floor_kind)
        tex = floor_texture(rng, floor_kind, int(2 * X * ppm), int(D * ppm), ppm)
        # texture pixel (u, v) is world (x = u/ppm - X, y = D - v/ppm)
        src = np.float32([[0, 0], [tex.shape[1], 0], [tex.shape[1], tex.shape[0]], [0, tex.shape[0]]])
        dst = cam.project([[-X, D, 0], [X, D, 0], [X, 0.3, 0], [-X, 0.3, 0]]).astype(np.float32)
        Hf = cv2.getPerspectiveTransform(src, dst)
        img = cv2.warpPerspective(tex, Hf, (w, h), flags=cv2.INTER_AREA, borderMode=cv2.BORDER_REPLICATE)
        wall_h = 3.0
        wtex = wall_texture(rng, int(2 * X * ppm / 2), int(wall_h * ppm / 2), ppm / 2)
        src = np.float32([[0, 0], [wtex.shape[1], 0], [wtex.shape[1], wtex.shape[0]], [0, wtex.shape[0]]])
        dst = cam.project([[-X, D, wall_h], [X, D, wall_h], [X, D, 0], [-X, D, 0]]).astype(np.float32)
        Hw = cv2.getPerspectiveTransform(src, dst)
        wall = cv2.warpPerspective(wtex, Hw, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        base = cam.project([[-X, D, 0], [X, D, 0]])
        ys = np.arange(h)[:, None]
        xs = np.arange(w)[None, :]
        line_y = base[0, 1] + (base[1, 1] - base[0, 1]) * (xs - base[0, 0]) / (base[1, 0] - base[0, 0])
        above = ys < line_y
        img[above] = wall[above]
        self.wall_line = float(base[:, 1].mean())
        ids = np.zeros((h, w), np.uint8)
        # door, frame and handle
        dx = rng.uniform(-1.2, 0.6)
        door = cam.project([[dx, D, 0.0], [dx + 0.95, D, 0.0], [dx + 0.95, D, 2.05], [dx, D, 2.05]])
        frame = cam.project([[dx - 0.08, D, 0.0], [dx + 1.03, D, 0.0], [dx + 1.03, D, 2.13], [dx - 0.08, D, 2.13]])
        cv2.fillConvexPoly(img, np.round(frame).astype(np.int32), (235, 235, 235), cv2.LINE_AA)
        door_colour = rng.choice([[40, 40, 140], [90, 60, 30], [50, 50, 50], [200, 200, 200], [60, 100, 40]])
        cv2.fillConvexPoly(img, np.round(door).astype(np.int32), door_colour.tolist(), cv2.LINE_AA)
        handle = cam.project([[dx + 0.82, D, 1.0]])[0]
        cv2.circle(img, tuple(np.round(handle).astype(int)), max(2, int(cam.scale_at(dx, D) * 0.03)), (40, 160, 200), -1)
        # a step in front of the door
        step = box_corners(dx + 0.47, D - 0.25, [1.5, 0.5, 0.16], 0)
        draw_box(img, ids, 0, cam, step, [150, 150, 155], (1.05, 0.8, 0.7))
        # mat
        mx, my = dx + 0.47 + rng.uniform(-0.2, 0.2), D - rng.uniform(0.8, 1.1)
        mat = cam.project([[mx - 0.45, my - 0.3, 0], [mx + 0.45, my - 0.3, 0], [mx + 0.45, my + 0.3, 0],
                           [mx - 0.45, my + 0.3, 0]])
        mat_colour = rng.choice([[40, 60, 90], [50, 50, 50], [30, 40, 110], [60, 90, 60]])
        cv2.fillConvexPoly(img, np.round(mat).astype(np.int32), mat_colour.tolist(), cv2.LINE_AA)
        inner = mat.mean(axis=0) + (mat - mat.mean(axis=0)) * 0.8
        cv2.polylines(img, [np.round(inner).astype(np.int32)], True, [c * 1.5 for c in mat_colour], 2, cv2.LINE_AA)
        self.door_x = dx
        self.background = img
        # the overhang's shadow: a band of the floor along the wall
        reach = rng.uniform(0.6, 1.6)
        self.overhang = np.round(cam.project([[-X, D, 0], [X, D, 0], [X, D - reach, 0], [-X, D - reach, 0]])).astype(
            np.int32)
        # plants: a few along the wall, sometimes one close to the camera
        self.plants = []
        for _ in range(rng.integers(1, 4)):
            px = rng.choice([rng.uniform(-3, dx - 0.5), rng.uniform(dx + 1.5, 3)])
            self.plants.append((float(px), float(D - rng.uniform(0.2, 0.5)), float(rng.uniform(0.6, 1.2)),
                                int(rng.integers(0, 1 << 30))))
        if rng.random() < 0.6:
            self.plants.append((float(rng.uniform(-1.5, 1.5)), float(rng.uniform(1.6, 2.4)), float(rng.uniform(0.8, 1.2)),
                                int(rng.integers(0, 1 << 30))))
        # a porch post near the camera on one side
        self.post = None
        if rng.random() < 0.5:
            side = rng.choice([-1, 1])
            self.post = (float(side * rng.uniform(0.9, 1.6)), float(rng.uniform(1.7, 2.6)))

    def _place_fences(self):
        rng, w, h = self.rng, self.w, self.h
        top = int(np.clip(self.wall_line + rng.uniform(0.0, 0.12) * h, 0.25 * h, 0.7 * h))
        bottom = int(h - rng.uniform(0, 0.04) * h)
        cuts = np.sort(rng.uniform(0.28, 0.38, 1).tolist() + rng.uniform(0.62, 0.72, 1).tolist()) * w
        gap = int(rng.uniform(0.01, 0.03) * w)
        edges = [(int(0.02 * w), int(cuts[0] - gap)), (int(cuts[0] + gap), int(cuts[1] - gap)),
                 (int(cuts[1] + gap), int(0.98 * w))]
        # fence 1 in the middle, as on the sample doorstep; 2 left, 3 right
        order = [edges[1], edges[0], edges[2]]
        self.fences = [[l, top + int(rng.uniform(0, 0.05) * h), r, bottom] for l, r in order]

    # -- where parcels go, in frame coordinates
    def parcel_box(self, parcel):
        corners = box_corners(parcel["x"], parcel["y"], parcel["dims"], parcel["yaw"])
        p = self.cam.project(corners)
        hull = cv2.convexHull(p.astype(np.float32)).reshape(-1, 2)
        pts = np.concatenate([lerp(hull[i], hull[(i + 1) % len(hull)], t)[None]
                              for i in range(len(hull)) for t in np.linspace(0, 1, 6)])
        q = self.lens.to_frame(pts)
        return [float(q[:, 0].min()), float(q[:, 1].min()), float(q[:, 0].max()), float(q[:, 1].max())]

    def _spot(self, parcel, fence_index, taken):
        rng = self.rng
        for _ in range(400):
            parcel["x"] = float(rng.uniform(-2.5, 2.5))
            parcel["y"] = float(rng.uniform(self.depth - 3.0, self.depth - 0.5))
            box = self.parcel_box(parcel)
            if box[0] < 4 or box[1] < 4 or box[2] > self.w - 4 or box[3] > self.h - 4:
                continue
            if math.sqrt((box[2] - box[0]) * (box[3] - box[1])) * self.net_scale < MIN_NET_SIZE:
                continue
            if not all(clearly_decided(box, f) for f in self.fences):
                continue
            inside = [counts_for(box, f) for f in self.fences]
            if fence_index is None and any(inside):
                continue
            if fence_index is not None and not inside[fence_index]:
                continue
            if any(abs(parcel["x"] - o["x"]) < 0.5 * (parcel["dims"][0] + o["dims"][0]) + 0.1 and
                   abs(parcel["y"] - o["y"]) < 0.5 * (parcel["dims"][1] + o["dims"][1]) + 0.1 for o in taken):
                continue
            return True
        return False

    def _script(self, n_parcels, n_pickups):
        rng, dur = self.rng, self.frames / FPS
        self.parcels, self.distractors, self.visits, self.events = [], [], [], []
        for _ in range(rng.integers(1, 4)):
            d = make_distractor(rng, "paper_bag" if n_parcels == 0 and not self.distractors else None)
            d["x"], d["y"] = float(rng.uniform(-2.5, 2.5)), float(rng.uniform(self.depth - 2.5, self.depth - 0.5))
            d["from"], d["to"] = 0.0, dur
            self.distractors.append(d)
        t = rng.uniform(2.0, 4.0)
        look = random_look(rng)
        side = rng.choice([-1, 1])
        stand_y = float(rng.uniform(self.depth - 1.6, self.depth - 0.9))
        drops = []
        for i in range(n_parcels):
            p = make_parcel(rng)
            p["id"] = i + 1
            target = None if rng.random() < 0.15 else int(rng.integers(0, 3))
            if i == 0 and self.first_fence is not None:
                target = self.first_fence
            placed = self._spot(p, target, self.parcels + self.distractors)
            if not placed and (self.first_fence is None or i > 0):
                placed = self._spot(p, None, self.parcels + self.distractors)
            # A parcel too small for this camera anywhere: another one, the same id.
            for _ in range(8):
                if placed:
                    break
                p = make_parcel(rng)
                p["id"] = i + 1
                placed = self._spot(p, target, self.parcels + self.distractors)
            if not placed:
                continue
            self.parcels.append(p)
            drops.append(p)
        if n_parcels == 0 and rng.random() < 0.7:
            bag = make_distractor(rng, rng.choice(["paper_bag", "basket", "toy"]))
            bag["x"], bag["y"] = float(rng.uniform(-1.5, 1.5)), float(rng.uniform(self.depth - 2.0, self.depth - 0.8))
            drops.append(bag)
        # first visit: walk to each drop spot in turn, stoop, put it down, walk off
        path = [(side * 4.2, stand_y)]
        for p in drops:
            path.append((p["x"] - side * 0.35, min(p["y"] + 0.3, self.depth - 0.35)))
        if not drops:
            path.append((float(rng.uniform(-1, 1)), stand_y))
        path.append((-side * 4.2 if rng.random() < 0.6 else side * 4.2, stand_y + rng.uniform(-0.5, 0.3)))
        t = self._visit(path, t, look, drops, [])
        for k in range(n_pickups):
            if not self.parcels:
                break
            victim = self.parcels[int(rng.integers(0, len(self.parcels)))]
            start = max(t + rng.uniform(1.5, 3.0), dur - 8.0)
            look2 = random_look(rng)
            side = rng.choice([-1, 1])
            path = [(side * 4.2, stand_y), (victim["x"] - side * 0.35, min(victim["y"] + 0.3, self.depth - 0.35)),
                    (side * 4.2, stand_y - 0.2)]
            t = self._visit(path, start, look2, [], [victim])
        if t < dur - 6 and rng.random() < 0.7:  # someone walks past in front, occluding
            look3 = random_look(rng)
            side = rng.choice([-1, 1])
            y = float(rng.uniform(self.depth - 3.0, self.depth - 2.0))
            t = self._visit([(side * 4.2, y), (-side * 4.2, y + 0.3)], t + rng.uniform(1.0, 3.0), look3, [], [])
        for p in self.parcels:
            p.setdefault("from", dur + 1)
            p.setdefault("to", dur + 1)

    def _visit(self, path, t, look, drops, pickups):
        """Walks the path from time t; puts down `drops` and takes `pickups` at the
        path's inner points. Returns the time the walker is gone."""
        speed = 1.3
        segs = []
        for a, b in zip(path[:-1], path[1:]):
            dur = math.dist(a, b) / speed
            segs.append((t, t + dur, a, b))
            t += dur
            if b is not path[-1]:
                segs.append((t, t + 1.2, b, b))  # stoops to put down or pick up
                t += 1.2
        self.visits.append({"look": look, "segs": segs, "carry": list(drops)})
        stops = [s for s in segs if s[2] is s[3]]
        for p, s in zip(drops, stops):
            p["from"] = s[0] + 0.8
            p.setdefault("to", self.frames / FPS + 1)
            if "id" in p:
                self.events.append((p["from"], "put down", p["id"]))
            else:  # a distractor the walker leaves behind
                p["to"] = self.frames / FPS + 1
                self.distractors.append(p)
        for p, s in zip(pickups, stops):
            p["to"] = s[0] + 0.6
            self.events.append((p["to"], "taken", p["id"]))
        self.events.append((segs[0][0], "person", 0))
        self.events.append((t, "person gone", 0))
        return t

    def person_at(self, visit, t):
        for a, b, p, q in visit["segs"]:
            if a <= t < b:
                u = (t - a) / max(b - a, 1e-6)
                x, y = lerp(p[0], q[0], u), lerp(p[1], q[1], u)
                moving = p is not q
                phase = (t * 2 * math.pi * 1.6) if moving else 0.0
                bend = 0.0 if moving else math.sin(math.pi * u)
                visit["look"]["dir"] = 1 if q[0] >= p[0] else -1
                return x, y, phase, bend
        return None

    # -- one frame
    def render(self, i):
        t = i / FPS
        dur = self.frames / FPS
        cam = self.cam
        img = self.background.copy()
        ids = np.zeros((self.h, self.w), np.uint8)
        gain, tint, shadow, infrared = lighting(self.light, t, dur, self.light_state)
        shade = np.zeros((self.h, self.w), np.uint8)
        if shadow > 0:
            cv2.fillConvexPoly(shade, self.overhang, 255)
        sun = np.array([0.5, -0.8])  # shadows fall towards the camera and to the right
        things = []  # (depth, draw function)
        for p in self.parcels:
            if p["from"] <= t < p["to"]:
                things.append((p["y"], ("parcel", p)))
        for d in self.distractors:
            if d["from"] <= t < d["to"]:
                things.append((d["y"], ("distractor", d)))
        for (px, py, size, seed) in self.plants:
            things.append((py, ("plant", (px, py, size, seed))))
        if self.post:
            things.append((self.post[1], ("post", self.post)))
        for v in self.visits:
            pos = self.person_at(v, t)
            if pos:
                carried = [p for p in v["carry"] if p["from"] > t]
                things.append((pos[1] - 0.05, ("person", (v, pos, carried[0] if carried else None))))
        # shadows first, on the floor
        if shadow > 0:
            for _, (kind, obj) in things:
                if kind in ("parcel", "distractor"):
                    c = box_corners(obj["x"], obj["y"], obj["dims"], obj["yaw"])
                    hgt = obj["dims"][2]
                    moved = c[:4].copy()
                    moved[:, 0] += sun[0] * hgt * 1.2
                    moved[:, 1] += sun[1] * hgt * 1.2
                    pts = cam.project(np.concatenate([c[:4], moved]))
                    cv2.fillConvexPoly(shade, cv2.convexHull(np.round(pts).astype(np.int32)), 255)
                elif kind == "person":
                    x, y = obj[1][0], obj[1][1]
                    f = cam.project([[x, y, 0], [x + sun[0] * 0.9, y + sun[1] * 0.9, 0]])
                    s = cam.scale_at(x, y)
                    cv2.line(shade, tuple(np.round(f[0]).astype(int)), tuple(np.round(f[1]).astype(int)), 255,
                             max(2, int(s * 0.35)))
            shade = cv2.blur(shade, (7, 7))
            k = (1.0 - shadow * shade.astype(np.float32) / 255.0)
            img = (img.astype(np.float32) * k[..., None]).astype(np.uint8)
        carried_rects = []
        for _, (kind, obj) in sorted(things, key=lambda th: -th[0]):
            if kind == "parcel":
                corners = box_corners(obj["x"], obj["y"], obj["dims"], obj["yaw"])
                draw_box(img, ids, 0, cam, corners, obj["colour"], (1.05, 0.8, 0.65), parcel_marks(obj, obj["id"]))
                ids_mask = np.zeros_like(ids)
                draw_box(np.zeros((1, 1, 3), np.uint8), ids_mask, 1, cam, corners, obj["colour"], (1, 1, 1))
                ids[ids_mask > 0] = 10 + obj["id"]
            elif kind == "distractor":
                draw_distractor(img, ids, cam, obj, (1.05, 0.8, 0.65))
            elif kind == "plant":
                draw_plant(img, ids, cam, *obj)
            elif kind == "post":
                x, y = obj
                c = box_corners(x, y, [0.14, 0.14, 2.6], 0)
                draw_box(img, ids, 1, cam, c, [220, 220, 220], (1.0, 0.85, 0.7))
            else:
                v, (x, y, phase, bend), carrying = obj
                rect = draw_person(img, ids, cam, x, y, phase, v["look"], bend, carrying)
                if rect is not None:
                    carried_rects.append(rect)
        # light, lens, sensor, in that order
        if infrared:
            img = ir_look(img, self.hotspot)
        else:
            img = cv2.transform(img, np.diag([gain * tint[0], gain * tint[1], gain * tint[2]]).astype(np.float32))
        img = self.lens.apply(img)
        ids = cv2.remap(ids, self.lens.mx, self.lens.my, cv2.INTER_NEAREST, borderMode=cv2.BORDER_REFLECT)
        sigma = 6.0 if infrared else (2.0 + 6.0 * max(0, 0.6 - gain))
        noisy = img.astype(np.float32) + self.noise[i % 3] * sigma
        img = np.clip(noisy, 0, 255).astype(np.uint8)
        return img, ids, t, carried_rects

    def truth(self, i, ids, t, carried_rects):
        frame = {"frame": i, "time": round(t, 3), "parcels": [], "carried": []}
        counts = [0, 0, 0]
        for p in self.parcels:
            if not (p["from"] <= t < p["to"]):
                continue
            box = p["box"]
            l, tp, r, b = (int(math.floor(box[0])), int(math.floor(box[1])), int(math.ceil(box[2])), int(math.ceil(box[3])))
            seen = int(np.count_nonzero(ids[tp:b, l:r] == 10 + p["id"]))
            visible = min(1.0, seen / max(1, p["area"]))
            frame["parcels"].append({"id": p["id"], "box": [round(v, 1) for v in box], "visible": round(visible, 3),
                                     "net_size": round(math.sqrt((box[2] - box[0]) * (box[3] - box[1])) * self.net_scale, 1)})
            for k, f in enumerate(self.fences):
                if counts_for(box, f):
                    counts[k] += 1
        for rect in carried_rects:
            q = self.lens.to_frame(rect)
            frame["carried"].append([round(float(q[:, 0].min()), 1), round(float(q[:, 1].min()), 1),
                                     round(float(q[:, 0].max()), 1), round(float(q[:, 1].max()), 1)])
        frame["counts"] = counts
        return frame

    def prepare_truth(self):
        """Each parcel's box and how many pixels it covers when nothing hides it."""
        for p in self.parcels:
            p["box"] = self.parcel_box(p)
            mask = np.zeros((self.h, self.w), np.uint8)
            draw_box(np.zeros((1, 1, 3), np.uint8), mask, 1, self.cam,
                     box_corners(p["x"], p["y"], p["dims"], p["yaw"]), p["colour"], (1, 1, 1))
            mask = cv2.remap(mask, self.lens.mx, self.lens.my, cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT)
            p["area"] = int(np.count_nonzero(mask))


def write_video(scene, out_dir, crf):
    path = os.path.join(out_dir, scene.name + ".mp4")
    cmd = ["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
           f"{scene.w}x{scene.h}", "-r", str(FPS), "-i", "-", "-c:v", "libx264", "-preset", "veryfast",
           "-crf", str(crf), "-pix_fmt", "yuv420p", "-threads", "1", path]
    enc = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    scene.prepare_truth()
    frames = []
    for i in range(scene.frames):
        img, ids, t, carried = scene.render(i)
        enc.stdin.write(img.tobytes())
        frames.append(scene.truth(i, ids, t, carried))
    enc.stdin.close()
    if enc.wait() != 0:
        raise RuntimeError("ffmpeg failed on " + path)
    return frames


def make(name, out_dir, base_seed):
    row = next(r for r in PLAN + SAMPLES if r[0] == name)
    _, w, h, seconds, n_parcels, n_pickups, light, offset = row
    sample = row in SAMPLES
    scene = Scene(name, w, h, seconds, n_parcels, n_pickups, light, base_seed * 1000 + offset, 0 if sample else None)
    crf = int(scene.rng.integers(24, 33))
    frames = write_video(scene, out_dir, crf)
    fences = scene.fences
    with open(os.path.join(out_dir, name + ".args"), "w") as f:
        f.write(" ".join(f"--fence{k + 1} {','.join(str(v) for v in fc)}" for k, fc in enumerate(fences)) + "\n")
    events = sorted(scene.events)
    with open(os.path.join(out_dir, name + ".txt"), "w") as f:
        dur = scene.frames / FPS
        for v in scene.visits:
            f.write(f"{v['segs'][0][0]:.1f} {min(dur, v['segs'][-1][1]):.1f} person\n")
        for p in scene.parcels:
            if p["from"] < dur:
                f.write(f"{p['from']:.1f} {min(dur, p['to']):.1f} parcel\n")
    truth = {
        "name": name, "width": w, "height": h, "fps": FPS, "frames": scene.frames, "lighting": light,
        "floor": scene.floor_kind, "crf": crf, "lens_k1": round(scene.lens.k1, 4),
        "roll_degrees": round(math.degrees(scene.lens.roll), 2), "fences": fences,
        "empty": not scene.parcels,
        "events": [{"time": round(t, 2), "what": what, "parcel": pid} for t, what, pid in events],
        "parcels": [{"id": p["id"], "kind": p["kind"], "from": round(p["from"], 2), "to": round(p["to"], 2)}
                    for p in scene.parcels],
        "distractors": sorted({d["kind"] for d in scene.distractors}),
        "per_frame": frames,
    }
    with open(os.path.join(out_dir, name + ".json"), "w") as f:
        json.dump(truth, f, separators=(",", ":"))
    return truth


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=13)
    ap.add_argument("--only", action="append", help="make only this video (repeatable)")
    ap.add_argument("--list", action="store_true", help="list the videos and exit")
    a = ap.parse_args()
    if a.list:
        for row in PLAN:
            print(*row[:7])
        return 0
    os.makedirs(a.out_dir, exist_ok=True)
    names = a.only or [r[0] for r in PLAN]
    unknown = [n for n in names if n not in {r[0] for r in PLAN + SAMPLES}]
    if unknown:
        sys.exit("doorsteps.py: unknown video " + ", ".join(unknown))
    for name in names:
        truth = make(name, a.out_dir, a.seed)
        print(f"{name}: {truth['frames']} frames, {len(truth['parcels'])} parcel(s)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
