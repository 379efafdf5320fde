"""Doorstep scenes for the parcel detector, drawn by a second, separate design.

The detector has been trained for many rounds on one scene generator and has
learnt that designer's habits as well as parcels. This module draws doorsteps
from an unrelated design, so that the network meets more than one idea of what
a doorstep, a parcel and the clutter around it look like.

Everything is procedural (numpy + OpenCV, no image files): a pinhole camera
high on a wall looks down at a ground plane; grounds and walls are textures
warped through each plane's homography; parcels and clutter are 3-D solids
shaded by one light and casting shadows; then the light's colour, a wide-angle
lens with roll, blur, noise and compression. An id buffer is painted beside the
picture, and the labels come from it, so they follow what was actually drawn.

    img, boxes = random_scene(np.random.default_rng(7), 352, 352)
"""
import math

import cv2
import numpy as np

_OTHER = 1 << 20       # ids of clutter start here; parcels take 1, 2, ...
_SMALL_END = 60.0      # the small sizes get extra weight up to this many network pixels


# ---------------------------------------------------------------- geometry

class Camera:
    """Pinhole camera at (0, 0, height) looking along +Y and pitched down; world Z is up."""

    def __init__(self, f, cx, cy, height, pitch):
        s, c = math.sin(pitch), math.cos(pitch)
        self.R = np.array([[1, 0, 0], [0, -s, -c], [0, c, -s]], np.float64)
        self.C = np.array([0.0, 0.0, height])
        self.K = np.array([[f, 0, cx], [0, f, cy], [0, 0, 1]], np.float64)
        self.f, self.cx, self.cy, self.height, self.pitch = f, cx, cy, height, pitch

    def depth(self, P):
        return ((np.asarray(P, np.float64) - self.C) @ self.R.T)[..., 2]

    def project(self, P):
        q = (np.asarray(P, np.float64) - self.C) @ self.R.T
        z = np.maximum(q[..., 2], 1e-3)
        return np.stack([self.cx + self.f * q[..., 0] / z, self.cy + self.f * q[..., 1] / z], -1)

    def plane(self, origin, ax_a, ax_b):
        """Homography taking plane coordinates (a, b) of origin + a*ax_a + b*ax_b to the image."""
        M = np.stack([np.asarray(ax_a, float), np.asarray(ax_b, float), np.asarray(origin, float) - self.C], 1)
        return self.K @ self.R @ M

    def ground_point(self, u, v, z=0.0):
        """Where the ray through pixel (u, v) meets the plane at height z, or None above the horizon."""
        d = self.R.T @ np.array([(u - self.cx) / self.f, (v - self.cy) / self.f, 1.0])
        if d[2] > -1e-6:
            return None
        t = (z - self.height) / d[2]
        return self.C + t * d

    def max_z(self, y):
        """Highest point at ground distance y still in front of the camera (tall walls get cut there)."""
        s, c = math.sin(self.pitch), math.cos(self.pitch)
        return self.height + (c * y - 0.05) / max(s, 1e-3)


class Lens:
    """Wide-angle barrel distortion plus roll between the pinhole canvas and the delivered frame.

    The frame is sampled from a larger canvas (barrel distortion pulls the corners
    in from further out), so the canvas size comes from the lens.
    """

    def __init__(self, width, height, k, roll):
        self.W, self.H, self.k, self.roll = width, height, k, roll
        self.R2 = (width / 2.0) ** 2 + (height / 2.0) ** 2
        t = np.linspace(0, 1, 65)
        edge = np.concatenate([np.stack([t * width, 0 * t], 1), np.stack([t * width, 0 * t + height], 1),
                               np.stack([0 * t, t * height], 1), np.stack([0 * t + width, t * height], 1)])
        e = np.abs(self._to_canvas_rel(edge - [width / 2.0, height / 2.0]))
        self.cw = 2 * int(math.ceil(e[:, 0].max())) + 4
        self.ch = 2 * int(math.ceil(e[:, 1].max())) + 4

    def _to_canvas_rel(self, d):
        r2 = (d ** 2).sum(-1, keepdims=True) / self.R2
        e = d * (1 + self.k * r2)
        c, s = math.cos(self.roll), math.sin(self.roll)
        return np.stack([c * e[..., 0] - s * e[..., 1], s * e[..., 0] + c * e[..., 1]], -1)

    def to_canvas(self, p):
        """Frame pixel coordinates (OpenCV convention, centres on integers) to canvas coordinates."""
        d = np.asarray(p, np.float64) - [(self.W - 1) / 2.0, (self.H - 1) / 2.0]
        return self._to_canvas_rel(d) + [(self.cw - 1) / 2.0, (self.ch - 1) / 2.0]

    def to_frame(self, p):
        q = np.asarray(p, np.float64) - [(self.cw - 1) / 2.0, (self.ch - 1) / 2.0]
        c, s = math.cos(self.roll), math.sin(self.roll)
        e = np.stack([c * q[..., 0] + s * q[..., 1], -s * q[..., 0] + c * q[..., 1]], -1)
        re = np.sqrt((e ** 2).sum(-1))
        r = re.copy()
        a = self.k / self.R2
        for _ in range(6):  # Newton on r + a r^3 = re, monotone for a >= 0
            r -= (r + a * r ** 3 - re) / (1 + 3 * a * r ** 2)
        scale = np.where(re > 1e-9, r / np.maximum(re, 1e-9), 1.0)
        return e * scale[..., None] + [(self.W - 1) / 2.0, (self.H - 1) / 2.0]

    def maps(self):
        # computed on a coarse grid that spans the frame edge to edge, then interpolated:
        # the mapping is smooth and this is ~16x cheaper than every pixel
        step = 4
        gw, gh = -(-(self.W - 1) // step) + 1, -(-(self.H - 1) // step) + 1
        g = self.to_canvas(np.stack(np.meshgrid(np.arange(gw) * step, np.arange(gh) * step), -1)).astype(np.float32)
        up = np.float32([[1.0 / step, 0, 0], [0, 1.0 / step, 0]])
        return tuple(cv2.warpAffine(np.ascontiguousarray(g[..., i]), up, (self.W, self.H),
                                    flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_REPLICATE)
                     for i in range(2))


def _hull(pts):
    return cv2.convexHull(np.asarray(pts, np.float32).reshape(-1, 2)).reshape(-1, 2).astype(np.float64)


def _densify(poly, n=12):
    """Points along every edge, so that a curved (distorted) outline keeps its true extent."""
    poly = np.asarray(poly, np.float64)
    t = np.arange(n)[:, None] / n
    nxt = np.roll(poly, -1, 0)
    return (poly[:, None] * (1 - t[None]) + nxt[:, None] * t[None]).reshape(-1, 2)


def _area(poly):
    if len(poly) < 3:
        return 0.0
    x, y = poly[:, 0], poly[:, 1]
    return 0.5 * abs(float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))))


def _clip_rect(poly, x0, y0, x1, y1):
    """Sutherland-Hodgman against an axis-aligned rectangle (the window is convex, so any polygon works)."""
    out = [tuple(p) for p in poly]
    for axis, bound, keep_above in ((0, x0, True), (0, x1, False), (1, y0, True), (1, y1, False)):
        src, out = out, []
        if not src:
            break
        for i, cur in enumerate(src):
            prev = src[i - 1]
            cin = (cur[axis] >= bound) if keep_above else (cur[axis] <= bound)
            pin = (prev[axis] >= bound) if keep_above else (prev[axis] <= bound)
            if cin != pin:
                t = (bound - prev[axis]) / (cur[axis] - prev[axis])
                out.append((prev[0] + t * (cur[0] - prev[0]), prev[1] + t * (cur[1] - prev[1])))
            if cin:
                out.append(cur)
    return np.array(out, np.float64).reshape(-1, 2)


def frame_label(outline, visible, width, height):
    """Box for one parcel, or None.

    outline: its silhouette in frame pixel coordinates (centres on integers);
    visible: the share of its silhouette not hidden by things in front. A parcel
    keeps its whole box while at most half is hidden; where the frame edge cuts
    it, it keeps the part inside as long as that is at least 40 % of it.
    """
    if visible < 0.5:
        return None
    p = np.asarray(outline, np.float64) + 0.5  # continuous coordinates: pixel i spans [i, i+1)
    full = _area(p)
    if full < 1.0:
        return None
    inside = _clip_rect(p, 0.0, 0.0, float(width), float(height))
    if len(inside) < 3 or _area(inside) < 0.4 * full:
        return None
    x0, y0 = np.clip(inside.min(0), 0, [width, height])
    x1, y1 = np.clip(inside.max(0), 0, [width, height])
    if x1 - x0 < 2 or y1 - y0 < 2:
        return None
    return np.array([x0, y0, x1, y1], np.float32)


# ---------------------------------------------------------------- painting primitives

def _roi(sc, pts, pad=1):
    x0 = max(int(math.floor(pts[:, 0].min())) - pad, 0)
    y0 = max(int(math.floor(pts[:, 1].min())) - pad, 0)
    x1 = min(int(math.ceil(pts[:, 0].max())) + pad + 1, sc.cw)
    y1 = min(int(math.ceil(pts[:, 1].max())) + pad + 1, sc.ch)
    return x0, y0, x1, y1


def _fill(sc, poly, colour, oid=None):
    poly = np.asarray(poly, np.float64).reshape(-1, 2)
    pts = np.round(poly * 16).astype(np.int32)
    cv2.fillPoly(sc.img, [pts], tuple(float(c) for c in colour), cv2.LINE_8, 4)
    if oid is not None:
        cv2.fillPoly(sc.ids, [pts], int(oid), cv2.LINE_8, 4)


def _line(sc, pts, colour, thick, oid=None):
    pts = np.round(np.asarray(pts, np.float64).reshape(-1, 2)).astype(np.int32)
    thick = max(1, int(round(thick)))
    cv2.polylines(sc.img, [pts], False, tuple(float(c) for c in colour), thick)
    if oid is not None:
        cv2.polylines(sc.ids, [pts], False, int(oid), thick)


def _ellipse(sc, centre, axes, angle, colour, oid=None):
    c = (int(round(centre[0])), int(round(centre[1])))
    a = (max(1, int(round(axes[0]))), max(1, int(round(axes[1]))))
    cv2.ellipse(sc.img, c, a, float(angle), 0, 360, tuple(float(v) for v in colour), -1)
    if oid is not None:
        cv2.ellipse(sc.ids, c, a, float(angle), 0, 360, int(oid), -1)


