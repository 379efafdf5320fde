"""Procedural doorstep scenes for the parcel demo detector.

Everything is drawn from a `numpy.random.Generator`, so a seed fixes an image
exactly. Images are uint8 BGR, as the engine hands frames to the network.

Building blocks (usable on their own, e.g. for a video of one scene):

- `make_background(rng, width, height, px_scale)` -> float32 BGR ground/door scene
- `make_parcel(rng, size)` -> `Sprite` of a cardboard box or a mailer bag
- `make_box(rng, size)`, `make_mailer(rng, size)` -> the two kinds separately
- `make_distractor(rng, size, kind=None)` -> `Sprite` of a non-parcel object
- `make_person(rng, height)` -> `Sprite` of a person-like figure
- `paste(canvas, sprite, x, y, shadow=...)` -> tight box (x0, y0, x1, y1) drawn
- `finish(rng, img)` -> uint8 BGR after light, shadows, noise, blur, JPEG artefacts
- `apply_light(img, gain, gradient_dir, gradient_amp, tint)` -> deterministic lighting
- `camera_frame(rng, img)` -> uint8 BGR with steady sensor noise and compression (video)

`random_scene(rng, width, height, px_scale)` composes a whole labelled scene.
Sizes are given in network-input pixels times `px_scale` (frame pixels per
network pixel): a 1280x720 frame reaches the network at half size, so it uses
`px_scale=2`.
"""
import hashlib
import math
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass

import cv2
import numpy as np


@dataclass
class Sprite:
    bgr: np.ndarray     # float32 H x W x 3
    alpha: np.ndarray   # float32 H x W, 0..1
    is_parcel: bool = False
    # Fraction of the sprite's height at its base that touches the ground; used
    # to place the contact shadow.
    footprint: float = 0.3


# ---------------------------------------------------------------------------
# Small helpers

def _u(rng, lo, hi):
    return float(rng.uniform(lo, hi))


def _smooth_noise(rng, h, w, cell, octaves=3):
    """Fractal value noise in roughly -1..1, float32 h x w."""
    out = np.zeros((h, w), np.float32)
    amp, total = 1.0, 0.0
    c = max(2.0, float(cell))
    for _ in range(octaves):
        gh, gw = int(h / c) + 2, int(w / c) + 2
        small = rng.standard_normal((gh, gw), dtype=np.float32)
        out += amp * cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
        total += amp
        amp *= 0.5
        c = max(2.0, c / 2.0)
    return out / total


_BANK = np.random.default_rng(20240611).standard_normal((1024, 1024, 3), dtype=np.float32)