def _paste(sc, tex, quad, oid=None, clip=None):
    """Warp a texture onto an image quad (corners in texture order TL, TR, BR, BL)."""
    quad = np.asarray(quad, np.float64).reshape(4, 2)
    if _area(quad) < 1.0:
        return
    x0, y0, x1, y1 = _roi(sc, quad)
    if x1 <= x0 or y1 <= y0:
        return
    th, tw = tex.shape[:2]
    src = np.float32([[-0.5, -0.5], [tw - 0.5, -0.5], [tw - 0.5, th - 0.5], [-0.5, th - 0.5]])
    dst = (quad - [x0, y0]).astype(np.float32)
    M = cv2.getPerspectiveTransform(src, dst)
    patch = cv2.warpPerspective(tex, M, (x1 - x0, y1 - y0), flags=cv2.INTER_LINEAR,
                                borderMode=cv2.BORDER_REPLICATE)
    mask = np.zeros((y1 - y0, x1 - x0), np.uint8)
    cv2.fillConvexPoly(mask, np.round(dst * 16).astype(np.int32), 255, cv2.LINE_AA, 4)
    if clip is not None:
        m2 = np.zeros_like(mask)
        cv2.fillPoly(m2, [np.round((np.asarray(clip) - [x0, y0]) * 16).astype(np.int32)], 255, cv2.LINE_AA, 4)
        mask = np.minimum(mask, m2)
    a = mask.astype(np.float32)[..., None] * (1 / 255.0)
    roi = sc.img[y0:y1, x0:x1]
    roi += (patch.reshape(roi.shape) - roi) * a
    if oid is not None:
        sc.ids[y0:y1, x0:x1][mask > 127] = oid


def _plane(sc, tex, origin, ax_a, ax_b, a0, a1, b0, b1, shade=1.0):
    """Paint a texture over the plane rectangle a in [a0, a1], b in [b0, b1] (texture top row at b1)."""
    th, tw = tex.shape[:2]
    T = np.array([[(a1 - a0) / tw, 0, a0 + 0.5 * (a1 - a0) / tw],
                  [0, -(b1 - b0) / th, b1 - 0.5 * (b1 - b0) / th], [0, 0, 1]])
    Hm = sc.cam.plane(origin, ax_a, ax_b) @ T
    o, A, B = (np.asarray(v, float) for v in (origin, ax_a, ax_b))
    corners = np.array([o + a * A + b * B for a, b in ((a0, b0), (a1, b0), (a1, b1), (a0, b1))])
    if (sc.cam.depth(corners) <= 0.01).any():
        return
    quad = sc.cam.project(corners)
    x0, y0, x1, y1 = _roi(sc, quad)
    if x1 <= x0 or y1 <= y0:
        return
    Hm = np.array([[1, 0, -x0], [0, 1, -y0], [0, 0, 1]]) @ Hm
    patch = cv2.warpPerspective(tex, Hm, (x1 - x0, y1 - y0), flags=cv2.INTER_LINEAR,
                                borderMode=cv2.BORDER_REPLICATE)
    mask = np.zeros((y1 - y0, x1 - x0), np.uint8)
    cv2.fillConvexPoly(mask, np.round((quad - [x0, y0]) * 16).astype(np.int32), 255, cv2.LINE_AA, 4)
    a = mask.astype(np.float32)[..., None] * (1 / 255.0)
    roi = sc.img[y0:y1, x0:x1]
    roi += (patch * shade - roi) * a


# ---------------------------------------------------------------- textures

def _noise(rng, h, w, cell, octaves=3, cell_y=None):
    """Smooth value noise in 0..1; cell_y != cell stretches it (wood grain, grass blades)."""
    acc = np.zeros((h, w), np.float32)
    amp, tot = 1.0, 0.0
    cx, cy = float(cell), float(cell if cell_y is None else cell_y)
    for i in range(octaves):
        gw, gh = max(2, int(w / max(cx, 1)) + 2), max(2, int(h / max(cy, 1)) + 2)
        g = rng.random((gh, gw), dtype=np.float32)
        acc += amp * cv2.resize(g, (w, h), interpolation=cv2.INTER_CUBIC if i == 0 else cv2.INTER_LINEAR)
        tot += amp
        amp *= 0.5
        cx, cy = cx / 2, cy / 2
    return np.clip(acc / tot, 0, 1)


def _jit(rng, bgr, amount=0.1):
    return np.clip(np.asarray(bgr, np.float32) * rng.uniform(1 - amount, 1 + amount, 3), 0, 255)


def _mix(a, b, t):
    return np.asarray(a, np.float32) * (1 - t) + np.asarray(b, np.float32) * t


def _barcode(t, x0, y0, x1, y1, rng):
    x = float(x0)
    while x < x1 - 1:
        w = rng.choice([1.0, 1.0, 2.0, 3.0]) * max(0.6, (x1 - x0) / 60.0)
        if rng.random() < 0.55:
            cv2.rectangle(t, (int(x), int(y0)), (int(min(x + w, x1)), int(y1)), (25, 25, 25), -1)
        x += w


def _shipping_label(rng, t, x0, y0, x1, y1):
    """White label: a barcode block, a few lines of 'text', sometimes a dark routing box."""
    cv2.rectangle(t, (int(x0), int(y0)), (int(x1), int(y1)), tuple(float(v) for v in _jit(rng, (235, 238, 240), 0.04)), -1)
    w, h = x1 - x0, y1 - y0
    if w < 4 or h < 4:
        return
    _barcode(t, x0 + 0.08 * w, y0 + 0.55 * h, x1 - 0.08 * w, y0 + 0.85 * h, rng)
    for k in range(int(rng.integers(2, 5))):
        yy = int(y0 + (0.1 + 0.1 * k) * h)
        cv2.line(t, (int(x0 + 0.08 * w), yy), (int(x0 + rng.uniform(0.3, 0.9) * w), yy), (60, 60, 60), 1)
    if rng.random() < 0.4:
        cv2.rectangle(t, (int(x1 - 0.3 * w), int(y0 + 0.06 * h)), (int(x1 - 0.06 * w), int(y0 + 0.3 * h)), (20, 20, 20), -1)


def _board_rows(rng, h, w, ppm, base, painted):
    """Boards as horizontal strips with gaps, butt joints and per-board colour."""
    t = np.empty((h, w, 3), np.float32)
    gap_col = np.asarray(base, np.float32) * 0.25
    widths = rng.uniform(0.07, 0.16) * np.array([1.0, rng.uniform(0.6, 1.4)])
    gap = max(1, int(round(rng.uniform(0.003, 0.012) * ppm)))
    y, i = 0, 0
    while y < h:
        bw = max(2, int(round(widths[i % 2] * rng.uniform(0.95, 1.05) * ppm)))
        x = 0
        while x < w:
            seg = int(rng.uniform(0.8, 4.0) * ppm)
            t[y:y + bw, x:x + seg] = _jit(rng, base, 0.05 if painted else 0.16)
            if x:
                t[y:y + bw, x:x + max(1, gap // 2 + 1)] = gap_col
            x += seg
        t[y + bw:y + bw + gap] = gap_col
        y += bw + gap
        i += 1
    return t


def _tex_boards(rng, h, w, ppm, painted=False):
    across = rng.random() < 0.5
    hh, ww = (h, w) if across else (w, h)
    if painted:
        base = [(120, 120, 118), (110, 95, 70), (60, 65, 120), (70, 100, 80), (175, 175, 170), (80, 85, 95)][rng.integers(6)]
    else:
        base = [(60, 100, 150), (50, 80, 120), (95, 125, 150), (110, 120, 125), (45, 65, 95)][rng.integers(5)]
    t = _board_rows(rng, hh, ww, ppm, _jit(rng, base), painted)
    grain = _noise(rng, hh, ww, max(4, 0.6 * ppm), 3, cell_y=max(1.0, 0.01 * ppm))
    t *= (0.85 + (0.12 if painted else 0.35) * grain)[..., None]
    if not painted and rng.random() < 0.6:  # weathered grey
        wmask = _noise(rng, hh, ww, max(6, 1.5 * ppm), 2)[..., None] * rng.uniform(0.3, 0.9)
        t = _mix(t, np.full(3, 130, np.float32), wmask)
    if painted and rng.random() < 0.7:  # chipped paint shows the wood
        for _ in range(int(rng.integers(5, 40))):
            c = (int(rng.integers(0, ww)), int(rng.integers(0, hh)))
            cv2.ellipse(t, c, (int(rng.uniform(1, 0.05 * ppm + 2)), int(rng.uniform(1, 0.02 * ppm + 2))), 0, 0, 360,
                        (70, 105, 140), -1)
    if not across:
        t = np.ascontiguousarray(t.transpose(1, 0, 2))
    return t


def _tex_concrete(rng, h, w, ppm):
    tone = rng.uniform(110, 195)
    t = np.empty((h, w, 3), np.float32)
    t[:] = _jit(rng, (tone, tone * 1.01, tone * rng.uniform(0.98, 1.06)), 0.03)
    t *= (0.8 + 0.3 * _noise(rng, h, w, max(8, ppm), 4))[..., None]
    t += rng.normal(0, 6, (h, w, 1)).astype(np.float32)
    slab = rng.uniform(0.7, 1.6) * ppm
    dark = tuple(float(v) for v in t.mean((0, 1)) * 0.45)
    th = max(1, int(round(0.008 * ppm)))
    off = rng.uniform(0, slab)
    for k in np.arange(off, w, slab):
        cv2.line(t, (int(k), 0), (int(k), h), dark, th)
    for k in np.arange(off * 0.7, h, slab * rng.uniform(0.8, 1.3)):
        cv2.line(t, (0, int(k)), (w, int(k)), dark, th)
    for _ in range(int(rng.integers(0, 6))):  # cracks wander
        p = np.array([rng.uniform(0, w), rng.uniform(0, h)])
        ang = rng.uniform(0, 2 * math.pi)
        pts = [p.copy()]
        for _ in range(int(rng.integers(6, 30))):
            ang += rng.normal(0, 0.5)
            p = p + 0.04 * ppm * np.array([math.cos(ang), math.sin(ang)])
            pts.append(p.copy())
        cv2.polylines(t, [np.int32(pts)], False, dark, 1)
    for _ in range(int(rng.integers(0, 4))):  # oil and rust stains
        c = (int(rng.uniform(0, w)), int(rng.uniform(0, h)))
        r = int(rng.uniform(0.05, 0.3) * ppm) + 1
        blot = np.zeros((h, w), np.float32)
        cv2.circle(blot, c, r, 1.0, -1)
        blot = cv2.GaussianBlur(blot, (0, 0), r / 2 + 1)[..., None] * rng.uniform(0.15, 0.4)
        t *= 1 - blot
    return t


_PERIOD = 24  # paver tile in brick units; every layout below repeats within it


def _unit_rects(rng, pattern):
    """Paver layouts in brick units (a brick is 2 x 1), covering one period: (x0, y0, x1, y1)."""
    P = _PERIOD
    r = []
    if pattern == "running":
        r = [(2 * i - (j % 2), j, 2 * i + 2 - (j % 2), j + 1) for j in range(P) for i in range(P // 2 + 1)]
    elif pattern == "stack":
        r = [(2 * i, j, 2 * i + 2, j + 1) for i in range(P // 2) for j in range(P)]
    elif pattern == "tiles":
        r = [(2 * i, 2 * j, 2 * i + 2, 2 * j + 2) for i in range(P // 2) for j in range(P // 2)]
    elif pattern == "basket":
        for i in range(P // 2):
            for j in range(P // 2):
                x, y = 2 * i, 2 * j
                if (i + j) % 2:
                    r += [(x, y, x + 2, y + 1), (x, y + 1, x + 2, y + 2)]
                else:
                    r += [(x, y, x + 1, y + 2), (x + 1, y, x + 2, y + 2)]
    elif pattern == "herringbone":  # an L pair stepped along (1, 1), the staircases repeated by (2, -2)
        for m in range(-P, P):
            for k in range(-4, 2 * P):
                x, y = k + 2 * m, k - 2 * m
                if -3 < x < P + 1 and -3 < y < P + 1:
                    r += [(x, y, x + 2, y + 1), (x, y + 1, x + 1, y + 3)]
    else:  # ashlar: rows of random heights and lengths, cut to the period so the tile wraps
        y = 0.0
        while y < P:
            hgt = min(float(rng.choice([1.0, 1.5, 2.0])), P - y)
            x = 0.0
            while x < P:
                ln = min(float(rng.choice([1.5, 2.0, 2.5, 3.0])), P - x)
                r.append((x, y, x + ln, y + hgt))
                x += ln
            y += hgt
    return r


def _tex_pavers(rng, h, w, ppm, tiles=False):
    if tiles:
        unit = rng.uniform(0.1, 0.3)  # half a tile side: square tiles are two bricks' height
        pattern = "tiles"
        cols = [(60, 90, 170), (170, 185, 200), (120, 120, 120), (70, 70, 75), (200, 200, 205), (90, 120, 160)]
    else:
        unit = rng.uniform(0.05, 0.1)
        pattern = ["running", "stack", "basket", "herringbone", "ashlar"][rng.integers(5)]
        cols = [(50, 70, 150), (70, 85, 130), (120, 125, 130), (90, 120, 160), (80, 90, 100), (60, 60, 110)]
    c1 = _jit(rng, cols[rng.integers(len(cols))], 0.1)
    c2 = _jit(rng, cols[rng.integers(len(cols))], 0.1) if rng.random() < 0.4 else c1
    joint = _jit(rng, (150, 160, 165) if rng.random() < 0.6 else (60, 65, 70), 0.15)
    upx = unit * ppm
    r = float(np.clip(upx, 6, 16))  # tile pixels per unit: joints stay drawable however small the bricks
    tile = np.empty((int(_PERIOD * r), int(_PERIOD * r), 3), np.float32)
    tile[:] = joint
    rects = _unit_rects(rng, pattern)
    g = max(0.5, 0.006 * ppm) / upx
    shade = rng.uniform(0.86, 1.14, (len(rects), 3)).astype(np.float32)
    pick = rng.random(len(rects)) < 0.3
    for i, (x0, y0, x1, y1) in enumerate(rects):
        if pattern == "tiles":
            col = (c2 if (int(x0 // 2) + int(y0 // 2)) % 2 else c1) * shade[i].mean()
        else:
            col = (c2 if pick[i] else c1) * shade[i]
        q = np.array([(x0 + g, y0 + g), (x1 - g, y1 - g)]) * r
        cv2.rectangle(tile, tuple(int(v) for v in np.round(q[0] * 4)), tuple(int(v) for v in np.round(q[1] * 4)),
                      tuple(float(v) for v in col), -1, cv2.LINE_8, 2)
    if upx < r:
        tile = cv2.GaussianBlur(tile, (0, 0), 0.5 * r / upx)
    ang = float(rng.choice([0.0, 0.0, math.pi / 4, rng.uniform(0, math.pi)]))
    k = r / upx  # tile pixels per texture pixel
    ca, sa = math.cos(ang) * k, math.sin(ang) * k
    M = np.float32([[ca, -sa, rng.uniform(0, tile.shape[1])], [sa, ca, rng.uniform(0, tile.shape[0])]])
    t = cv2.warpAffine(tile, M, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_WRAP)
    t *= (0.85 + 0.25 * _noise(rng, h, w, max(4, 0.5 * ppm), 3))[..., None]
    return t


def _tex_gravel(rng, h, w, ppm):
    stone = max(1.0, rng.uniform(0.01, 0.03) * ppm)
    gh, gw = int(h / stone) + 2, int(w / stone) + 2
    base = _jit(rng, [(120, 130, 140), (100, 120, 150), (140, 140, 140), (90, 100, 110)][rng.integers(4)], 0.08)
    g = base * rng.uniform(0.6, 1.3, (gh, gw, 1)).astype(np.float32) * rng.uniform(0.9, 1.1, (gh, gw, 3)).astype(np.float32)
    t = cv2.resize(g, (w, h), interpolation=cv2.INTER_NEAREST)
    bump = cv2.resize(rng.random((gh, gw), dtype=np.float32), (w, h), interpolation=cv2.INTER_CUBIC)
    return t * (0.75 + 0.35 * bump)[..., None]


def _tex_grass(rng, h, w, ppm):
    base = _jit(rng, [(50, 120, 70), (45, 100, 80), (60, 130, 110), (40, 90, 60)][rng.integers(4)], 0.1)
    t = np.empty((h, w, 3), np.float32)
    t[:] = base
    t *= (0.6 + 0.6 * _noise(rng, h, w, max(2, 0.02 * ppm), 2, cell_y=max(2, 0.08 * ppm)))[..., None]
    t *= (0.8 + 0.35 * _noise(rng, h, w, max(8, ppm), 2))[..., None]
    return t


def _tex_asphalt(rng, h, w, ppm):
    tone = rng.uniform(45, 95)
    t = np.full((h, w, 3), tone, np.float32)
    t += rng.normal(0, 10, (h, w, 1)).astype(np.float32)
    t *= (0.85 + 0.3 * _noise(rng, h, w, max(8, ppm), 3))[..., None]
    if rng.random() < 0.3:  # a painted line
        x = int(rng.uniform(0.2, 0.8) * w)
        cv2.line(t, (x, 0), (x, h), (200, 220, 230) if rng.random() < 0.5 else (40, 190, 220), max(1, int(0.1 * ppm)))
    return t


_GROUNDS = {
    "decking": lambda r, h, w, p: _tex_boards(r, h, w, p),
    "painted": lambda r, h, w, p: _tex_boards(r, h, w, p, painted=True),
    "concrete": _tex_concrete,
    "pavers": _tex_pavers,
    "tiles": lambda r, h, w, p: _tex_pavers(r, h, w, p, tiles=True),
    "gravel": _tex_gravel,
    "grass": _tex_grass,
    "asphalt": _tex_asphalt,
}


def _litter(rng, t, ppm):
    """Wet patches, leaves, scraps and a grass edge on top of a porch ground."""
    h, w = t.shape[:2]
    if rng.random() < 0.25:
        wet = (_noise(rng, h, w, max(8, rng.uniform(0.3, 1.0) * ppm), 2) > rng.uniform(0.55, 0.7)).astype(np.float32)
        wet = cv2.GaussianBlur(wet, (0, 0), 2)[..., None]
        t *= 1 - wet * np.float32([0.35, 0.4, 0.45])
    if rng.random() < 0.35:
        leaf_cols = [(30, 90, 170), (30, 60, 120), (40, 150, 200), (50, 110, 70), (40, 70, 90)]
        for _ in range(int(rng.integers(3, 60))):
            c = (int(rng.uniform(0, w)), int(rng.uniform(0, h)))
            a = max(1, int(rng.uniform(0.02, 0.05) * ppm))
            cv2.ellipse(t, c, (a, max(1, a // 2)), rng.uniform(0, 180), 0, 360,
                        tuple(float(v) for v in _jit(rng, leaf_cols[rng.integers(5)], 0.15)), -1)
    if rng.random() < 0.2:
        for _ in range(int(rng.integers(1, 6))):
            c = np.array([rng.uniform(0, w), rng.uniform(0, h)])
            s = rng.uniform(0.02, 0.08) * ppm
            q = c + rng.uniform(-s, s, (4, 2))
            cv2.fillConvexPoly(t, _hull(q).astype(np.int32), tuple(float(v) for v in _jit(rng, (220, 225, 230), 0.3)))
    if rng.random() < 0.2:  # grass creeping in from one side
        band = int(rng.uniform(0.05, 0.25) * w)
        edge = (band + 0.05 * ppm * (_noise(rng, h, 1, max(2, 0.2 * ppm), 2)[:, 0] - 0.5) * 4).astype(int)
        g = _tex_grass(rng, h, band * 2 + 4, ppm)
        side = rng.random() < 0.5
        for y in range(h):
            e = max(0, min(edge[y], g.shape[1]))
            if side:
                t[y, :e] = g[y, :e]
            else:
                t[y, w - e:] = g[y, :e]


def _tex_wall(rng, h, w, ppm):
    kind = rng.integers(4)
    t = np.empty((h, w, 3), np.float32)
    if kind == 0:  # lap siding
        base = _jit(rng, [(230, 230, 225), (170, 160, 140), (150, 170, 180), (120, 150, 130), (200, 210, 220)][rng.integers(5)], 0.05)
        t[:] = base
        step = max(3, int(rng.uniform(0.1, 0.2) * ppm))
        for y in range(0, h, step):
            t[y:y + max(1, step // 6)] *= 0.7
    elif kind == 1:  # brick
        t[:] = _tex_pavers(rng, h, w, ppm * 0.9)
    elif kind == 2:  # stucco
        t[:] = _jit(rng, (170, 200, 215), 0.15)
        t *= (0.85 + 0.25 * _noise(rng, h, w, max(3, 0.1 * ppm), 3))[..., None]
    else:  # vertical wood panels
        t[:] = _tex_boards(rng, w, h, ppm).transpose(1, 0, 2)[:h, :w] if rng.random() < 0.5 else _tex_boards(rng, h, w, ppm, True)
    return t


def _door(rng, t, ppm, x_m, width_m, height_m):
    """Door and frame drawn into a wall texture whose bottom row is the ground."""
    h, w = t.shape[:2]
    x0, x1 = int(x_m * ppm), int((x_m + width_m) * ppm)
    y0 = h - int(height_m * ppm)
    trim = max(1, int(0.07 * ppm))
    cv2.rectangle(t, (x0 - trim, y0 - trim), (x1 + trim, h), tuple(float(v) for v in _jit(rng, (225, 228, 230), 0.05)), -1)
    col = _jit(rng, [(40, 40, 150), (30, 30, 30), (90, 50, 30), (40, 70, 110), (220, 220, 220), (60, 90, 50)][rng.integers(6)], 0.1)
    cv2.rectangle(t, (x0, y0), (x1, h), tuple(float(v) for v in col), -1)
    dw, dh = x1 - x0, h - y0
    for i in range(2):  # raised panels
        for j in range(2 if rng.random() < 0.5 else 3):
            px0 = x0 + int(dw * (0.12 + 0.42 * i))
            py0 = y0 + int(dh * (0.08 + 0.3 * j))
            cv2.rectangle(t, (px0, py0), (px0 + int(dw * 0.32), py0 + int(dh * 0.24)),
                          tuple(float(v) for v in col * 0.8), max(1, int(0.01 * ppm)))
    if rng.random() < 0.4:  # glass
        cv2.rectangle(t, (x0 + dw // 5, y0 + dh // 10), (x1 - dw // 5, y0 + dh // 3), (90, 80, 70), -1)
    hx, hy = x0 + int(0.85 * dw), y0 + int(0.52 * dh)
    cv2.circle(t, (hx, hy), max(1, int(0.03 * ppm)), (60, 160, 200) if rng.random() < 0.5 else (20, 20, 20), -1)


# ---------------------------------------------------------------- light and shading

class Light:
    MODES = ("sun", "overcast", "dusk", "lamp", "ir", "backlit")

    def __init__(self, rng):
        self.mode = self.MODES[rng.choice(6, p=[0.3, 0.24, 0.1, 0.1, 0.16, 0.1])]
        az = rng.uniform(0, 2 * math.pi)
        if self.mode == "backlit":
            az = rng.normal(0, 0.5)  # the sun ahead of the camera: faces towards it are in shade
        el = math.radians(rng.uniform(25, 75) if self.mode != "dusk" else rng.uniform(8, 20))
        self.sun = np.array([math.cos(el) * math.sin(az), math.cos(el) * math.cos(az), math.sin(el)])
        self.amb, self.dif = {"sun": (0.42, 0.75), "overcast": (0.78, 0.25), "dusk": (0.5, 0.4),
                              "lamp": (0.55, 0.3), "ir": (0.7, 0.25), "backlit": (0.5, 0.75)}[self.mode]
        self.hard = self.mode in ("sun", "backlit", "dusk")
        self.soft = rng.uniform(0.5, 2.0) if self.hard else rng.uniform(4, 10)

    def shade(self, n):
        return self.amb + self.dif * max(0.0, float(np.dot(n, self.sun)))

    def shadow_strength(self):
        top = self.shade((0, 0, 1))
        return (1 - self.amb / top) if self.hard else 0.35


def _shadows(sc, things):
    mask = np.zeros((sc.ch, sc.cw), np.float32)
    L = sc.light.sun
    for th in things:
        for solid in th.shadow:
            P = np.asarray(solid, np.float64)
            if sc.light.hard:
                g = P - (P[:, 2:3] / L[2]) * L
            else:  # soft light leaves a dark halo round the foot
                c = P[:, :2].mean(0)
                g = np.concatenate([P[:, :2], c + (P[:, :2] - c) * 1.25], 0)
                g = np.concatenate([g, np.zeros((len(g), 1))], 1)
            g[:, 2] = 0
            g = g[sc.cam.depth(g) > 0.05]
            if len(g) >= 3:
                cv2.fillConvexPoly(mask, np.round(_hull(sc.cam.project(g)) * 16).astype(np.int32), 1.0, cv2.LINE_8, 4)
    s = sc.light.soft * sc.cw / 352.0
    mask = cv2.GaussianBlur(mask, (0, 0), s)
    sc.img *= (1 - sc.light.shadow_strength() * mask)[..., None]


# ---------------------------------------------------------------- solids

class Thing:
    """Something standing on the ground: how far it is, its shadow casters and how to paint it."""

    def __init__(self, xy, radius, draw, shadow=(), parcel=False):
        self.xy, self.radius, self.draw, self.shadow, self.parcel = np.asarray(xy, float), radius, draw, shadow, parcel


def _rect(cx, cy, a, b, yaw):
    c, s = math.cos(yaw), math.sin(yaw)
    loc = np.array([[-a / 2, -b / 2], [a / 2, -b / 2], [a / 2, b / 2], [-a / 2, b / 2]])
    return loc @ np.array([[c, s], [-s, c]]) + [cx, cy]


def _ngon(cx, cy, rx, ry, n=14, yaw=0.0):
    a = np.arange(n) * 2 * math.pi / n
    loc = np.stack([rx * np.cos(a), ry * np.sin(a)], 1)
    c, s = math.cos(yaw), math.sin(yaw)
    return loc @ np.array([[c, s], [-s, c]]) + [cx, cy]


def _prism_pts(base, z0, z1):
    b = np.asarray(base, float)
    return np.concatenate([np.c_[b, np.full(len(b), z0)], np.c_[b, np.full(len(b), z1)]])


def _prism(sc, base, z0, z1, colour=None, oid=None, side_tex=None, top_tex=None):
    """Vertical prism over a counter-clockwise footprint; returns its silhouette in the canvas.

    Faces are shaded by the light through their normals; side_tex(i, width_m, height_m)
    and top_tex give textures instead of flat colour (boxes, crates, bags).
    """
    base = np.asarray(base, float)
    k = len(base)
    pb = sc.cam.project(np.c_[base, np.full(k, z0)])
    pt = sc.cam.project(np.c_[base, np.full(k, z1)])
    sil = _hull(np.concatenate([pb, pt]))
    cam = sc.cam.C[:2]
    for i in range(k):
        j = (i + 1) % k
        e = base[j] - base[i]
        ln = float(np.hypot(*e))
        if ln < 1e-6:
            continue
        n = np.array([e[1], -e[0], 0.0]) / ln
        if np.dot(n[:2], cam - (base[i] + base[j]) / 2) <= 0:
            continue
        quad = np.array([pt[i], pt[j], pb[j], pb[i]])
        sh = sc.light.shade(n)
        if side_tex is not None:
            _paste(sc, side_tex(i, ln, z1 - z0) * sh, quad, oid)
        else:
            _fill(sc, quad, np.asarray(colour) * sh, oid)
    sh = sc.light.shade((0, 0, 1))
    if top_tex is not None and k == 4:
        _paste(sc, top_tex * sh, pt, oid)
    elif colour is not None:
        _fill(sc, pt, np.asarray(colour) * sh, oid)
    return sil


def _local_ppm(sc, xy, z=0.0):
    d = float(sc.cam.depth(np.array([xy[0], xy[1], z])))
    return sc.cam.f / max(d, 0.05)


# ---------------------------------------------------------------- parcels

_KRAFT = [(80, 130, 175), (70, 115, 160), (95, 145, 190), (60, 100, 140), (110, 160, 200)]


def _box_style(rng):
    kind = rng.choice(["kraft", "white", "printed", "dark"], p=[0.55, 0.12, 0.23, 0.1])
    base = {"kraft": _KRAFT[rng.integers(5)], "white": (225, 228, 230), "printed": _KRAFT[rng.integers(5)],
            "dark": (50, 80, 110)}[kind]
    tape_cols = [(90, 150, 200), (160, 180, 190), (60, 90, 130), (230, 230, 230), (40, 40, 200), (200, 140, 60)]
    return {
        "kind": kind, "base": _jit(rng, base, 0.08),
        "tape": _jit(rng, tape_cols[rng.integers(6)], 0.05) if rng.random() < 0.85 else None,
        "tape_w": rng.uniform(0.045, 0.075), "tape_down": rng.uniform(0.25, 1.0),
        "brand": _jit(rng, [(30, 30, 30), (200, 120, 20), (30, 30, 200), (40, 160, 40), (20, 150, 240)][rng.integers(5)], 0.1),
        "label_face": rng.choice(["top", "side", "none"], p=[0.5, 0.3, 0.2]),
    }


def _box_face(rng, st, w_m, h_m, ppm, face):
    """One face of a cardboard box; face is 'top', 'end' (where the tape runs down) or 'side'."""
    tw = int(np.clip(w_m * ppm, 6, 220))
    th = int(np.clip(h_m * ppm, 6, 220))
    px = tw / max(w_m, 1e-3)
    t = np.empty((th, tw, 3), np.float32)
    t[:] = st["base"]
    t *= (0.9 + 0.18 * _noise(rng, th, tw, max(3, tw / 4), 2))[..., None]
    if st["kind"] == "printed" and face != "top" and rng.random() < 0.8:
        col = tuple(float(v) for v in st["brand"])
        y = int(th * rng.uniform(0.3, 0.7))
        if rng.random() < 0.5:
            cv2.rectangle(t, (int(tw * 0.15), y), (int(tw * 0.6), y + max(2, th // 6)), col, -1)
        else:
            cv2.ellipse(t, (tw // 2, y), (tw // 4, th // 8 + 1), 0, 10, 170, col, max(1, th // 14))
    if st["tape"] is not None:
        tcol = tuple(float(v) for v in st["tape"])
        tpx = max(1, int(st["tape_w"] * px))
        if face == "top":
            cv2.rectangle(t, (0, th // 2 - tpx // 2), (tw, th // 2 + tpx // 2), tcol, -1)
        elif face == "end":
            cv2.rectangle(t, (tw // 2 - tpx // 2, 0), (tw // 2 + tpx // 2, int(th * st["tape_down"])), tcol, -1)
    if face == ("top" if st["label_face"] == "top" else "side") and st["label_face"] != "none":
        lw, lh = min(0.15 * px, tw * 0.5), min(0.1 * px, th * 0.45)
        x0 = rng.uniform(0.05 * tw, max(0.06 * tw, tw - lw - 0.05 * tw))
        y0 = rng.uniform(0.05 * th, max(0.06 * th, th - lh - 0.05 * th))
        if face == "top" and st["tape"] is not None and rng.random() < 0.7:
            y0 = th * 0.75 - lh / 2  # beside the tape rather than on it
        _shipping_label(rng, t, x0, y0, x0 + lw, y0 + lh)
    for _ in range(int(rng.integers(0, 3)) if rng.random() < 0.4 else 0):  # dents and creases
        p = np.array([rng.uniform(0, tw), rng.uniform(0, th)])
        q = p + rng.normal(0, tw / 5, 2)
        cv2.line(t, tuple(int(v) for v in p), tuple(int(v) for v in q), tuple(float(v) for v in st["base"] * 0.6), 1)
    if rng.random() < 0.15:  # a sticker
        c = (int(rng.uniform(0, tw)), int(rng.uniform(0, th)))
        cv2.circle(t, c, max(1, int(0.02 * px)), (30, 220, 250) if rng.random() < 0.5 else (60, 60, 220), -1)
    edge = np.ones((th, tw), np.float32)
    cv2.rectangle(edge, (0, 0), (tw - 1, th - 1), 0.8, 1)
    return t * edge[..., None]


def _make_box(sc, xy, dims, yaw, z0=0.0, rng=None):
    rng = rng or sc.rng
    a, b, h = dims
    st = _box_style(rng)
    base = _rect(xy[0], xy[1], a, b, yaw)
    ppm = _local_ppm(sc, xy, z0 + h) * 0.9
    seed = int(rng.integers(1 << 31))

    def draw(sc, oid):
        r = np.random.default_rng(seed)
        tex_top = _box_face(r, st, a, b, ppm, "top")
        # edges 1 and 3 are the box's ends, where the top tape turns down
        sides = {i: _box_face(r, st, a if i % 2 == 0 else b, h, ppm, "side" if i % 2 == 0 else "end") for i in range(4)}
        sil = _hull(sc.cam.project(_prism_pts(base, z0, z0 + h)))
        _fill(sc, sil, st["base"] * 0.5, oid)
        _prism(sc, base, z0, z0 + h, oid=oid, side_tex=lambda i, w, hh: sides[i], top_tex=tex_top)
        return sil

    return Thing(xy, 0.5 * math.hypot(a, b), draw, [_prism_pts(base, z0, z0 + h)], parcel=True), base, h


def _bag_tex(rng, w_m, h_m, ppm, envelope):
    tw, th = int(np.clip(w_m * ppm, 6, 220)), int(np.clip(h_m * ppm, 6, 220))
    if envelope:
        base = _jit(rng, [(120, 180, 215), (225, 228, 230), (90, 150, 200)][rng.integers(3)], 0.06)
    else:
        base = _jit(rng, [(170, 170, 170), (230, 230, 232), (35, 35, 38), (150, 80, 200), (200, 130, 40),
                          (80, 80, 200), (60, 160, 70), (110, 110, 115)][rng.integers(8)], 0.08)
    t = np.empty((th, tw, 3), np.float32)
    t[:] = base
    if envelope:  # bubble lining shows through as faint dimples
        t *= (0.92 + 0.12 * _noise(rng, th, tw, max(1.5, 0.012 * ppm), 1))[..., None]
        cv2.line(t, (int(tw * 0.88), 0), (int(tw * 0.88), th), tuple(float(v) for v in base * 0.8), 1)
    else:  # crumples: soft light and dark creases
        cr = np.zeros((th, tw), np.float32)
        for _ in range(int(rng.integers(3, 10))):
            p = rng.uniform(0, 1, 2) * [tw, th]
            q = p + rng.normal(0, tw / 3, 2)
            cv2.line(cr, tuple(int(v) for v in p), tuple(int(v) for v in q), float(rng.choice([-1, 1])), max(1, tw // 30))
        cr = cv2.GaussianBlur(cr, (0, 0), max(1.0, tw / 40))
        t *= (1 + 0.35 * cr + 0.15 * (_noise(rng, th, tw, max(3, tw / 5), 2) - 0.5))[..., None]
        cv2.rectangle(t, (0, 0), (max(1, int(tw * 0.06)), th), tuple(float(v) for v in base * 0.85), -1)
    if rng.random() < 0.85:
        lw, lh = tw * rng.uniform(0.3, 0.5), th * rng.uniform(0.3, 0.45)
        x0, y0 = rng.uniform(0.1, 0.9) * (tw - lw), rng.uniform(0.1, 0.9) * (th - lh)
        _shipping_label(rng, t, x0, y0, x0 + lw, y0 + lh)
    return t


def _make_bag(sc, xy, dims, yaw, envelope=False):
    a, b, h = dims
    seed = int(sc.rng.integers(1 << 31))
    base = _rect(xy[0], xy[1], a, b, yaw)
    ppm = _local_ppm(sc, xy) * 0.9

    def draw(sc, oid):
        r = np.random.default_rng(seed)
        tex = _bag_tex(r, a, b, ppm, envelope)
        pts = np.concatenate([np.c_[base, np.zeros(4)], np.c_[base * 0.92 + np.mean(base, 0) * 0.08, np.full(4, h)]])
        sil = _hull(sc.cam.project(pts))
        _fill(sc, sil, tex.mean((0, 1)) * sc.light.shade((0, -0.7, 0.7)) * 0.8, oid)
        top = sc.cam.project(np.c_[base * 0.92 + np.mean(base, 0) * 0.08, np.full(4, h)])
        _paste(sc, tex * sc.light.shade((0, 0, 1)), top, oid)
        return sil

    return Thing(xy, 0.5 * math.hypot(a, b), draw, [np.c_[base, np.full(4, h)]], parcel=True)


def _make_leaning(sc, x, width, height, yaw_out):
    """A mailer or envelope standing against the wall at the far end of the porch."""
    yf = sc.far_wall
    foot = height * math.sin(yaw_out)
    P = np.array([[x - width / 2, yf - 0.02, height * math.cos(yaw_out)],
                  [x + width / 2, yf - 0.02, height * math.cos(yaw_out)],
                  [x + width / 2, yf - 0.02 - foot, 0], [x - width / 2, yf - 0.02 - foot, 0]])
    seed = int(sc.rng.integers(1 << 31))
    ppm = _local_ppm(sc, (x, yf)) * 0.9
    envelope = sc.rng.random() < 0.5

    def draw(sc, oid):
        tex = _bag_tex(np.random.default_rng(seed), width, height, ppm, envelope)
        quad = sc.cam.project(P)
        _fill(sc, _hull(quad), tex.mean((0, 1)) * 0.6, oid)
        _paste(sc, tex * sc.light.shade((0, -math.cos(yaw_out), math.sin(yaw_out))), quad, oid)
        return _hull(quad)

    return Thing((x, yf - foot / 2), width / 2, draw, [P], parcel=True)


# ---------------------------------------------------------------- clutter that is not a parcel

def _wood_tex(rng, w_m, h_m, ppm, base=None):
    tw, th = int(np.clip(w_m * ppm, 6, 240)), int(np.clip(h_m * ppm, 6, 240))
    base = _jit(rng, base if base is not None else (50, 90, 140), 0.15)
    t = _board_rows(rng, th, tw, max(ppm, 20), base, False)[:th, :tw]
    return t * (0.75 + 0.4 * _noise(rng, th, tw, max(3, tw / 3), 3, cell_y=1.0))[..., None]


def _flat_tex(rng, w_m, h_m, ppm, base, cell=0.0):
    tw, th = int(np.clip(w_m * ppm, 6, 200)), int(np.clip(h_m * ppm, 6, 200))
    t = np.empty((th, tw, 3), np.float32)
    t[:] = base
    if cell:
        t *= (0.8 + 0.3 * _noise(rng, th, tw, max(1.0, cell * ppm), 2))[..., None]
    return t


def _mat_tex(rng, w_m, h_m, ppm):
    kind = rng.integers(3)
    tw, th = int(np.clip(w_m * ppm, 8, 240)), int(np.clip(h_m * ppm, 8, 240))
    if kind == 0:  # coir: brown bristles, often a dark border or motif
        t = _flat_tex(rng, w_m, h_m, ppm, _jit(rng, (70, 120, 165), 0.1), 0.008)
        if rng.random() < 0.7:
            cv2.rectangle(t, (0, 0), (tw - 1, th - 1), (25, 35, 45), max(1, tw // 12))
        for _ in range(int(rng.integers(0, 7))):
            x = int(rng.uniform(0.2, 0.75) * tw)
            cv2.rectangle(t, (x, th // 3), (x + max(1, tw // 14), 2 * th // 3), (25, 35, 45), -1)
    elif kind == 1:  # rubber with a grid of holes
        t = _flat_tex(rng, w_m, h_m, ppm, _jit(rng, (35, 35, 35), 0.2), 0.05)
        step = max(3, int(0.04 * ppm))
        for y in range(step, th - step, step):
            for x in range(step, tw - step, step):
                cv2.circle(t, (x, y), max(1, step // 3), (12, 12, 12), -1)
    else:  # woven or printed pattern
        c1 = _jit(rng, [(40, 40, 140), (120, 80, 40), (60, 110, 60), (150, 150, 150)][rng.integers(4)], 0.1)
        c2 = _jit(rng, (200, 210, 220), 0.1)
        t = _flat_tex(rng, w_m, h_m, ppm, c1, 0.02)
        step = max(3, int(rng.uniform(0.04, 0.12) * ppm))
        for y in range(0, th, step * 2):
            for x in range((y // (step * 2)) % 2 * step, tw, step * 2):
                cv2.rectangle(t, (x, y), (x + step - 1, y + step - 1), tuple(float(v) for v in c2), -1)
        cv2.rectangle(t, (0, 0), (tw - 1, th - 1), tuple(float(v) for v in c1 * 0.6), max(1, tw // 15))
    return t


def _foliage(sc, centre_xyz, radius_m, oid):
    rng = sc.rng
    c = sc.cam.project(np.asarray(centre_xyz, float))
    ppm = _local_ppm(sc, centre_xyz[:2], centre_xyz[2])
    greens = [(40, 120, 50), (30, 90, 40), (60, 150, 80), (50, 110, 100), (30, 70, 35)]
    for _ in range(int(rng.integers(15, 45))):
        off = rng.normal(0, 0.5, 2) * radius_m * ppm * [1, 0.8]
        ax = rng.uniform(0.25, 0.6) * radius_m * ppm
        col = _jit(rng, greens[rng.integers(5)], 0.15) * sc.light.shade((0, 0, 1))
        if rng.random() < 0.15:  # a flower
            col = _jit(rng, [(60, 60, 220), (220, 220, 240), (60, 200, 240), (200, 80, 180)][rng.integers(4)], 0.1)
            ax *= 0.4
        _ellipse(sc, c + off, (ax, ax * rng.uniform(0.25, 0.5)), rng.uniform(0, 180), col, oid)


def _clutter(sc, kind, xy, yaw):
    """Build one non-parcel thing at ground point xy; returns a Thing or None."""
    rng = sc.rng
    x, y = xy
    seed = int(rng.integers(1 << 31))
    ppm = _local_ppm(sc, xy) * 0.9
    col = _jit(rng, [(30, 30, 30), (40, 40, 160), (160, 100, 40), (60, 140, 60), (200, 200, 200),
                     (40, 140, 220), (120, 60, 120), (90, 90, 90)][rng.integers(8)], 0.1)

    if kind == "doormat":
        a, b = rng.uniform(0.5, 0.9), rng.uniform(0.35, 0.6)
        base = _rect(x, y, a, b, yaw * 0.2)
        tex = _mat_tex(rng, a, b, ppm)
        return Thing(xy, 0, lambda sc, oid: _prism(sc, base, 0, 0.015, tex.mean((0, 1)) * 0.6, oid, top_tex=tex), [])

    if kind in ("step", "planter", "panel", "bench"):  # brown rectangular things that are not boxes
        if kind == "step":
            a, b, h = rng.uniform(0.7, 1.3), rng.uniform(0.25, 0.4), rng.uniform(0.12, 0.2)
        elif kind == "planter":
            a, b, h = rng.uniform(0.5, 1.0), rng.uniform(0.25, 0.45), rng.uniform(0.25, 0.45)
        elif kind == "panel":
            a, b, h = rng.uniform(0.4, 1.0), rng.uniform(0.3, 0.7), rng.uniform(0.008, 0.02)
        else:
            a, b, h = rng.uniform(0.9, 1.4), rng.uniform(0.3, 0.45), rng.uniform(0.4, 0.48)
        base = _rect(x, y, a, b, yaw)
        wood = _jit(rng, _KRAFT[rng.integers(5)] if kind == "panel" else (45, 80, 125), 0.15)
        r = np.random.default_rng(seed)
        texs = [_wood_tex(r, a if i % 2 == 0 else b, max(h, 0.05), ppm, wood) for i in range(4)]
        top = _wood_tex(r, a, b, ppm, wood) if kind != "panel" else _flat_tex(r, a, b, ppm, wood, 0.05)

        def draw(sc, oid):
            if kind == "bench":
                for q in _rect(x, y, a * 0.85, b * 0.7, yaw):
                    _prism(sc, _rect(q[0], q[1], 0.05, 0.05, yaw), 0, h, wood * 0.7, oid)
                _prism(sc, base, h, h + 0.04, oid=oid, side_tex=lambda i, w, hh: texs[i], top_tex=top)
            else:
                _prism(sc, base, 0, h, oid=oid, side_tex=lambda i, w, hh: texs[i], top_tex=top)
            if kind == "planter":
                _foliage(sc, (x, y, h + 0.12), 0.25, oid)
        return Thing(xy, 0.5 * math.hypot(a, b), draw, [_prism_pts(base, 0, h + (0.04 if kind == "bench" else 0))])

    if kind == "paper_bag":  # kraft paper, open top and handles: looks boxy but is never labelled
        a, b, h = rng.uniform(0.25, 0.45), rng.uniform(0.12, 0.2), rng.uniform(0.3, 0.45)
        base = _rect(x, y, a, b, yaw)
        r = np.random.default_rng(seed)
        kraft = _jit(rng, _KRAFT[rng.integers(5)], 0.08)
        texs = [_flat_tex(r, a if i % 2 == 0 else b, h, ppm, kraft, 0.03) for i in range(4)]
        for t in texs[::2]:
            if r.random() < 0.5:  # a shop's logo
                cv2.circle(t, (t.shape[1] // 2, t.shape[0] // 3), max(1, t.shape[1] // 6), tuple(float(v) for v in col), -1)

        def draw(sc, oid):
            _prism(sc, base, 0, h, oid=oid, side_tex=lambda i, w, hh: texs[i])
            _fill(sc, sc.cam.project(np.c_[base, np.full(4, h)]), kraft * 0.25, oid)  # dark inside
            for s in (-1, 1):
                p = np.array([[x + s * a * 0.15 * u, y, h + 0.08 * math.sin(math.pi * (u + 1) / 2)] for u in np.linspace(-1, 1, 7)])
                _line(sc, sc.cam.project(p), kraft * 0.6, max(1, 0.008 * ppm), oid)
        return Thing(xy, 0.5 * math.hypot(a, b), draw, [_prism_pts(base, 0, h)])

    if kind in ("bin", "crate", "cushion"):
        if kind == "bin":
            a, b, h = rng.uniform(0.5, 0.7), rng.uniform(0.5, 0.7), rng.uniform(0.8, 1.1)
        elif kind == "crate":
            a, b, h = rng.uniform(0.4, 0.6), rng.uniform(0.3, 0.4), rng.uniform(0.25, 0.35)
        else:
            a = b = rng.uniform(0.35, 0.5)
            h = rng.uniform(0.08, 0.15)
        base = _rect(x, y, a, b, yaw)
        h = min(h, sc.cam.max_z(y) - 0.1)

        def draw(sc, oid):
            if kind == "cushion":
                _prism(sc, _ngon(x, y, a / 2, b / 2, 10, yaw + math.pi / 10), 0, h, col, oid)
                return
            _prism(sc, base, 0, h, col, oid)
            if kind == "bin":
                _prism(sc, _rect(x, y, a * 1.08, b * 1.08, yaw), h, h + 0.04, col * 0.85, oid)
            else:
                _fill(sc, sc.cam.project(np.c_[_rect(x, y, a * 0.9, b * 0.9, yaw), np.full(4, h)]), col * 0.35, oid)
                for u in (0.25, 0.5, 0.75):  # slots
                    q = base[0] + (base[1] - base[0]) * u
                    p = sc.cam.project(np.array([[q[0], q[1], h * 0.3], [q[0], q[1], h * 0.8]]))
                    _line(sc, p, col * 0.4, max(1, 0.03 * ppm), oid)
        return Thing(xy, 0.5 * math.hypot(a, b), draw, [_prism_pts(base, 0, h)])

    if kind in ("pot", "watering_can", "ball", "shoes", "legs", "pet", "backpack", "chair", "toy", "hose"):
        return _round_things(sc, kind, x, y, yaw, col, ppm)
    return None


def _round_things(sc, kind, x, y, yaw, col, ppm):
    rng = sc.rng
    if kind == "pot":
        r, h = rng.uniform(0.12, 0.25), rng.uniform(0.2, 0.45)
        pot = _jit(rng, [(60, 90, 170), (50, 70, 140), (40, 40, 40), (200, 200, 200)][rng.integers(4)], 0.1)

        def draw(sc, oid):
            _prism(sc, _ngon(x, y, r, r), 0, h, pot, oid)
            _foliage(sc, (x, y, h + r), r * 1.5, oid)
        return Thing((x, y), r, draw, [_prism_pts(_ngon(x, y, r, r, 8), 0, h + r)])
    if kind == "watering_can":
        r, h = rng.uniform(0.1, 0.14), rng.uniform(0.2, 0.3)

        def draw(sc, oid):
            _prism(sc, _ngon(x, y, r, r * 0.7, 12, yaw), 0, h, col, oid)
            d = np.array([math.cos(yaw), math.sin(yaw)])
            p = sc.cam.project(np.array([[x + d[0] * r, y + d[1] * r, h * 0.3], [x + d[0] * r * 3, y + d[1] * r * 3, h * 1.1]]))
            _line(sc, p, col * 0.8, max(1, 0.025 * ppm), oid)
            q = np.array([[x - d[0] * r * 0.8 * u, y - d[1] * r * 0.8 * u, h + 0.08 * math.sin(math.pi * (u + 1) / 2)]
                          for u in np.linspace(-1, 1, 7)])
            _line(sc, sc.cam.project(q), col * 0.8, max(1, 0.015 * ppm), oid)
        return Thing((x, y), r, draw, [_prism_pts(_ngon(x, y, r, r, 8), 0, h)])
    if kind == "ball":
        r = rng.uniform(0.06, 0.15)

        def draw(sc, oid):
            c = sc.cam.project(np.array([x, y, r]))
            rp = r * _local_ppm(sc, (x, y), r)
            _ellipse(sc, c, (rp, rp), 0, col * sc.light.amb, oid)
            hl = -sc.light.sun[:2] * np.array([-1, 1]) * 0.3 * rp
            _ellipse(sc, c + hl, (rp * 0.7, rp * 0.7), 0, col * sc.light.shade((0, 0, 1)), oid)
            if rng.random() < 0.5:
                _line(sc, [c - (rp * 0.95, 0), c + (rp * 0.95, 0)], (240, 240, 240), max(1, rp / 6), oid)
        return Thing((x, y), r, draw, [_prism_pts(_ngon(x, y, r, r, 8), 0, 2 * r)])
    if kind in ("shoes", "legs"):
        shoe = _jit(rng, [(30, 30, 30), (220, 220, 220), (40, 60, 90), (150, 60, 40), (30, 30, 140)][rng.integers(5)], 0.1)
        trousers = _jit(rng, [(110, 60, 30), (30, 30, 30), (120, 150, 170), (80, 80, 80)][rng.integers(4)], 0.1)
        boot = kind == "shoes" and rng.random() < 0.3
        d = np.array([math.cos(yaw), math.sin(yaw)])
        nrm = np.array([-d[1], d[0]])
        feet = [np.array([x, y]) + s * nrm * 0.11 for s in (-1, 1)]
        leg_h = min(0.85, sc.cam.max_z(y) - 0.1)

        def draw(sc, oid):
            for f in feet:
                _prism(sc, _ngon(f[0] + d[0] * 0.04, f[1] + d[1] * 0.04, 0.14, 0.05, 12, yaw), 0, 0.08, shoe, oid)
                if boot:
                    _prism(sc, _ngon(f[0] - d[0] * 0.04, f[1] - d[1] * 0.04, 0.06, 0.05, 10, yaw), 0.05, 0.3, shoe * 0.9, oid)
            if kind == "legs":
                for f in feet:
                    _prism(sc, _ngon(f[0] - d[0] * 0.03, f[1] - d[1] * 0.03, 0.07, 0.08, 12), 0.07, leg_h, trousers, oid)
        sh = [_prism_pts(_ngon(f[0], f[1], 0.08, 0.08, 8), 0, leg_h if kind == "legs" else 0.1) for f in feet]
        return Thing((x, y), 0.25, draw, sh)
    if kind == "chair":
        a, seat = rng.uniform(0.42, 0.55), rng.uniform(0.42, 0.48)
        back_h = min(seat + 0.45, sc.cam.max_z(y) - 0.1)

        def draw(sc, oid):
            for q in _rect(x, y, a * 0.85, a * 0.85, yaw):
                _prism(sc, _rect(q[0], q[1], 0.04, 0.04, yaw), 0, seat, col * 0.8, oid)
            _prism(sc, _rect(x, y, a, a, yaw), seat, seat + 0.04, col, oid)
            bk = _rect(x, y, a, a, yaw)
            P = np.array([[*bk[3], seat], [*bk[2], seat], [*bk[2], back_h], [*bk[3], back_h]])
            _fill(sc, sc.cam.project(P), col * sc.light.amb, oid)
        return Thing((x, y), a * 0.7, draw, [_prism_pts(_rect(x, y, a, a, yaw), 0, back_h)])
    if kind == "hose":
        turns, r0 = rng.uniform(2, 4), rng.uniform(0.15, 0.3)
        hose = _jit(rng, [(40, 130, 40), (40, 40, 200), (30, 30, 30), (40, 150, 230)][rng.integers(4)], 0.1)

        def draw(sc, oid):
            t = np.linspace(0, turns * 2 * math.pi, 80)
            rr = r0 * (0.6 + 0.4 * t / t[-1])
            P = np.stack([x + rr * np.cos(t + yaw), y + rr * np.sin(t + yaw), np.full_like(t, 0.02)], 1)
            _line(sc, sc.cam.project(P), hose * sc.light.shade((0, 0, 1)), max(1, 0.03 * ppm), oid)
        return Thing((x, y), r0, draw, [])
    # pets, backpacks and toys are blobs in the image, sized by the ground scale at their feet
    def draw(sc, oid):
        s = _local_ppm(sc, (x, y))
        foot = sc.cam.project(np.array([x, y, 0.0]))
        if kind == "pet":
            fur = _jit(sc.rng, [(40, 100, 200), (30, 30, 30), (120, 120, 120), (60, 90, 130), (220, 220, 220)][sc.rng.integers(5)], 0.1)
            L, H = sc.rng.uniform(0.4, 0.7) * s, sc.rng.uniform(0.25, 0.4) * s
            sgn = 1 if math.cos(yaw) > 0 else -1
            for lx in (-0.35, -0.2, 0.2, 0.35):
                _line(sc, [foot + (lx * L, 0), foot + (lx * L, -H * 0.6)], fur * 0.8, max(1, L / 14), oid)
            _ellipse(sc, foot + (0, -H * 0.7), (L / 2, H / 3), 0, fur * sc.light.shade((0, -0.5, 0.8)), oid)
            head = foot + (sgn * L * 0.5, -H)
            _ellipse(sc, head, (H / 3.5, H / 4), 0, fur, oid)
            _fill(sc, [head + (-H / 5, -H / 6), head + (-H / 10, -H / 2.3), head + (0, -H / 6)], fur * 0.8, oid)
            _line(sc, [foot + (-sgn * L / 2, -H * 0.7), foot + (-sgn * L * 0.75, -H * 1.1)], fur, max(1, L / 16), oid)
        elif kind == "backpack":
            w, h = 0.32 * s, 0.42 * s
            _ellipse(sc, foot + (0, -h / 2), (w / 2, h / 2), 0, col * sc.light.shade((0, -0.6, 0.8)), oid)
            _ellipse(sc, foot + (0, -h / 3), (w / 3, h / 5), 0, col * 0.75, oid)
            _line(sc, [foot + (-w / 4, -h), foot + (0, -h * 1.15), foot + (w / 4, -h)], col * 0.6, max(1, w / 12), oid)
        else:  # toy truck
            L, H = 0.3 * s, 0.12 * s
            _fill(sc, [foot + (-L / 2, -H * 0.4), foot + (L / 2, -H * 0.4), foot + (L / 2, -H * 1.2),
                       foot + (0, -H * 1.2), foot + (-L / 6, -H * 1.8), foot + (-L / 2, -H * 1.8)], col, oid)
            for wx in (-L / 3, L / 3):
                _ellipse(sc, foot + (wx, -H * 0.3), (H * 0.35, H * 0.35), 0, (20, 20, 20), oid)
    return Thing((x, y), 0.3, draw, [_prism_pts(_ngon(x, y, 0.15, 0.15, 8), 0, 0.3)])


_CLUTTER = ["doormat", "step", "planter", "panel", "bench", "paper_bag", "bin", "crate", "cushion", "pot",
            "watering_can", "ball", "shoes", "legs", "pet", "backpack", "chair", "toy", "hose"]
_CLUTTER_P = np.array([10, 4, 4, 3, 2, 6, 5, 4, 2, 9, 3, 4, 8, 4, 3, 3, 2, 3, 2], float)
_IN_FRONT = ["pot", "bin", "legs", "chair", "watering_can", "backpack", "pet", "paper_bag"]


def _railing(sc, y, x0, x1, oid):
    col = _jit(sc.rng, [(230, 230, 230), (30, 30, 30), (50, 80, 120)][sc.rng.integers(3)], 0.05)
    top = min(0.95, sc.cam.max_z(y) - 0.05)
    step = sc.rng.uniform(0.1, 0.16)
    w = sc.rng.uniform(0.025, 0.045)

    def draw(sc, oid):
        for bx in np.arange(x0, x1, step):
            _prism(sc, _rect(bx, y, w, w, 0), 0, top, col, oid)
        _prism(sc, _rect((x0 + x1) / 2, y, x1 - x0, 0.06, 0), top, top + 0.05, col, oid)
        _prism(sc, _rect((x0 + x1) / 2, y, x1 - x0, 0.05, 0), 0.08, 0.12, col, oid)
    return Thing((0, y), 0, draw, [])


# ---------------------------------------------------------------- the setting

class _Scene:
    def __init__(self, rng, width, height):
        self.rng, self.W, self.H = rng, width, height
        k = rng.uniform(0.05, 0.35) if rng.random() < 0.75 else 0.0
        roll = math.radians(float(np.clip(rng.normal(0, 2.5), -7, 7)))
        self.lens = Lens(width, height, k, roll)
        self.cw, self.ch = self.lens.cw, self.lens.ch
        f = (width / 2.0) / math.tan(math.radians(rng.uniform(70, 105)) / 2)
        pitch = math.radians(rng.uniform(20, 70))
        self.cam = Camera(f, (self.cw - 1) / 2.0, (self.ch - 1) / 2.0, rng.uniform(1.0, 2.5), pitch)
        self.img = np.zeros((self.ch, self.cw, 3), np.float32)
        self.ids = np.zeros((self.ch, self.cw), np.int32)
        self.light = Light(rng)
        bottom = self.lens.to_canvas(np.array([(width - 1) / 2.0, height - 1.0]))
        top = self.lens.to_canvas(np.array([(width - 1) / 2.0, 0.0]))
        self.y_near = self.cam.ground_point(*bottom)[1]
        tp = self.cam.ground_point(*top)
        self.y_top = tp[1] if tp is not None else math.inf

    def half_width(self, y):
        """Half the width of ground that the frame sees at distance y."""
        return (self.W / 2.0) * float(self.cam.depth(np.array([0.0, y, 0.0]))) / self.cam.f


def _setting(sc):
    """Sky, far yard, porch floor, walls and door; fixes the region where things may stand."""
    rng = sc.rng
    light = sc.light
    sky = np.linspace(1, 0, sc.ch, dtype=np.float32)[:, None, None] * _jit(rng, (60, 30, 10), 0.3) + _jit(rng, (220, 200, 170), 0.1)
    sc.img[:] = sky
    porch_depth = rng.uniform(1.5, 6.0)
    y0 = sc.y_near - 0.4
    yf = max(sc.y_near + 0.8, sc.y_near + porch_depth)
    sc.y_far = yf
    hw = sc.half_width(min(yf, 60.0)) * 1.6 + 1.0
    facing_door = rng.random() < 0.45
    sc.far_wall = yf if facing_door else None
    cap = 1024 if max(sc.W, sc.H) > 600 else 560
    if not facing_door and sc.y_top > yf:  # the yard below the porch, then a hedge, fence or houses
        drop = rng.uniform(0.1, 0.6)
        yb = yf + rng.uniform(6, 25)
        yhw = sc.half_width(yb) * 1.5 + 2
        kind = ["grass", "asphalt", "gravel", "pavers", "concrete"][rng.integers(5)]
        n = 320
        tex = _GROUNDS[kind](rng, n, n, n / (yb - yf) * 0.6)
        _plane(sc, cv2.GaussianBlur(tex, (0, 0), 1.0), (0, 0, -drop), (1, 0, 0), (0, 1, 0), -yhw, yhw, yf, yb, light.shade((0, 0, 1)))
        back = _tex_wall(rng, 160, 480, 160 / 5.0)
        if rng.random() < 0.5:
            back = _tex_grass(rng, 160, 480, 30) * 0.8
        ztop = min(rng.uniform(1.2, 5.0), sc.cam.max_z(yb) - 0.1)  # sky shows above
        _plane(sc, back, (0, yb, 0), (1, 0, 0), (0, 0, 1), -yhw, yhw, -drop, ztop, light.shade((0, -1, 0)))
    # the porch floor
    extent = max(2 * hw, yf - y0)
    n = min(cap, max(48, int(1.3 * max(sc.W, sc.H))))
    ppm = n / extent
    tw, th = max(16, int(2 * hw * ppm)), max(16, int((yf - y0) * ppm))
    kind = list(_GROUNDS)[rng.choice(len(_GROUNDS), p=[0.2, 0.1, 0.18, 0.16, 0.12, 0.08, 0.06, 0.1])]
    tex = _GROUNDS[kind](rng, th, tw, ppm)
    _litter(rng, tex, ppm)
    sc.ground = kind
    _plane(sc, tex, (0, 0, 0), (1, 0, 0), (0, 1, 0), -hw, hw, y0, yf, light.shade((0, 0, 1)))
    if not facing_door and sc.y_top > yf:  # a nosing strip along the porch edge
        col = _jit(rng, (200, 200, 200) if rng.random() < 0.5 else (60, 90, 120), 0.2)
        _plane(sc, _flat_tex(rng, 1, 1, 8, col), (0, 0, 0.001), (1, 0, 0), (0, 1, 0), -hw, hw, yf - 0.05, yf, light.shade((0, 0, 1)))
    sc.x_lo, sc.x_hi = -hw, hw
    if facing_door:
        ztop = min(3.2, sc.cam.max_z(yf) - 0.05)
        wppm = min(cap / (2 * hw), cap / 3.2)
        wall = _tex_wall(rng, max(8, int(ztop * wppm)), max(8, int(2 * hw * wppm)), wppm)
        dx = rng.uniform(-0.6, 0.6) * sc.half_width(yf)
        sc.door_x = dx
        _door(rng, wall, wppm, dx + hw - 0.45, 0.9, min(2.05, ztop - 0.1))
        _plane(sc, wall, (0, yf, 0), (1, 0, 0), (0, 0, 1), -hw, hw, 0, ztop, light.shade((0, -1, 0)))
    for side in (-1, 1):  # house walls or pillars at the sides
        if rng.random() < 0.3:
            xs = side * rng.uniform(0.5, 0.95) * sc.half_width(sc.y_near + 0.5 * (yf - sc.y_near))
            ys = max(y0, (0.3 + math.sin(sc.cam.pitch) * 2.0) / max(math.cos(sc.cam.pitch), 0.2))
            if ys < yf - 0.3:
                ztop = min(2.6, sc.cam.max_z(ys) - 0.05)
                wppm = min(cap / max(yf - ys, 0.5), cap / 2.6) * 0.6
                wall = _tex_wall(rng, max(8, int(ztop * wppm)), max(8, int((yf - ys) * wppm)), wppm)
                if rng.random() < 0.3:
                    _door(rng, wall, wppm, rng.uniform(0, max(0.01, yf - ys - 1.0)), 0.9, min(2.05, ztop - 0.1))
                n = np.array([-side, 0, 0])
                a0, a1 = (ys, yf) if side < 0 else (-yf, -ys)
                _plane(sc, wall if side < 0 else wall[:, ::-1].copy(), (xs, 0, 0), (0, -side, 0), (0, 0, 1),
                       a0 if side < 0 else a0, a1, 0, ztop, light.shade(n))
                if side < 0:
                    sc.x_lo = xs + 0.05
                else:
                    sc.x_hi = xs - 0.05


# ---------------------------------------------------------------- placing things

def _parcel_count(rng, max_parcels):
    w = np.array([0.12, 0.36, 0.28, 0.14, 0.1] + [0.05] * 20)[:max_parcels + 1]
    return int(rng.choice(max_parcels + 1, p=w / w.sum()))


def _target_size(rng, min_size, max_size):
    lo, hi = math.log(min_size), math.log(max_size)
    if rng.random() < 0.35:
        hi = math.log(min(max_size, max(min_size, _SMALL_END)))
    return math.exp(rng.uniform(lo, hi))


def _free(things, xy, r):
    return all(np.hypot(*(t.xy - xy)) > t.radius + r + 0.02 for t in things if t.radius > 0)


def _spot_for(sc, s_px, length_m):
    """A ground point where an object about length_m long spans about s_px pixels."""
    rng = sc.rng
    y_lo, y_hi = sc.y_near - 0.15, min(sc.y_far, sc.y_top) - 0.05
    if y_hi <= y_lo:
        return None
    s, c = math.sin(sc.cam.pitch), math.cos(sc.cam.pitch)
    for attempt in range(6):
        L = length_m * (rng.uniform(0.5, 2.0) if attempt else 1.0)
        d = sc.cam.f * L * 1.3 / s_px
        y = (d - s * sc.cam.height) / c
        if y_lo <= y <= y_hi:
            break
    else:
        y = rng.uniform(y_lo, y_hi)
    hw = sc.half_width(y) * 1.15
    x = rng.uniform(max(-hw, sc.x_lo), min(hw, sc.x_hi))
    return np.array([x, y])


def _outline_in_frame(sc, sil):
    return sc.lens.to_frame(_densify(sil))


def _projected_size(sc, pts3d):
    p = sc.lens.to_frame(_densify(_hull(sc.cam.project(pts3d))))
    return float((p.max(0) - p.min(0)).max())


def _new_parcel(sc, things, s_px):
    """One parcel of a random sort, scaled so that its image is about s_px on its longer side."""
    rng = sc.rng
    sort = rng.choice(["box", "mailer", "envelope", "lean"], p=[0.62, 0.24, 0.09, 0.05])
    if sort == "lean" and sc.far_wall is None:
        sort = "box"
    if sort == "lean":
        wid, hgt = rng.uniform(0.25, 0.45), rng.uniform(0.3, 0.5)
        s0 = _projected_size(sc, np.array([[sc.door_x - wid / 2, sc.far_wall, 0], [sc.door_x + wid / 2, sc.far_wall, hgt]]))
        k = float(np.clip(s_px / max(s0, 1e-3), 0.3, 2.0))
        x = sc.door_x + rng.uniform(-0.8, 0.8)
        if not _free(things, np.array([x, sc.far_wall - 0.1]), wid * k / 2):
            return []
        return [_make_leaning(sc, x, wid * k, hgt * k, rng.uniform(0.15, 0.35))]
    if sort == "box":
        shape = rng.choice(["flat", "cube", "tall"], p=[0.3, 0.5, 0.2])
        a = 1.0
        b = rng.uniform(0.45, 1.0)
        h = {"flat": rng.uniform(0.08, 0.25), "cube": rng.uniform(0.35, 0.9), "tall": rng.uniform(0.9, 1.6)}[shape]
        dims = np.array([a, b, h])
        L = rng.uniform(0.18, 0.7)
    else:
        dims = np.array([1.0, rng.uniform(0.6, 0.85), rng.uniform(0.04, 0.12) if sort == "mailer" else rng.uniform(0.02, 0.05)])
        L = rng.uniform(0.22, 0.5)
    xy = _spot_for(sc, s_px, L)
    if xy is None:
        return []
    yaw = rng.uniform(0, math.pi) if rng.random() < 0.7 else rng.normal(0, 0.1)
    lean_on_wall = sort == "box" and sc.far_wall is not None and rng.random() < 0.25
    dims = dims * L
    for _ in range(3):  # size in the final frame, after perspective and lens
        if lean_on_wall:
            yaw = rng.normal(0, 0.03)
            xy = np.array([sc.door_x + rng.uniform(-0.7, 0.7), sc.far_wall - dims[1] / 2 - 0.01])
        dims[2] = min(dims[2], sc.cam.max_z(xy[1] - dims[1]) - 0.1)
        size = _projected_size(sc, _prism_pts(_rect(xy[0], xy[1], dims[0], dims[1], yaw), 0, dims[2]))
        dims *= float(np.clip(s_px / max(size, 1e-3), 0.5, 2.0))
        dims = np.clip(dims, 0.005, 3.0)
    r = 0.5 * math.hypot(dims[0], dims[1])
    if not _free(things, xy, r):
        return []
    if sort != "box":
        return [_make_bag(sc, xy, dims, yaw, envelope=sort == "envelope")]
    box, base, h = _make_box(sc, xy, dims, yaw)
    out = [box]
    if rng.random() < 0.12 and dims[2] < 0.6:  # a smaller one on top
        k = rng.uniform(0.45, 0.85)
        off = rng.uniform(-0.15, 0.15, 2) * dims[:2]
        top, _, _ = _make_box(sc, xy + off, dims * [k, k, rng.uniform(0.5, 1.2)], yaw + rng.normal(0, 0.3), z0=h)
        top.radius = 0  # rests on the lower box, not on the floor
        out.append(top)
    return out


def _place_clutter(sc, things, kind, near=None):
    rng = sc.rng
    for _ in range(5):
        if near is not None:  # between the camera and a parcel, partly hiding it
            p = near.xy
            toward = -p / max(np.hypot(*p), 1e-6)
            xy = p + toward * (near.radius + rng.uniform(0.2, 0.4)) + rng.normal(0, 0.5 * near.radius, 2)
        else:
            y = rng.uniform(sc.y_near - 0.2, min(sc.y_far, sc.y_top, sc.y_near + 8))
            hw = sc.half_width(y) * 1.1
            xy = np.array([rng.uniform(max(-hw, sc.x_lo), min(hw, sc.x_hi)), y])
        if kind == "doormat" and sc.far_wall is not None and rng.random() < 0.7:
            xy = np.array([sc.door_x + rng.normal(0, 0.1), sc.far_wall - rng.uniform(0.25, 0.45)])
        t = _clutter(sc, kind, xy, rng.uniform(0, math.pi))
        if t is not None and _free(things, t.xy, t.radius):
            return t
    return None


# ---------------------------------------------------------------- light, lens and sensor

def _finish(sc):
    """Colour of the light, lens, optics and sensor; returns the uint8 frame."""
    rng, L = sc.rng, sc.light
    img = sc.img
    if L.mode == "lamp":
        yy, xx = np.mgrid[0:sc.ch:8, 0:sc.cw:8].astype(np.float32)
        c = (rng.uniform(0.2, 0.8) * sc.cw, rng.uniform(-0.2, 0.3) * sc.ch)
        g = np.exp(-((xx - c[0]) ** 2 + (yy - c[1]) ** 2) / (2 * (0.5 * sc.cw) ** 2))
        g = cv2.resize(g, (sc.cw, sc.ch))
        img *= (0.25 + 1.0 * g)[..., None] * np.float32([0.65, 0.85, 1.1])
    elif L.mode == "dusk":
        img *= np.float32([1.0, 0.8, 0.75]) * rng.uniform(0.45, 0.75)
    elif L.mode == "backlit":
        img *= rng.uniform(1.2, 1.7)
    mx, my = sc.lens.maps()
    out = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    out *= _jit(rng, (1, 1, 1), 0.08)  # white balance
    if rng.random() < 0.3:
        out = cv2.GaussianBlur(out, (0, 0), rng.uniform(0.5, 1.6) * sc.W / 640 + 0.3)
    if rng.random() < 0.08:  # motion blur
        n = int(rng.integers(3, 9))
        k = np.zeros((n, n), np.float32)
        cv2.line(k, (0, int(rng.integers(n))), (n - 1, int(rng.integers(n))), 1.0, 1)
        out = cv2.filter2D(out, -1, k / k.sum())
    if L.mode == "ir":
        g = out @ np.float32([0.3, 0.4, 0.3])
        yy, xx = np.mgrid[0:sc.H, 0:sc.W].astype(np.float32)
        r2 = ((xx - sc.W / 2) ** 2 + (yy - sc.H / 2) ** 2) / (0.25 * (sc.W ** 2 + sc.H ** 2))
        g = (g * 0.55 + 50) * (1.35 - 0.9 * r2) * rng.uniform(0.8, 1.2)
        out = np.repeat(g[..., None], 3, 2)
        sigma = rng.uniform(6, 14)
    else:
        sigma = rng.uniform(1, 6) * (2.0 if L.mode in ("dusk", "lamp") else 1.0)
    gamma = rng.uniform(0.8, 1.25)
    out = 255.0 * np.power(np.clip(out, 0, 255) / 255.0, gamma)
    out += rng.normal(0, sigma, (sc.H, sc.W, 1 if L.mode == "ir" else 3)).astype(np.float32)
    frame = np.clip(out, 0, 255).astype(np.uint8)
    if rng.random() < 0.75:
        q = int(rng.integers(15, 80))
        frame = cv2.imdecode(cv2.imencode(".jpg", frame, [cv2.IMWRITE_JPEG_QUALITY, q])[1], cv2.IMREAD_COLOR)
    return frame


# ---------------------------------------------------------------- the scene

def render(rng, width, height, px_scale=1.0, max_parcels=4, min_size=24, max_size=240, count=None,
           want_ids=False, lens=None):
    """random_scene, plus (with want_ids) the parcel id of every frame pixel (0: none) and each box's id.

    lens = (k, roll) overrides the drawn lens (tests use it to force strong distortion).
    """
    sc = _Scene(rng, width, height)
    if lens is not None:
        sc.lens = Lens(width, height, *lens)
        sc.cw, sc.ch = sc.lens.cw, sc.lens.ch
        sc.cam = Camera(sc.cam.f, (sc.cw - 1) / 2.0, (sc.ch - 1) / 2.0, sc.cam.height, sc.cam.pitch)
        sc.img = np.zeros((sc.ch, sc.cw, 3), np.float32)
        sc.ids = np.zeros((sc.ch, sc.cw), np.int32)
    _setting(sc)
    n = _parcel_count(rng, max_parcels) if count is None else int(count)
    things, parcels = [], []
    for _ in range(n):
        for _try in range(4):
            new = _new_parcel(sc, things, _target_size(rng, min_size * px_scale, max_size * px_scale))
            if new:
                break
        for p in new[:max(0, n - len(parcels))]:
            things.append(p)
            parcels.append(p)
    for p in list(parcels):
        if rng.random() < 0.25:
            t = _place_clutter(sc, things, _IN_FRONT[rng.integers(len(_IN_FRONT))], near=p)
            if t is not None:
                things.append(t)
    for _ in range(int(rng.integers(0, 6))):
        kind = _CLUTTER[rng.choice(len(_CLUTTER), p=_CLUTTER_P / _CLUTTER_P.sum())]
        t = _place_clutter(sc, things, kind)
        if t is not None:
            things.append(t)
    if rng.random() < 0.1:
        y = sc.y_near + rng.uniform(0.1, 0.8)
        hw = sc.half_width(y) * 1.3
        things.append(_railing(sc, y, -hw, hw, _OTHER))
    _shadows(sc, things)
    flat = [t for t in things if t.radius == 0 and not t.parcel and t.shadow == []]
    order = flat + sorted((t for t in things if t not in flat), key=lambda t: -float(sc.cam.depth(np.r_[t.xy, 0.0])))
    sils = {}
    next_other = _OTHER
    for t in order:
        if t.parcel:
            pid = len(sils) + 1
            sils[pid] = t.draw(sc, pid)
        else:
            next_other += 1
            t.draw(sc, next_other)
    boxes, labelled = [], []
    for pid, sil in sils.items():
        x0, y0, x1, y1 = _roi(sc, sil)
        full = vis = 0
        if x1 > x0 and y1 > y0:
            m = np.zeros((y1 - y0, x1 - x0), np.uint8)
            cv2.fillConvexPoly(m, np.round((sil - [x0, y0]) * 16).astype(np.int32), 1, cv2.LINE_8, 4)
            full = int(m.sum())
            vis = int(np.count_nonzero((sc.ids[y0:y1, x0:x1] == pid) & (m > 0)))
        b = frame_label(_outline_in_frame(sc, sil), vis / full if full else 0.0, width, height)
        if b is not None:
            boxes.append(b)
            labelled.append(pid)
    ids = None
    if want_ids:
        mx, my = sc.lens.maps()
        ids = cv2.remap(sc.ids.astype(np.float32), mx, my, cv2.INTER_NEAREST).astype(np.int32)
        ids[ids >= _OTHER] = 0
    frame = _finish(sc)
    boxes = np.array(boxes, np.float32).reshape(-1, 4)
    return (frame, boxes, ids, labelled) if want_ids else (frame, boxes)


def random_scene(rng, width, height, px_scale=1.0, max_parcels=4, min_size=24, max_size=240, count=None):
    """A doorstep scene: uint8 H x W x 3 BGR image and N x 4 float32 boxes (x0, y0, x1, y1).

    Sizes are in network-input pixels times px_scale; count asks for exactly that
    many parcels (0 for none; some may not fit), otherwise 0..max_parcels.
    """
    return render(rng, width, height, px_scale, max_parcels, min_size, max_size, count)