def _gauss(rng, h, w, c=1):
    """Standard normal noise h x w x c, cut from a fixed bank at a random offset (fast)."""
    bank = _BANK
    if h > bank.shape[0] or w > bank.shape[1]:
        bank = np.tile(bank, (-(-h // 1024), -(-w // 1024), 1))
    y = int(rng.integers(0, bank.shape[0] - h + 1))
    x = int(rng.integers(0, bank.shape[1] - w + 1))
    ch = int(rng.integers(0, 4 - c))
    return bank[y:y + h, x:x + w, ch:ch + c]


def _jitter_color(rng, bgr, amount):
    return np.clip(np.asarray(bgr, np.float32) + rng.uniform(-amount, amount, 3), 0, 255)


def _color_image(h, w, bgr):
    return np.zeros((h, w, 3), np.float32) + np.asarray(bgr, np.float32)


CARDBOARD = [(70, 125, 175), (85, 140, 190), (60, 110, 160), (95, 150, 200),
             (105, 160, 205), (55, 95, 140), (120, 170, 210)]


# ---------------------------------------------------------------------------
# Ground textures (float32 BGR)

def _concrete(rng, h, w, s):
    g = _u(rng, 95, 190)
    base = _jitter_color(rng, (g, g, g + _u(rng, -8, 8)), 10)
    img = _color_image(h, w, base)
    img += _smooth_noise(rng, h, w, 40 * s)[..., None] * _u(rng, 6, 20)
    img += _gauss(rng, h, w) * _u(rng, 3, 9)
    n = int(h * w / (s * s) / 400)
    ys, xs = rng.integers(0, h, n), rng.integers(0, w, n)
    img[ys, xs] += rng.uniform(-45, 35, (n, 1)).astype(np.float32)
    for _ in range(rng.integers(0, 3)):
        pts = [(rng.integers(0, w), rng.integers(0, h))]
        for _ in range(6):
            x, y = pts[-1]
            pts.append((int(x + rng.normal(0, 30 * s)), int(y + rng.normal(0, 30 * s))))
        cv2.polylines(img, [np.array(pts, np.int32)], False, (base * 0.55).tolist(), max(1, int(s)))
    if rng.random() < 0.5:  # slab joints
        step = int(_u(rng, 80, 220) * s)
        c = (base * 0.7).tolist()
        for x in range(int(rng.integers(0, step)), w, step):
            cv2.line(img, (x, 0), (x, h), c, max(1, int(2 * s)))
        for y in range(int(rng.integers(0, step)), h, step):
            cv2.line(img, (0, y), (w, y), c, max(1, int(2 * s)))
    return img


def _wood(rng, h, w, s):
    vertical = rng.random() < 0.4
    H, W = (w, h) if vertical else (h, w)
    base = np.asarray(rng.choice([(60, 100, 140), (40, 70, 110), (90, 130, 165), (110, 120, 125),
                                  (70, 85, 95), (150, 170, 185)]), np.float32)
    pw = int(_u(rng, 18, 55) * s) if rng.random() < 0.6 else int(_u(rng, 50, 110) * s)
    img = np.zeros((H, W, 3), np.float32)
    y = -int(rng.integers(0, pw))
    while y < H:
        y0, y1 = max(0, y), min(H, y + pw)
        if y1 > y0:
            col = _jitter_color(rng, base, 22)
            xs = np.arange(W, dtype=np.float32)
            ph = _u(rng, 0, 6.28)
            yy = np.arange(y1 - y0, dtype=np.float32)[:, None]
            grain = np.sin(xs[None, :] * _u(rng, 0.01, 0.05) / s + yy * _u(rng, 0.3, 1.2) / s
                           + ph + 3 * np.sin(xs[None, :] * 0.007 / s + ph))
            img[y0:y1] = col + grain[..., None] * _u(rng, 4, 14)
            gap = max(1, int(_u(rng, 1, 3) * s))
            img[y0:min(H, y0 + gap)] = col * 0.35
        y += pw
    img += _gauss(rng, H, W) * 4
    if vertical:
        img = np.ascontiguousarray(img.transpose(1, 0, 2))
    return img


def _tiles(rng, h, w, s):
    t = int(_u(rng, 28, 90) * s)
    kind = rng.integers(0, 4)
    palettes = [[(70, 90, 160), (60, 80, 150)], [(150, 150, 150), (130, 130, 135)],
                [(170, 190, 200), (160, 180, 195)], [(230, 230, 230), (40, 40, 40)]]
    pal = palettes[kind]
    grout = _jitter_color(rng, (rng.choice([60, 190]),) * 3, 15)
    img = _color_image(h, w, grout)
    g = max(1, int(_u(rng, 1.5, 4) * s))
    ox, oy = int(rng.integers(0, t)), int(rng.integers(0, t))
    for i, y in enumerate(range(-oy, h, t)):
        for j, x in enumerate(range(-ox, w, t)):
            c = pal[(i + j) % 2] if kind == 3 else pal[int(rng.integers(0, 2))]
            c = _jitter_color(rng, c, 10)
            cv2.rectangle(img, (x + g, y + g), (x + t - g, y + t - g), c.tolist(), -1)
    img += _smooth_noise(rng, h, w, 30 * s)[..., None] * 6
    img += _gauss(rng, h, w) * 3
    return img


def _grass(rng, h, w, s):
    base = _jitter_color(rng, (50, 120, 80), 20)
    img = _color_image(h, w, base)
    img += _smooth_noise(rng, h, w, 25 * s)[..., None] * np.array([10, 25, 15], np.float32)
    n = int(h * w / (s * s) / 30)
    xs, ys = rng.integers(0, w, n), rng.integers(0, h, n)
    ang = rng.uniform(-0.6, 0.6, n) - math.pi / 2
    ln = rng.uniform(3, 9, n) * s
    cols = np.clip(base + rng.normal(0, 28, (n, 3)) * np.array([0.6, 1.0, 0.7]), 0, 255)
    for x, y, a, l, c in zip(xs, ys, ang, ln, cols):
        cv2.line(img, (int(x), int(y)), (int(x + l * math.cos(a)), int(y + l * math.sin(a))),
                 c.tolist(), 1)
    return img


def _gravel(rng, h, w, s):
    base = _jitter_color(rng, (140, 145, 150), 25)
    img = _color_image(h, w, base * 0.8)
    n = int(h * w / (s * s) / 40)
    for x, y, r, d in zip(rng.integers(0, w, n), rng.integers(0, h, n),
                          rng.uniform(1.5, 4, n) * s, rng.normal(0, 25, n)):
        cv2.circle(img, (int(x), int(y)), int(r), (base + d).tolist(), -1)
    return img


def _bricks(rng, h, w, s):
    bw, bh = int(_u(rng, 30, 60) * s), int(_u(rng, 12, 25) * s)
    base = np.asarray(rng.choice([(60, 80, 150), (100, 110, 120), (80, 120, 170)]), np.float32)
    img = _color_image(h, w, _jitter_color(rng, (170, 170, 170), 20))
    g = max(1, int(1.5 * s))
    for i, y in enumerate(range(0, h, bh)):
        off = (bw // 2) * (i % 2)
        for x in range(-off, w, bw):
            cv2.rectangle(img, (x + g, y + g), (x + bw - g, y + bh - g), _jitter_color(rng, base, 20).tolist(), -1)
    img += _gauss(rng, h, w) * 5
    return img


def _slabs(rng, h, w, s):
    """Large paving slabs or poured concrete bays: big flat areas of one shade,
    each a little different, with deep joints - the kind of rectangle a detector
    mistakes for a box."""
    g = _u(rng, 90, 200)
    base = _jitter_color(rng, (g, g, g + _u(rng, -10, 10)), 12)
    img = _color_image(h, w, base)
    sx, sy = int(_u(rng, 90, 420) * s), int(_u(rng, 90, 420) * s)
    if rng.random() < 0.5:
        sy = sx
    ox, oy = int(rng.integers(0, sx)), int(rng.integers(0, sy))
    stagger = rng.random() < 0.3
    for i, y in enumerate(range(-oy, h, sy)):
        off = (sx // 2) * (i % 2) if stagger else 0
        for x in range(-ox - off, w, sx):
            c = (base * _u(rng, 0.85, 1.15)).clip(0, 255)
            cv2.rectangle(img, (x, y), (x + sx, y + sy), c.tolist(), -1)
    img += _smooth_noise(rng, h, w, 60 * s)[..., None] * _u(rng, 3, 14)
    img += _gauss(rng, h, w) * _u(rng, 2, 7)
    joint = (base * _u(rng, 0.35, 0.8)).tolist()
    t = max(1, int(_u(rng, 1.5, 5) * s))
    for i, y in enumerate(range(-oy, h + sy, sy)):
        cv2.line(img, (0, y), (w, y), joint, t)
        off = (sx // 2) * (i % 2) if stagger else 0
        for x in range(-ox - off, w + sx, sx):
            cv2.line(img, (x, y), (x, y + sy), joint, t)
    if rng.random() < 0.5:  # bevelled edges catch the light
        for y in range(-oy, h + sy, sy):
            cv2.line(img, (0, y + t), (w, y + t), (np.asarray(joint) * 1.6).clip(0, 255).tolist(), max(1, t // 2))
    return img


def _pavers(rng, h, w, s):
    """Block pavers: small bricks in running bond, basket weave or herringbone."""
    bw, bh = int(_u(rng, 18, 45) * s), int(_u(rng, 9, 22) * s)
    base = np.asarray(rng.choice([(120, 120, 125), (80, 100, 150), (70, 80, 110), (150, 160, 170),
                                  (60, 70, 90)]), np.float32)
    joint = _jitter_color(rng, (90, 95, 100), 30)
    img = _color_image(h, w, joint)
    g = max(1, int(_u(rng, 0.8, 2) * s))
    kind = rng.integers(0, 3)
    if kind == 0:
        for i, y in enumerate(range(-bh, h + bh, bh)):
            off = (bw // 2) * (i % 2)
            for x in range(-off - bw, w + bw, bw):
                cv2.rectangle(img, (x + g, y + g), (x + bw - g, y + bh - g), _jitter_color(rng, base, 18).tolist(), -1)
    elif kind == 1:
        c = 2 * bh
        for i, y in enumerate(range(0, h + c, c)):
            for j, x in enumerate(range(0, w + c, c)):
                for k in range(2):
                    col = _jitter_color(rng, base, 18).tolist()
                    if (i + j) % 2:
                        cv2.rectangle(img, (x + k * bh + g, y + g), (x + (k + 1) * bh - g, y + c - g), col, -1)
                    else:
                        cv2.rectangle(img, (x + g, y + k * bh + g), (x + c - g, y + (k + 1) * bh - g), col, -1)
    else:
        big = np.zeros((h + w, h + w, 3), np.float32) + joint
        step = bh
        for i in range(0, (h + w) // step + 2):
            for j in range(0, (h + w) // bw + 2):
                x, y = j * bw + (i % 2) * bh, i * step
                cv2.rectangle(big, (x + g, y + g), (x + bw - g, y + bh - g), _jitter_color(rng, base, 18).tolist(), -1)
        m = cv2.getRotationMatrix2D(((h + w) / 2, (h + w) / 2), 45, 1.0)
        m[:, 2] -= ((h + w - w) / 2, (h + w - h) / 2)
        img = cv2.warpAffine(big, m, (w, h), borderMode=cv2.BORDER_REFLECT)
    img += _smooth_noise(rng, h, w, 40 * s)[..., None] * _u(rng, 4, 12)
    img += _gauss(rng, h, w) * 3
    return img


def _plain(rng, h, w, s):
    """A smooth floor (sealed concrete, resin, painted boards seen from afar)."""
    base = _jitter_color(rng, rng.choice([(150, 150, 150), (120, 125, 130), (170, 175, 180), (90, 110, 140),
                                          (70, 90, 110), (190, 195, 200)]), 25)
    img = _color_image(h, w, base)
    img += _smooth_noise(rng, h, w, _u(rng, 80, 300) * s, 2)[..., None] * _u(rng, 2, 10)
    img += _gauss(rng, h, w) * _u(rng, 1, 4)
    return img


# Photographed surfaces: a racing game's tileable ground and wall textures
# (Debian's supertuxkart-data), for scenes that ask for them (`ground="photo"`).
# Drawn grounds are all this module's own few designs; photographed ones bring
# the irregular grain, stains and wear of real materials.
PHOTO_PACKAGE = "supertuxkart-data"
_PHOTO_KEEP = re.compile(r"wood|plank|stone|concrete|tile|brick|asphalt|road|pav|cobble|floor|ground|sand|grass"
                         r"|gravel|dirt|rock|marble|deck|slab|wall|metal|carpet|rug|leaves|moss|mud|soil|board"
                         r"|parquet", re.I)
# Not a surface (normal, specular and other material maps, masks, signs,
# screenshots), or something a parcel detector must find (crates, chests, boxes).
_PHOTO_DROP = re.compile(r"_nm|nrm|normal|pbr|mask|gloss|_spec|specular|height|crate|box|chest|cardboard|package"
                         r"|parcel|gift|present|container|icon|kart|logo|sign|sshot|light|shadow|anim|lamp|post"
                         r"|flame|jet|booster|background", re.I)
_photo_paths = None
_photo_cache = {}


def photo_textures():
    """Paths of the usable textures, sorted, one per distinct file."""
    global _photo_paths
    if _photo_paths is None:
        out = subprocess.run(["dpkg", "-L", PHOTO_PACKAGE], capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(f"photographed grounds need the {PHOTO_PACKAGE} package")
        seen, paths = set(), []
        for p in sorted(out.stdout.split("\n")):
            name = os.path.basename(p)
            if not re.search(r"\.(png|jpe?g)$", name, re.I) or not _PHOTO_KEEP.search(name) \
                    or _PHOTO_DROP.search(name) or not os.path.isfile(p):
                continue
            with open(p, "rb") as f:
                data = f.read()
            digest = hashlib.sha1(data).digest()
            if digest in seen:
                continue
            img = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
            if img is None or img.ndim != 3 or min(img.shape[:2]) < 128:
                continue
            if img.shape[2] == 4 and (img[..., 3] < 250).mean() > 0.01:
                continue  # cut-outs (leaves, fences): not a surface
            seen.add(digest)
            paths.append(p)
        _photo_paths = paths
    return _photo_paths


def _photo(rng, h, w, s):
    """A photographed surface tiled over the frame, one tile 0.15-0.9 of its width."""
    paths = photo_textures()
    path = paths[int(rng.integers(len(paths)))]
    if path not in _photo_cache:
        _photo_cache[path] = cv2.imread(path, cv2.IMREAD_COLOR)
    tex = _photo_cache[path].astype(np.float32)
    if rng.random() < 0.5:
        tex = np.ascontiguousarray(np.rot90(tex))
    scale = _u(rng, 0.15, 0.9) * w / tex.shape[1]
    tex = cv2.resize(tex, (max(8, round(tex.shape[1] * scale)), max(8, round(tex.shape[0] * scale))),
                     interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR)
    th, tw = tex.shape[:2]
    big = np.tile(tex, (h // th + 2, w // tw + 2, 1))
    y, x = int(rng.integers(th)), int(rng.integers(tw))
    img = big[y:y + h, x:x + w] * np.float32(_u(rng, 0.6, 1.25))
    img *= np.float32([_u(rng, 0.9, 1.1) for _ in range(3)])  # white balance
    return img + _smooth_noise(rng, h, w, _u(rng, 80, 300) * s, 2)[..., None] * _u(rng, 2, 12)


GROUNDS = {"concrete": _concrete, "wood": _wood, "tiles": _tiles, "grass": _grass,
           "gravel": _gravel, "bricks": _bricks, "slabs": _slabs, "pavers": _pavers, "plain": _plain}


def add_ground_option(ap):
    """The --ground option of the programs that draw scenes (an argparse parser)."""
    ap.add_argument("--ground", choices=sorted(GROUNDS) + ["photo"], default=None,
                    help="every scene on this ground (photo: photographed textures; default: a random drawn one)")


def _ground(rng, h, w, s, kind=None):
    kind = kind or rng.choice(list(GROUNDS))
    img = _photo(rng, h, w, s) if kind == "photo" else GROUNDS[kind](rng, h, w, s)
    if rng.random() < 0.6:  # ground plane recedes: squeeze the far edge
        k = _u(rng, 0.0, 0.25) * w
        src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
        dst = np.float32([[k, 0], [w - k, 0], [w + k * 0.5, h], [-k * 0.5, h]])
        img = cv2.warpPerspective(img, cv2.getPerspectiveTransform(src, dst), (w, h),
                                  borderMode=cv2.BORDER_REFLECT)
    return img


def _doormat(rng, img, s):
    h, w = img.shape[:2]
    mw, mh = int(_u(rng, 120, 330) * s), int(_u(rng, 60, 190) * s)
    x, y = int(rng.integers(-mw // 4, max(1, w - mw * 3 // 4))), int(rng.integers(-mh // 4, max(1, h - mh * 3 // 4)))
    kind = rng.integers(0, 3)
    col = [(60, 110, 150), (35, 35, 38), (rng.integers(30, 160), rng.integers(30, 160), rng.integers(30, 160))][kind]
    col = np.asarray(col, np.float32)
    x0, y0, x1, y1 = max(0, x), max(0, y), min(w, x + mw), min(h, y + mh)
    if x1 <= x0 or y1 <= y0:
        return
    mat = _color_image(y1 - y0, x1 - x0, col)
    mat += _gauss(rng, *mat.shape[:2]) * (18 if kind == 0 else 8)
    if kind == 0:  # coir bristle streaks
        mat += _smooth_noise(rng, y1 - y0, x1 - x0, 3 * s, 2)[..., None] * 15
    b = max(2, int(_u(rng, 4, 12) * s))
    if rng.random() < 0.7:
        cv2.rectangle(mat, (b, b), (x1 - x0 - b, y1 - y0 - b), (col * _u(rng, 0.4, 1.6)).clip(0, 255).tolist(), max(1, b // 2))
    if rng.random() < 0.4:  # lettering-like stripes
        for _ in range(rng.integers(3, 9)):
            cx, cy = rng.integers(0, max(1, x1 - x0)), rng.integers(0, max(1, y1 - y0))
            cv2.ellipse(mat, (int(cx), int(cy)), (int(_u(rng, 3, 12) * s), int(_u(rng, 4, 10) * s)), 0, 0, 300,
                        (col * 0.45).tolist(), max(1, int(2 * s)))
    img[y0:y1, x0:x1] = mat


def _door_and_wall(rng, img, s):
    """Upper part of the frame: a wall with a door, sometimes a step below it."""
    h, w = img.shape[:2]
    wall_h = int(h * _u(rng, 0.15, 0.5))
    wall = _bricks(rng, wall_h, w, s) if rng.random() < 0.3 else (
        _color_image(wall_h, w, _jitter_color(rng, rng.choice([(200, 210, 215), (170, 190, 200), (140, 150, 150),
                                                              (215, 225, 230), (120, 140, 170)]), 15))
        + _smooth_noise(rng, wall_h, w, 20 * s)[..., None] * 5)
    dw = int(_u(rng, 100, 200) * s)
    dx = int(rng.integers(-dw // 3, max(1, w - dw // 2)))
    dcol = _jitter_color(rng, rng.choice([(40, 40, 150), (60, 60, 60), (230, 230, 230), (120, 90, 40),
                                          (50, 90, 130), (60, 100, 60)]), 15)
    cv2.rectangle(wall, (dx, -10), (dx + dw, wall_h), dcol.tolist(), -1)
    cv2.rectangle(wall, (dx, -10), (dx + dw, wall_h), (dcol * 0.6).tolist(), max(1, int(3 * s)))
    pw = dw // 2 - int(10 * s)
    for px in (dx + int(8 * s), dx + dw // 2 + int(2 * s)):
        cv2.rectangle(wall, (px, int(8 * s)), (px + pw, wall_h - int(10 * s)), (dcol * 0.8).tolist(), max(1, int(2 * s)))
    img[:wall_h] = wall
    if rng.random() < 0.6:  # step in front of the door
        sh = int(_u(rng, 15, 40) * s)
        stone = _concrete(rng, sh, w, s)
        y1 = min(h, wall_h + sh)
        img[wall_h:y1] = stone[:y1 - wall_h]
        img[max(0, y1 - max(1, int(3 * s))):y1] *= 0.5


def _steps(rng, img, s):
    h, w = img.shape[:2]
    sh = int(_u(rng, 30, 80) * s)
    y = int(rng.integers(0, max(1, h // 2)))
    while y < h:
        y1 = min(h, y + sh)
        img[y:y1] = _concrete(rng, y1 - y, w, s)
        img[y:min(h, y + max(1, int(4 * s)))] *= _u(rng, 1.1, 1.3)
        img[max(y, y1 - max(2, int(6 * s))):y1] *= 0.55
        y = y1
        sh = int(sh * _u(rng, 1.0, 1.3))


def make_background(rng, width, height, px_scale=1.0, kind=None):
    """A doorstep scene without objects: ground texture, perhaps door, mat, steps."""
    img = _ground(rng, height, width, px_scale, kind)
    if rng.random() < 0.25:
        _steps(rng, img, px_scale)
    if rng.random() < 0.45:
        _door_and_wall(rng, img, px_scale)
    for _ in range(int(rng.random() < 0.55) + int(rng.random() < 0.15)):
        _doormat(rng, img, px_scale)
    return np.clip(img, 0, 255)


# ---------------------------------------------------------------------------
# Sprites

def _canvas_from_polys(polys, pad=2):
    pts = np.concatenate([np.asarray(p, np.float32).reshape(-1, 2) for p in polys])
    x0, y0 = np.floor(pts.min(0)) - pad
    x1, y1 = np.ceil(pts.max(0)) + pad
    return (x0, y0), (int(x1 - x0), int(y1 - y0))


def _fill_alpha(mask, poly):
    cv2.fillPoly(mask, [np.round(np.asarray(poly) * 16).astype(np.int32)], 1.0, cv2.LINE_AA, shift=4)


def _sprite_canvas(h, w):
    return np.zeros((h, w, 3), np.float32), np.zeros((h, w), np.float32)


def _draw_poly(bgr, alpha, poly, color):
    """Paints a filled anti-aliased polygon into a sprite's colour and alpha, in place."""
    m = np.zeros(alpha.shape, np.float32)
    _fill_alpha(m, poly)
    bgr[:] = bgr * (1 - m[..., None]) + np.asarray(color, np.float32) * m[..., None]
    np.maximum(alpha, m, out=alpha)
    return m


def _cardboard_texture(rng, tw, th, base, s):
    tex = _color_image(th, tw, base)
    tex += _smooth_noise(rng, th, tw, 12 * s, 2)[..., None] * 6
    tex += _gauss(rng, th, tw) * 2.5
    if rng.random() < 0.3:  # faint printed logo / text block
        c = np.asarray(rng.choice([(40, 40, 40), (150, 80, 20), (30, 30, 160), (20, 120, 200)]), np.float32)
        x, y = int(rng.integers(0, max(1, tw // 2))), int(rng.integers(0, max(1, th // 2)))
        cv2.rectangle(tex, (x, y), (x + tw // 3, y + max(2, th // 8)), (base * 0.4 + c * 0.6).tolist(), -1)
    return tex


def _draw_label(rng, tex, s):
    th, tw = tex.shape[:2]
    lw, lh = int(tw * _u(rng, 0.3, 0.6)), int(th * _u(rng, 0.25, 0.55))
    if lw < 4 or lh < 4:
        return
    x, y = int(rng.integers(0, tw - lw + 1)), int(rng.integers(0, th - lh + 1))
    paper = _jitter_color(rng, (238, 242, 245), 12)
    cv2.rectangle(tex, (x, y), (x + lw, y + lh), paper.tolist(), -1)
    ink = (30, 30, 30)
    yy = y + max(2, lh // 8)
    while yy < y + lh * 0.55:
        ln = int(lw * _u(rng, 0.3, 0.85))
        cv2.line(tex, (x + max(1, lw // 10), int(yy)), (x + ln, int(yy)), ink, max(1, lh // 14))
        yy += max(2, lh / 7)
    bx = x + max(1, lw // 10)
    by0, by1 = int(y + lh * 0.62), int(y + lh * 0.9)
    while bx < x + lw * 0.9:  # barcode
        bwid = int(rng.integers(1, 3))
        if rng.random() < 0.6:
            cv2.rectangle(tex, (bx, by0), (bx + bwid - 1, by1), ink, -1)
        bx += bwid


def _draw_tape(rng, tex, along_x, center, width_frac, color, reach=1.0, from_start=True):
    th, tw = tex.shape[:2]
    if along_x:
        half = max(1, int(th * width_frac / 2))
        c = int(center * th)
        x_end = int(tw * reach)
        xs = (0, x_end) if from_start else (tw - x_end, tw)
        sl = np.s_[max(0, c - half):c + half, xs[0]:xs[1]]
    else:
        half = max(1, int(tw * width_frac / 2))
        c = int(center * tw)
        y_end = int(th * reach)
        ys = (0, y_end) if from_start else (th - y_end, th)
        sl = np.s_[ys[0]:ys[1], max(0, c - half):c + half]
    a, col = color
    tex[sl] = tex[sl] * (1 - a) + np.asarray(col, np.float32) * a


def make_box(rng, size):
    """A cardboard box seen from above-front, longest side of its image ~ `size` pixels."""
    W, D, H = _u(rng, 0.5, 1.5), _u(rng, 0.4, 1.4), _u(rng, 0.2, 1.1)
    yaw = _u(rng, -math.pi, math.pi)
    elev = math.radians(_u(rng, 12, 85))
    corners = np.array([[x, y, z] for x in (-W / 2, W / 2) for y in (0, H) for z in (-D / 2, D / 2)], np.float64)
    cy, sy = math.cos(yaw), math.sin(yaw)
    rot = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    pc = corners @ rot.T
    u = pc[:, 0]
    v = -pc[:, 1] * math.cos(elev) + pc[:, 2] * math.sin(elev)
    ext = max(u.max() - u.min(), v.max() - v.min())
    k = size / ext
    p2 = np.stack([u, v], 1) * k
    p2 -= p2.min(0) - 2
    # index = ix*4 + iy*2 + iz
    idx = lambda ix, iy, iz: ix * 4 + iy * 2 + iz
    faces = {  # texture corner order: (0,0), (tw,0), (tw,th), (0,th); normal
        "top": ([idx(0, 1, 0), idx(1, 1, 0), idx(1, 1, 1), idx(0, 1, 1)], (W, D), (0, 1, 0)),
        "front": ([idx(0, 1, 1), idx(1, 1, 1), idx(1, 0, 1), idx(0, 0, 1)], (W, H), (0, 0, 1)),
        "back": ([idx(1, 1, 0), idx(0, 1, 0), idx(0, 0, 0), idx(1, 0, 0)], (W, H), (0, 0, -1)),
        "right": ([idx(1, 1, 1), idx(1, 1, 0), idx(1, 0, 0), idx(1, 0, 1)], (D, H), (1, 0, 0)),
        "left": ([idx(0, 1, 0), idx(0, 1, 1), idx(0, 0, 1), idx(0, 0, 0)], (D, H), (-1, 0, 0)),
    }
    sw, sh = int(np.ceil(p2[:, 0].max())) + 3, int(np.ceil(p2[:, 1].max())) + 3
    bgr = np.zeros((sh, sw, 3), np.float32)
    alpha = np.zeros((sh, sw), np.float32)
    r = rng.random()
    if r < 0.12:
        base = _jitter_color(rng, (225, 230, 232), 15)  # white shipping box
    elif r < 0.18:
        base = _jitter_color(rng, rng.choice([(160, 110, 60), (50, 50, 170), (60, 60, 60)]), 20)  # printed box
    else:
        base = _jitter_color(rng, CARDBOARD[int(rng.integers(0, len(CARDBOARD)))], 14)
    light = np.array([_u(rng, -0.7, 0.7), 1.0, _u(rng, -0.3, 1.0)])
    light /= np.linalg.norm(light)
    tape_r = rng.random()
    if tape_r < 0.45:
        tape = (_u(rng, 0.25, 0.5), (base * 1.25).clip(0, 255))  # clear tape: a sheen
    elif tape_r < 0.75:
        tape = (0.85, _jitter_color(rng, (95, 150, 190), 15))  # brown tape
    elif tape_r < 0.9:
        tape = (0.9, _jitter_color(rng, rng.choice([(230, 230, 230), (200, 120, 40), (40, 40, 200), (40, 200, 230)]), 15))
    else:
        tape = None
    tape_w = _u(rng, 0.08, 0.22)
    seam_along_depth = rng.random() < 0.5
    label_face = rng.choice(["top", "top", "front", "none"])
    px = k  # texture pixels per box unit
    for name, (ci, (fw, fh), n) in faces.items():
        nn = rot @ np.array(n, np.float64)
        facing = nn[1] * math.sin(elev) + nn[2] * math.cos(elev)
        if facing <= 1e-3:
            continue
        tw, th = max(3, int(fw * px)), max(3, int(fh * px))
        tex = _cardboard_texture(rng, tw, th, base, 1.0)
        if tape is not None:
            if name == "top":
                _draw_tape(rng, tex, not seam_along_depth, 0.5, tape_w, tape)
            elif (name in ("front", "back")) == seam_along_depth:
                _draw_tape(rng, tex, False, 0.5, tape_w * (D if name in ("front", "back") else W) / max(fw, 1e-3),
                           tape, reach=_u(rng, 0.2, 0.45))
        if name == label_face:
            _draw_label(rng, tex, 1.0)
        shade = 0.55 + 0.55 * max(0.0, float(nn @ light))
        tex *= shade * _u(rng, 0.95, 1.05)
        quad = p2[ci].astype(np.float32)
        src = np.float32([[0, 0], [tw, 0], [tw, th]])
        m = cv2.getAffineTransform(src, quad[:3])
        warped = cv2.warpAffine(tex, m, (sw, sh), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        fm = np.zeros((sh, sw), np.float32)
        _fill_alpha(fm, quad)
        bgr = bgr * (1 - fm[..., None]) + warped * fm[..., None]
        alpha = np.maximum(alpha, fm)
        edge = (base * shade * 0.6).tolist()
        cv2.polylines(bgr, [np.round(quad * 16).astype(np.int32)], True, edge, 1, cv2.LINE_AA, shift=4)
    return Sprite(bgr, alpha, True, footprint=float(np.clip(H * math.cos(elev) / max(ext, 1e-3), 0.15, 0.6)))


def _blob_poly(rng, cx, cy, rx, ry, n=28, wobble=0.06, square=0.0):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    c, s = np.cos(t), np.sin(t)
    if square > 0:  # superellipse-ish: flatter sides, rounded corners
        p = 2.0 / (1.0 + 3.0 * square)
        c = np.sign(c) * np.abs(c) ** p
        s = np.sign(s) * np.abs(s) ** p
    r = 1 + rng.normal(0, wobble, n)
    r = np.convolve(np.r_[r[-2:], r, r[:2]], np.ones(5) / 5, "valid")
    return np.stack([cx + rx * c * r, cy + ry * s * r], 1)


def make_mailer(rng, size):
    """A soft mailer bag or padded envelope lying flat, longest side ~ `size`."""
    aspect = _u(rng, 0.45, 0.85)
    rx, ry = size / 2, size * aspect / 2
    ang = _u(rng, -40, 40) if rng.random() < 0.7 else _u(rng, -90, 90)
    tilt = _u(rng, 0.55, 1.0)
    pad = 4
    sz = int(size + 2 * pad)
    poly = _blob_poly(rng, sz / 2, sz / 2, rx, ry, wobble=_u(rng, 0.01, 0.04), square=_u(rng, 0.5, 0.9))
    th = math.radians(ang)
    R = np.array([[math.cos(th), -math.sin(th)], [math.sin(th), math.cos(th)]])
    poly = (poly - sz / 2) @ R.T
    poly[:, 1] *= tilt
    poly -= poly.min(0) - pad
    sw, sh = int(poly[:, 0].max()) + pad, int(poly[:, 1].max()) + pad
    kind = rng.random()
    if kind < 0.3:
        base = _jitter_color(rng, (70, 150, 200), 18)   # kraft padded envelope
    elif kind < 0.55:
        base = _jitter_color(rng, (150, 150, 150), 40)  # grey poly mailer
    elif kind < 0.75:
        base = _jitter_color(rng, (235, 238, 240), 12)  # white
    else:
        base = _jitter_color(rng, rng.choice([(40, 40, 40), (200, 130, 60), (180, 120, 220), (200, 200, 120)]), 20)
    bgr = _color_image(sh, sw, base)
    gx = np.linspace(-1, 1, sw, dtype=np.float32)[None, :]
    gy = np.linspace(-1, 1, sh, dtype=np.float32)[:, None]
    bgr *= (1 + 0.12 * (_u(rng, -1, 1) * gx + _u(rng, -1, 1) * gy) - 0.1 * (gx ** 2 + gy ** 2))[..., None]
    bgr += _smooth_noise(rng, sh, sw, max(4, size / 8), 2)[..., None] * _u(rng, 6, 16)  # crumples
    for _ in range(rng.integers(2, 7)):  # wrinkles
        p0 = rng.uniform(0, 1, 2) * (sw, sh)
        p1 = p0 + rng.normal(0, size / 4, 2)
        lite = rng.random() < 0.5
        cv2.line(bgr, tuple(map(int, p0)), tuple(map(int, p1)), (base * (1.25 if lite else 0.75)).clip(0, 255).tolist(),
                 max(1, int(size / 60)), cv2.LINE_AA)
    bgr = cv2.GaussianBlur(bgr, (0, 0), max(0.6, size / 150))
    if rng.random() < 0.8:
        _draw_label_poly(rng, bgr, poly, size)
    alpha = np.zeros((sh, sw), np.float32)
    _fill_alpha(alpha, poly)
    cv2.polylines(bgr, [np.round(poly * 16).astype(np.int32)], True, (base * 0.7).tolist(), 1, cv2.LINE_AA, shift=4)
    return Sprite(bgr, alpha, True, footprint=0.9)


def _draw_label_poly(rng, bgr, poly, size):
    c = poly.mean(0)
    lw, lh = int(size * _u(rng, 0.22, 0.38)), int(size * _u(rng, 0.14, 0.24))
    if lw < 4 or lh < 4:
        return
    lab = np.zeros((lh, lw, 3), np.float32) + _jitter_color(rng, (238, 242, 245), 10)
    _draw_label(rng, lab, 1.0) if rng.random() < 0.3 else None
    ink = (30, 30, 30)
    for i in range(3):
        y = int(lh * (0.2 + 0.18 * i))
        cv2.line(lab, (lw // 10, y), (int(lw * _u(rng, 0.4, 0.9)), y), ink, max(1, lh // 14))
    x = lw // 10
    while x < lw * 0.9:
        wb = int(rng.integers(1, 3))
        if rng.random() < 0.6:
            cv2.rectangle(lab, (x, int(lh * 0.7)), (x + wb - 1, int(lh * 0.9)), ink, -1)
        x += wb
    ang = _u(rng, -30, 30)
    sh, sw = bgr.shape[:2]
    m = cv2.getRotationMatrix2D((lw / 2, lh / 2), ang, 1.0)
    m[:, 2] += (c[0] + _u(rng, -0.1, 0.1) * size - lw / 2, c[1] + _u(rng, -0.08, 0.08) * size - lh / 2)
    warped = cv2.warpAffine(lab, m, (sw, sh))
    mask = cv2.warpAffine(np.ones((lh, lw), np.float32), m, (sw, sh))
    bgr[:] = bgr * (1 - mask[..., None]) + warped * mask[..., None]


def make_parcel(rng, size):
    return make_mailer(rng, size) if rng.random() < 0.25 else make_box(rng, size)


def _person(rng, height):
    """A standing or walking person-like figure."""
    h = int(height)
    w = int(h * 0.45)
    bgr, alpha = _sprite_canvas(h + 4, w + 4)
    cx = w / 2 + 2
    skin = _jitter_color(rng, rng.choice([(150, 180, 220), (110, 140, 190), (60, 90, 130), (80, 110, 160)]), 15)
    top = _jitter_color(rng, rng.integers(20, 230, 3), 10)
    legs = _jitter_color(rng, rng.choice([(110, 60, 30), (40, 40, 40), (150, 150, 150), (60, 90, 120)]), 15)
    hr = h * 0.065
    parts = []
    stride = _u(rng, 0, 0.12) * h
    for sgn in (-1, 1):  # legs
        x = cx + sgn * h * 0.05
        parts.append((np.array([[x - h * 0.04, h * 0.5], [x + h * 0.04, h * 0.5],
                                [x + sgn * stride * 0.5 + h * 0.035, h * 0.97], [x + sgn * stride * 0.5 - h * 0.035, h * 0.97]]), legs))
        parts.append((_blob_poly(rng, x + sgn * stride * 0.5, h * 0.975, h * 0.05, h * 0.02, wobble=0.0), legs * 0.4))
    parts.append((_blob_poly(rng, cx, h * 0.34, h * 0.12, h * 0.2, wobble=0.02, square=0.6), top))  # torso
    for sgn in (-1, 1):  # arms
        x = cx + sgn * h * 0.13
        parts.append((np.array([[x - h * 0.03, h * 0.18], [x + h * 0.03, h * 0.18],
                                [x + sgn * _u(rng, 0, 0.06) * h + h * 0.025, h * 0.52],
                                [x + sgn * _u(rng, 0, 0.06) * h - h * 0.025, h * 0.52]]), top * 0.85))
    parts.append((_blob_poly(rng, cx, hr + 2, hr * 0.85, hr, wobble=0.02), skin))  # head
    if rng.random() < 0.5:
        parts.append((_blob_poly(rng, cx, hr * 0.7 + 2, hr * 0.9, hr * 0.6, wobble=0.05),
                      _jitter_color(rng, (30, 40, 50), 20)))  # hair / cap
    for poly, col in parts:
        _draw_poly(bgr, alpha, poly, np.asarray(col, np.float32))
    shade = np.linspace(1.1, 0.85, bgr.shape[1], dtype=np.float32)[None, :, None]
    return Sprite(bgr * shade, alpha, False, footprint=0.05)


def make_person(rng, height):
    return _person(rng, height)


def _plant(rng, size):
    s = int(size)
    bgr, alpha = _sprite_canvas(s + 4, s + 4)
    potc = _jitter_color(rng, rng.choice([(60, 90, 170), (40, 40, 40), (220, 220, 220), (120, 120, 120), (50, 110, 160)]), 15)
    pw, ph = s * _u(rng, 0.35, 0.55), s * _u(rng, 0.25, 0.45)
    cx = s / 2 + 2
    pot = np.array([[cx - pw / 2, s - ph], [cx + pw / 2, s - ph], [cx + pw * 0.35, s], [cx - pw * 0.35, s]])
    g = np.linspace(1.1, 0.75, bgr.shape[1], dtype=np.float32)[None, :, None]
    _draw_poly(bgr, alpha, pot, potc * g)
    leafc = _jitter_color(rng, (50, 130, 60), 25)
    for _ in range(rng.integers(10, 30)):
        a = _u(rng, -math.pi, 0)
        r = _u(rng, 0.1, 0.45) * s
        lx, ly = cx + r * math.cos(a) * 1.1, s - ph + r * math.sin(a) * 1.4
        leaf = _blob_poly(rng, lx, ly, _u(rng, 0.04, 0.1) * s, _u(rng, 0.02, 0.05) * s, n=12, wobble=0.1)
        _draw_poly(bgr, alpha, leaf, _jitter_color(rng, leafc, 30))
    return Sprite(bgr, alpha, False, footprint=0.2)


def _shoes(rng, size):
    s = int(size)
    bgr, alpha = _sprite_canvas(int(s * 0.8) + 4, s + 4)
    col = _jitter_color(rng, rng.choice([(30, 30, 30), (230, 230, 230), (40, 60, 120), (150, 60, 40)]), 20)
    ang = _u(rng, -30, 30)
    for i in range(2):
        poly = _blob_poly(rng, s * (0.3 + 0.38 * i) + 2, s * 0.4, s * 0.14, s * 0.33, wobble=0.05)
        c = poly.mean(0)
        t = math.radians(ang + _u(rng, -10, 10))
        R = np.array([[math.cos(t), -math.sin(t)], [math.sin(t), math.cos(t)]])
        poly = (poly - c) @ R.T + c
        _draw_poly(bgr, alpha, poly, col)
        sole = (poly - c) * 0.75 + c
        m2 = np.zeros(alpha.shape, np.float32)
        _fill_alpha(m2, sole)
        bgr = bgr * (1 - m2[..., None] * 0.6) + (col * 0.6 + 60) * m2[..., None] * 0.6
    return Sprite(bgr, alpha, False, footprint=0.5)


def _round_thing(rng, size):
    """Ball, bucket seen from above, round planter, wheel."""
    s = int(size)
    bgr, alpha = _sprite_canvas(s + 4, s + 4)
    col = _jitter_color(rng, rng.integers(20, 240, 3), 10)
    c = s / 2 + 2
    poly = _blob_poly(rng, c, c, s / 2, s / 2 * _u(rng, 0.6, 1.0), wobble=0.0)
    _fill_alpha(alpha, poly)
    yy, xx = np.mgrid[0:bgr.shape[0], 0:bgr.shape[1]].astype(np.float32)
    d = np.sqrt((xx - c + s * 0.15) ** 2 + (yy - c + s * 0.15) ** 2) / (s / 2)
    bgr[:] = col * np.clip(1.25 - 0.5 * d, 0.4, 1.3)[..., None]
    if rng.random() < 0.4:  # rim / wheel
        cv2.ellipse(bgr, (int(c), int(c)), (int(s * 0.3), int(s * 0.3 * 0.8)), 0, 0, 360, (col * 0.5).tolist(), max(1, s // 15))
    return Sprite(bgr, alpha, False, footprint=0.5)


def _bin(rng, size):
    """Wheelie bin, cool box or crate: box-like but not cardboard."""
    s = int(size)
    w = int(s * _u(rng, 0.5, 0.8))
    bgr, alpha = _sprite_canvas(s + 4, w + 4)
    col = _jitter_color(rng, rng.choice([(40, 90, 40), (60, 60, 60), (30, 30, 30), (140, 90, 40), (40, 40, 160), (200, 200, 200)]), 15)
    body = np.array([[2, s * 0.12], [w + 2, s * 0.12], [w * 0.95 + 2, s], [w * 0.05 + 2, s]])
    _fill_alpha(alpha, body)
    lid = np.array([[0, 2], [w + 4, 2], [w + 4, s * 0.14], [0, s * 0.14]])
    _fill_alpha(alpha, lid)
    bgr[:] = col
    bgr[: int(s * 0.14)] *= 0.8
    g = np.linspace(1.15, 0.8, bgr.shape[1], dtype=np.float32)[None, :, None]
    bgr *= g
    for i in range(3):
        y = int(s * (0.3 + 0.2 * i))
        cv2.line(bgr, (int(w * 0.15), y), (int(w * 0.85), y), (col * 0.7).tolist(), max(1, s // 40))
    return Sprite(bgr, alpha, False, footprint=0.15)


def _leaves(rng, size):
    s = int(size)
    bgr, alpha = _sprite_canvas(s + 4, s + 4)
    for _ in range(rng.integers(3, 12)):
        col = _jitter_color(rng, rng.choice([(30, 110, 170), (40, 80, 120), (40, 140, 120), (30, 60, 100)]), 25)
        p = _blob_poly(rng, _u(rng, 0.1, 0.9) * s, _u(rng, 0.1, 0.9) * s, _u(rng, 0.04, 0.1) * s, _u(rng, 0.02, 0.06) * s,
                       n=10, wobble=0.15)
        _draw_poly(bgr, alpha, p, col)
    return Sprite(bgr, alpha, False, footprint=1.0)


def _cat(rng, size):
    s = int(size)
    bgr, alpha = _sprite_canvas(int(s * 0.7) + 4, s + 4)
    col = _jitter_color(rng, rng.choice([(40, 40, 40), (60, 120, 190), (200, 200, 200), (90, 100, 110)]), 20)
    for poly in (_blob_poly(rng, s * 0.5, s * 0.45, s * 0.32, s * 0.18, wobble=0.03),
                 _blob_poly(rng, s * 0.85, s * 0.3, s * 0.11, s * 0.1, wobble=0.03),
                 _blob_poly(rng, s * 0.12, s * 0.3, s * 0.1, s * 0.03, wobble=0.05)):
        _fill_alpha(alpha, poly)
    bgr[:] = col
    bgr += _smooth_noise(rng, bgr.shape[0], bgr.shape[1], 6, 2)[..., None] * 12
    return Sprite(bgr, alpha, False, footprint=0.5)


def _paper_bag(rng, size):
    """A shopping bag of kraft or white paper, standing, with handles: cardboard
    coloured and box shaped, but not a parcel."""
    s = int(size)
    w = int(s * _u(rng, 0.55, 0.85))
    bgr, alpha = _sprite_canvas(s + 4, w + 4)
    col = _jitter_color(rng, rng.choice([(90, 145, 190), (80, 130, 175), (225, 230, 232), (70, 120, 160)]), 12)
    top = s * _u(rng, 0.2, 0.3)
    body = np.array([[2, top], [w + 2, top], [w * 0.97 + 2, s], [w * 0.03 + 2, s]])
    _draw_poly(bgr, alpha, body, col)
    for sgn in (0.3, 0.7):  # twisted paper handles
        cx = 2 + w * sgn
        cv2.ellipse(bgr, (int(cx), int(top)), (int(w * 0.13), int(top * 0.9)), 0, 180, 360, (col * 0.8).tolist(), max(1, s // 35))
        cv2.ellipse(alpha, (int(cx), int(top)), (int(w * 0.13), int(top * 0.9)), 0, 180, 360, 1.0, max(1, s // 35))
    g = np.linspace(1.1, 0.8, bgr.shape[1], dtype=np.float32)[None, :, None]
    bgr *= g
    for fx in (_u(rng, 0.15, 0.3), _u(rng, 0.7, 0.85)):  # side gussets
        cv2.line(bgr, (int(2 + w * fx), int(top)), (int(2 + w * fx), s), (col * 0.75).tolist(), max(1, s // 60))
    cv2.line(bgr, (2, int(top + s * 0.04)), (w + 2, int(top + s * 0.04)), (col * 0.7).tolist(), max(1, s // 50))
    bgr += _smooth_noise(rng, bgr.shape[0], bgr.shape[1], max(3, s / 10), 2)[..., None] * 10
    if rng.random() < 0.5:  # printed shop logo
        c = _jitter_color(rng, rng.integers(20, 220, 3), 10)
        cv2.circle(bgr, (int(2 + w / 2), int(top + (s - top) * 0.45)), int(w * _u(rng, 0.12, 0.25)), c.tolist(), -1)
    return Sprite(bgr, alpha, False, footprint=0.12)


def _toy(rng, size):
    """Children's things: a toy car, stacking rings, a soft toy."""
    s = int(size)
    bgr, alpha = _sprite_canvas(s + 4, s + 4)
    col = _jitter_color(rng, rng.choice([(40, 40, 220), (220, 60, 30), (30, 200, 230), (60, 180, 60), (200, 60, 200)]), 20)
    kind = rng.integers(0, 3)
    if kind == 0:
        body = _blob_poly(rng, s / 2 + 2, s * 0.55, s * 0.45, s * 0.18, wobble=0.02, square=0.7)
        _draw_poly(bgr, alpha, body, col)
        cab = _blob_poly(rng, s * 0.45 + 2, s * 0.35, s * 0.2, s * 0.12, wobble=0.02, square=0.5)
        _draw_poly(bgr, alpha, cab, (col * 0.6 + 80).clip(0, 255))
        for wx in (0.22, 0.75):
            _draw_poly(bgr, alpha, _blob_poly(rng, s * wx + 2, s * 0.72, s * 0.09, s * 0.09, wobble=0.0),
                       np.float32([30, 30, 30]))
    elif kind == 1:
        for i in range(int(rng.integers(3, 6))):
            r = s * (0.4 - 0.06 * i)
            ring = _blob_poly(rng, s / 2 + 2, s * (0.85 - 0.14 * i), r, r * 0.35, wobble=0.0)
            _draw_poly(bgr, alpha, ring, _jitter_color(rng, rng.integers(20, 240, 3), 10))
    else:
        fur = _jitter_color(rng, rng.choice([(60, 100, 150), (200, 200, 210), (120, 140, 230)]), 20)
        for cx, cy, rx, ry in ((0.5, 0.62, 0.3, 0.3), (0.5, 0.28, 0.2, 0.18), (0.33, 0.12, 0.07, 0.07),
                               (0.67, 0.12, 0.07, 0.07)):
            _draw_poly(bgr, alpha, _blob_poly(rng, s * cx + 2, s * cy + 2, s * rx, s * ry, wobble=0.05), fur)
        bgr += _smooth_noise(rng, bgr.shape[0], bgr.shape[1], 4, 2)[..., None] * 10
    return Sprite(bgr, alpha, False, footprint=0.4)


def _board(rng, size):
    """Flat things on the ground: a board, a lid, a folded mat, a rug - a
    cardboard-coloured plank - rectangles without a box's faces."""
    s = int(size)
    w = int(s * _u(rng, 0.3, 1.0))
    bgr, alpha = _sprite_canvas(w + 4, s + 4)
    col = _jitter_color(rng, rng.choice([(60, 60, 60), (140, 90, 40), (150, 150, 150),
                                         (30, 30, 120), (40, 40, 40), (110, 160, 110)]), 20)
    ang = _u(rng, -0.15, 0.15) * s
    poly = np.array([[2 + ang, 2], [s + 2 + ang, 2], [s + 2, w + 2], [2, w + 2]])
    _draw_poly(bgr, alpha, poly, col)
    bgr += _smooth_noise(rng, bgr.shape[0], bgr.shape[1], max(4, s / 8), 2)[..., None] * _u(rng, 3, 12)
    if rng.random() < 0.5:
        cv2.polylines(bgr, [np.round(poly).astype(np.int32)], True, (col * 0.6).tolist(), max(1, s // 40))
    return Sprite(bgr, alpha, False, footprint=1.0)


DISTRACTORS = {"plant": _plant, "paper_bag": _paper_bag, "toy": _toy, "board": _board, "shoes": _shoes, "round": _round_thing, "bin": _bin,
               "leaves": _leaves, "cat": _cat, "person": _person}


def make_distractor(rng, size, kind=None):
    kind = kind or rng.choice(["plant", "plant", "shoes", "shoes", "round", "bin", "leaves", "cat", "person", "person",
                               "paper_bag", "paper_bag", "toy", "board", "board"])
    return DISTRACTORS[kind](rng, size * (2.2 if kind == "person" else 1.0))


# ---------------------------------------------------------------------------
# Composition

def paste(canvas, sprite, x, y, shadow=0.45, shadow_dir=(0.4, 0.15)):
    """Alpha-blends `sprite` with its top-left corner at (x, y) into float32 `canvas`.

    Draws a soft contact shadow first (strength `shadow`, 0 for none). Returns the
    tight box (x0, y0, x1, y1) of the sprite's visible pixels (alpha > 0.5) in
    canvas coordinates, or None when nothing of it lies inside the canvas.
    """
    H, W = canvas.shape[:2]
    sh, sw = sprite.alpha.shape
    x, y = int(round(x)), int(round(y))
    if shadow > 0:
        blur = max(1.0, 0.06 * max(sh, sw))
        dx, dy = int(shadow_dir[0] * sw * 0.25), int(shadow_dir[1] * sh * 0.25 + sh * 0.02)
        pad = int(3 * blur) + 1
        sm = np.zeros((sh + 2 * pad, sw + 2 * pad), np.float32)
        foot = int(sh * (1 - sprite.footprint))
        sm[pad + foot:pad + sh, pad:pad + sw] = sprite.alpha[foot:]
        sm[pad:pad + sh, pad:pad + sw] = np.maximum(sm[pad:pad + sh, pad:pad + sw], sprite.alpha * 0.35)
        sm = cv2.GaussianBlur(sm, (0, 0), blur)
        _blend(canvas, None, sm * shadow, x + dx - pad, y + dy - pad, darken=True)
    _blend(canvas, sprite.bgr, sprite.alpha, x, y)
    ys, xs = np.nonzero(sprite.alpha > 0.5)
    if len(xs) == 0:
        return None
    x0, x1 = max(0, x + xs.min()), min(W, x + xs.max() + 1)
    y0, y1 = max(0, y + ys.min()), min(H, y + ys.max() + 1)
    if x1 <= x0 or y1 <= y0:
        return None
    return (int(x0), int(y0), int(x1), int(y1))


def _blend(canvas, bgr, alpha, x, y, darken=False):
    H, W = canvas.shape[:2]
    sh, sw = alpha.shape
    cx0, cy0, cx1, cy1 = max(0, x), max(0, y), min(W, x + sw), min(H, y + sh)
    if cx1 <= cx0 or cy1 <= cy0:
        return
    a = alpha[cy0 - y:cy1 - y, cx0 - x:cx1 - x, None]
    region = canvas[cy0:cy1, cx0:cx1]
    if darken:
        region *= 1 - a
    else:
        region[:] = region * (1 - a) + bgr[cy0 - y:cy1 - y, cx0 - x:cx1 - x] * a


def _visible_fraction(box, full_w, full_h):
    """Share of a sprite's own box area that lies inside the canvas."""
    bx0, by0, bx1, by1 = box
    return ((bx1 - bx0) * (by1 - by0)) / max(1.0, full_w * full_h)


def apply_light(img, gain=1.0, gradient_dir=0.0, gradient_amp=0.0, tint=(1.0, 1.0, 1.0)):
    """Multiplies float32 `img` by a global gain, a linear gradient and a colour tint."""
    h, w = img.shape[:2]
    xx = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :]
    yy = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None]
    d = xx * math.cos(gradient_dir) + yy * math.sin(gradient_dir)
    return img * ((gain * (1 + gradient_amp * d))[..., None] * np.asarray(tint, np.float32))


def _cast_shadow(rng, img):
    """A large soft shadow from the house, a tree or a railing."""
    h, w = img.shape[:2]
    m = np.zeros((h, w), np.float32)
    kind = rng.random()
    if kind < 0.5:
        p = np.array([[rng.uniform(-w, w), -10], [rng.uniform(0, 2 * w), -10],
                      [rng.uniform(0, 2 * w), h + 10], [rng.uniform(-w, w), h + 10]])
        cv2.fillPoly(m, [p.astype(np.int32)], 1.0)
    elif kind < 0.8:
        for _ in range(rng.integers(3, 12)):
            cv2.circle(m, (int(rng.integers(0, w)), int(rng.integers(0, h))), int(rng.uniform(0.05, 0.2) * w), 1.0, -1)
    else:
        step = int(rng.uniform(0.06, 0.15) * w)
        for x in range(int(rng.integers(0, step)), w + h, step):
            cv2.line(m, (x, 0), (x - h // 2, h), 1.0, max(2, step // 3))
    m = cv2.GaussianBlur(m, (0, 0), max(1.0, rng.uniform(0.003, 0.03) * w))
    return img * (1 - m * rng.uniform(0.25, 0.6))[..., None]


def _hard_sun(rng, img):
    """Midday sun: bright, contrasty, clipped highlights and a sharp-edged shadow."""
    h, w = img.shape[:2]
    m = np.zeros((h, w), np.float32)
    p = np.array([[rng.uniform(-w, w), -10], [rng.uniform(0, 2 * w), -10],
                  [rng.uniform(0, 2 * w), h + 10], [rng.uniform(-w, w), h + 10]])
    cv2.fillPoly(m, [p.astype(np.int32)], 1.0)
    m = cv2.GaussianBlur(m, (0, 0), max(0.8, rng.uniform(0.001, 0.006) * w))
    img = img * (1 - m * rng.uniform(0.45, 0.75))[..., None]
    return (img - 100) * rng.uniform(1.15, 1.5) + 100 * rng.uniform(1.2, 1.7)


def _infrared_night(rng, img):
    """Night through the infrared lamp: grey, a bright centre fading to the
    corners, flat contrast, heavy noise and smear."""
    h, w = img.shape[:2]
    g = img.mean(2, keepdims=True)
    g = (g - g.mean()) * rng.uniform(0.5, 0.9) + rng.uniform(70, 150)
    xx = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :] - rng.uniform(-0.15, 0.15)
    yy = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None] - rng.uniform(-0.1, 0.2)
    spot = np.exp(-(xx ** 2 + yy ** 2) / (2 * rng.uniform(0.15, 0.4) ** 2))
    g = g * (rng.uniform(0.4, 0.7) + rng.uniform(0.4, 0.8) * spot)[..., None]
    g = cv2.GaussianBlur(g[..., 0], (0, 0), rng.uniform(0.6, 1.5))[..., None]
    g = g + _gauss(rng, h, w) * rng.uniform(4, 12)
    return np.repeat(g, 3, 2)


def finish(rng, img, jpeg=True):
    """Camera look: light, shadows, colour cast, noise, blur, compression. float32 -> uint8."""
    h, w = img.shape[:2]
    light = rng.random()
    if rng.random() < 0.5:
        img = _cast_shadow(rng, img)
    if light < 0.12:
        img = _hard_sun(rng, img)
    tint = rng.uniform(0.85, 1.15, 3)
    img = apply_light(img, rng.uniform(0.45, 1.3), rng.uniform(0, 2 * math.pi), rng.uniform(0, 0.7), tint)
    if rng.random() < 0.3:  # vignetting
        xx = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :]
        yy = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None]
        r2 = (xx ** 2 + yy ** 2) * 2
        img *= (1 - rng.uniform(0.1, 0.4) * r2)[..., None]
    if rng.random() < 0.3:  # contrast
        c = rng.uniform(0.7, 1.25)
        img = (img - 128) * c + 128
    if 0.12 <= light < 0.27:  # night / infrared look
        img = _infrared_night(rng, img)
    elif rng.random() < 0.05:  # dusk: grey but lit
        g = img.mean(2, keepdims=True) * rng.uniform(0.6, 1.0)
        img = np.repeat(g, 3, 2)
    return sensor_look(rng, img, jpeg)


def sensor_look(rng, img, jpeg=True, max_blur=1.6):
    """What the camera adds after the light: blur, sensor noise, compression.
    float32 -> uint8. Rendered frames bring their own light and get only this."""
    if rng.random() < 0.5:
        sig = rng.uniform(0.4, max_blur)
        img = cv2.GaussianBlur(img, (0, 0), sig)
    img = img + _gauss(rng, *img.shape[:2]) * rng.uniform(0, 6)
    img = img + _gauss(rng, *img.shape[:2], 3) * rng.uniform(0, 4)
    out = np.clip(img, 0, 255).astype(np.uint8)
    if jpeg:
        r = rng.random()
        if r < 0.25:
            out = h264_roundtrip(out, float(rng.choice([1.0, rng.uniform(0.45, 0.9)])))
        elif r < 0.75:
            out = jpeg_roundtrip(out, int(rng.integers(25, 95)))
    return out


def h264_roundtrip(img, shrink=1.0):
    """An H.264 intra frame, as a camera stream delivers it: blocks, smeared
    detail, colour bleeding. OpenCV's writer has no quality setting, so a lower
    bit rate is imitated by coding the frame shrunk (`shrink` < 1) and scaling
    it back, which makes the blocks larger and the detail coarser."""
    h, w = img.shape[:2]
    sw, sh = max(16, int(w * shrink) // 2 * 2), max(16, int(h * shrink) // 2 * 2)
    src = cv2.resize(img, (sw, sh), interpolation=cv2.INTER_AREA) if (sw, sh) != (w, h) else img
    fd, path = tempfile.mkstemp(suffix=".mp4", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.close(fd)
    try:
        writer = cv2.VideoWriter(path, cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"avc1"), 10, (sw, sh))
        if not writer.isOpened():
            return jpeg_roundtrip(img, 30)
        writer.write(np.ascontiguousarray(src))
        writer.release()
        ok, out = cv2.VideoCapture(path).read()
    finally:
        os.unlink(path)
    if not ok:
        return jpeg_roundtrip(img, 30)
    return cv2.resize(out, (w, h), interpolation=cv2.INTER_LINEAR) if (sw, sh) != (w, h) else out


def camera_geometry(rng, h, w):
    """Remap tables for a wide-angle lens (barrel distortion) and a camera
    rolled a few degrees, zoomed just enough that no border shows."""
    k1 = rng.uniform(-0.05, 0.35)
    ang = math.radians(rng.uniform(-9, 9))
    f = max(h, w) / 2.0
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)

    def src(u, v):
        ur = math.cos(ang) * u - math.sin(ang) * v
        vr = math.sin(ang) * u + math.cos(ang) * v
        k = 1 + k1 * (ur * ur + vr * vr)
        return ur * k, vr * k
    bu = np.array([-w / 2, 0, w / 2, w / 2, w / 2, 0, -w / 2, -w / 2], np.float32) / f
    bv = np.array([-h / 2, -h / 2, -h / 2, 0, h / 2, h / 2, h / 2, 0], np.float32) / f
    su, sv = src(bu, bv)
    z = max(1.0, float(np.max(np.abs(su)) * f / (w / 2)), float(np.max(np.abs(sv)) * f / (h / 2)))
    mu, mv = src((xx - w / 2) / f, (yy - h / 2) / f)
    return (mu / z * f + w / 2).astype(np.float32), (mv / z * f + h / 2).astype(np.float32), z


def camera_frame(rng, img, noise=2.5, jpeg_quality=80):
    """A steady camera look for consecutive video frames: sensor noise and compression
    only, so that nothing but the scene itself changes from frame to frame."""
    img = img + _gauss(rng, *img.shape[:2], 3) * noise
    return jpeg_roundtrip(np.clip(img, 0, 255).astype(np.uint8), jpeg_quality)


def jpeg_roundtrip(img, quality):
    _, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, int(quality)])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def _overlap_ok(box, boxes, limit):
    for b in boxes:
        ix = max(0, min(box[2], b[2]) - max(box[0], b[0]))
        iy = max(0, min(box[3], b[3]) - max(box[1], b[1]))
        inter = ix * iy
        small = min((box[2] - box[0]) * (box[3] - box[1]), (b[2] - b[0]) * (b[3] - b[1]))
        if inter > limit * max(1, small):
            return False
    return True


def random_scene(rng, width, height, px_scale=1.0, max_parcels=4, min_size=24, max_size=240, count=None,
                 geometry=0.4, ground=None):
    """A labelled doorstep scene.

    Returns (uint8 BGR image, float32 N x 4 array of parcel boxes x0, y0, x1, y1).
    Parcel sizes are drawn log-uniformly between `min_size` and `max_size`
    network-input pixels (times `px_scale`), with extra weight on the small end.
    `count` asks for that many parcels instead of a random 0 to `max_parcels`
    (some may not fit). A parcel cut by the frame edge is labelled with its
    visible part when at least 40% of it is inside. Things in front of a parcel
    (a plant, a bin, a person) leave it labelled with its whole box while at
    most half of it is hidden; a parcel hidden more than that is not labelled.
    With probability `geometry` the frame goes through a wide-angle lens and a
    slightly rolled camera, boxes following. `ground` names the ground's kind
    (one of `GROUNDS`, or "photo"); by default a random drawn one.
    """
    s = px_scale
    img = make_background(rng, width, height, s, ground)
    light_dir = (rng.uniform(-0.8, 0.8), rng.uniform(0.0, 0.4))
    taken = []  # boxes of everything placed, to limit overlaps
    # distractors behind the parcels
    n_dis = int(rng.choice([0, 1, 1, 2, 2, 3, 4, 5]))
    for _ in range(n_dis):
        spr = make_distractor(rng, float(np.exp(rng.uniform(np.log(20), np.log(220)))) * s)
        sh, sw = spr.alpha.shape
        x = rng.uniform(-sw * 0.3, width - sw * 0.7)
        y = rng.uniform(-sh * 0.3, height - sh * 0.7)
        b = paste(img, spr, x, y, shadow=rng.uniform(0.2, 0.5), shadow_dir=light_dir)
        if b is not None and spr.alpha.shape[0] < 0.9 * height:
            taken.append(b)
    boxes, masks = [], []
    if count is None:
        n_par, max_tries = int(rng.choice(np.arange(max_parcels + 1), p=_parcel_count_p(max_parcels))), 20
    else:
        n_par, max_tries = count, 4 * count + 12
    tries = 0
    while len(boxes) < n_par and tries < max_tries:
        tries += 1
        lo = min_size if rng.random() < 0.75 else min(min_size, 24.0)
        hi = max_size if rng.random() < 0.75 else max(lo * 1.5, 48.0)
        size = float(np.exp(rng.uniform(np.log(lo), np.log(hi)))) * s
        spr = make_parcel(rng, size)
        sh, sw = spr.alpha.shape
        x = rng.uniform(-sw * 0.25, width - sw * 0.75)
        y = rng.uniform(-sh * 0.25, height - sh * 0.75)
        ys, xs = np.nonzero(spr.alpha > 0.5)
        full = (x + xs.min(), y + ys.min(), x + xs.max() + 1, y + ys.max() + 1)
        if not _overlap_ok(full, boxes, 0.25) or not _overlap_ok(full, taken, 0.5):
            continue
        b = paste(img, spr, x, y, shadow=rng.uniform(0.25, 0.6), shadow_dir=light_dir)
        if b is None:
            continue
        if _visible_fraction(b, full[2] - full[0], full[3] - full[1]) < 0.4:
            continue  # hardly visible: it stays as an unlabelled sliver; rare
        boxes.append(b)
        masks.append(_sprite_mask(img.shape, spr, x, y))
    front = np.zeros(img.shape[:2], bool)
    # things standing in front of a parcel, hiding part of it
    if boxes and rng.random() < 0.35:
        for _ in range(int(rng.integers(1, 3))):
            bx0, by0, bx1, by1 = boxes[int(rng.integers(len(boxes)))]
            bw, bh = bx1 - bx0, by1 - by0
            kind = rng.choice(["plant", "bin", "shoes", "round", "person", "paper_bag", "board"])
            size = max(bw, bh) * rng.uniform(0.5, 1.3) / s
            spr = make_distractor(rng, size * s, kind)
            sh, sw = spr.alpha.shape
            x = rng.uniform(bx0 - sw * 0.8, bx1 - sw * 0.2)
            y = rng.uniform(by0 - sh * 0.5, by1 - sh * 0.3)
            if paste(img, spr, x, y, shadow=rng.uniform(0.1, 0.4), shadow_dir=light_dir) is not None:
                front |= _sprite_mask(img.shape, spr, x, y)
    # occasionally someone passes in front
    if rng.random() < 0.15:
        spr = make_person(rng, rng.uniform(150, 400) * s)
        sh, sw = spr.alpha.shape
        x = rng.uniform(-sw * 0.3, width - sw * 0.7)
        y = rng.uniform(-sh * 0.5, height - sh * 0.5)
        if paste(img, spr, x, y, shadow=0.3, shadow_dir=light_dir) is not None:
            front |= _sprite_mask(img.shape, spr, x, y)
    keep = [i for i, m in enumerate(masks) if (m & front).sum() <= 0.5 * max(1, m.sum())]
    boxes = [boxes[i] for i in keep]
    masks = [masks[i] for i in keep]
    if boxes and rng.random() < geometry:
        mx, my, z = camera_geometry(rng, height, width)
        img = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
        moved = []
        for b, m in zip(boxes, masks):
            w2 = cv2.remap(m.astype(np.uint8), mx, my, cv2.INTER_NEAREST, borderValue=0)
            ys, xs = np.nonzero(w2)
            # Pushed out of the frame by the zoom: labelled only when mostly inside.
            if len(xs) < 0.4 * m.sum() * z * z or len(xs) < 9:
                continue
            moved.append((int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1))
        boxes = moved
    elif rng.random() < geometry:
        mx, my, _ = camera_geometry(rng, height, width)
        img = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    out = finish(rng, img)
    return out, np.asarray(boxes, np.float32).reshape(-1, 4)


def _sprite_mask(shape, spr, x, y):
    """Where the sprite pasted at (x, y) covers the canvas (alpha > 0.5)."""
    H, W = shape[:2]
    m = np.zeros((H, W), bool)
    sh, sw = spr.alpha.shape
    x, y = int(round(x)), int(round(y))
    cx0, cy0, cx1, cy1 = max(0, x), max(0, y), min(W, x + sw), min(H, y + sh)
    if cx1 > cx0 and cy1 > cy0:
        m[cy0:cy1, cx0:cx1] = spr.alpha[cy0 - y:cy1 - y, cx0 - x:cx1 - x] > 0.5
    return m


def _parcel_count_p(n):
    p = np.array([0.12, 0.33, 0.25, 0.15, 0.1, 0.05][:n + 1], np.float64)
    return p / p.sum()
