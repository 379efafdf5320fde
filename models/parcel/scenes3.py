"""Doorstep scenes as a camera mounted above a front door sees them.

``random_scene(rng, width, height, px_scale)`` draws one frame of a porch, its
steps and the path in front of a house door, with floors, mats, clutter and
lighting, none of which is a parcel, and returns it with an empty box array.

How a frame is drawn
--------------------
* Camera: 1.8-3.2 m up on the house wall, pitched from nearly straight down to
  shallow enough to see the street, with a little roll and yaw and a wide-angle
  lens with barrel distortion.  Every output pixel is turned into a world ray.
* World: a few planes -- the porch and the lower ground levels (steps), the
  house wall with its door, an optional side wall, and a backdrop across the
  street, with sky above.  Rays are cast against them per pixel.
* Floors are procedural functions of world metres (planks, bonds, tiles, Voronoi
  stones, grass ...) rendered on top-down canvases.  Canvases of halving density
  cover the ground from near to far and each pixel blends the two whose texel
  size matches its footprint, so floors are crisp near the camera and do not
  alias far away.  Noise and per-tile randomness come from hashes of world
  lattice cells, so all canvases agree on the pattern.
* Light (sun with cast shadows, sky, porch lamp, IR illuminator) is applied on
  the canvases in world space; shadows are caster polygons projected along the
  sun direction onto the ground.
* Clutter is built from small polygon meshes and leaf sprites, projected through
  the same lens and painted back to front after exposure (OpenCV anti-aliases
  only 8-bit drawing).
* The frame then goes through vignetting, blur, sensor noise, a tone curve,
  white balance and a JPEG or block-codec round trip.

``px_scale`` is how many image pixels one network pixel covers.  The camera frame
is 640 network pixels wide (a smaller image is a crop of it), so object sizes,
texture density, blur and noise grain all follow px_scale.

The keyword ``look=`` forces one of LOOKS.

``random_parcel_scene`` draws the same frames with parcels in them -- boxes,
mailers and poly bags on the floor, mats and steps, against the door, stacked,
leaning or tucked behind clutter -- and returns their ground-truth boxes.

As a script it writes PNG files (with --parcels also boxes, as .txt files and
outlined copies):
    python3 scenes3.py --out DIR --count N --width W --height H --px-scale S --seed K [--parcels]
"""

import argparse
import math
import os

import cv2
import numpy as np

LOOKS = ("noon", "overcast", "evening", "dusk", "lamp_night", "ir_night")
_LOOK_WEIGHTS = (0.24, 0.22, 0.15, 0.11, 0.12, 0.16)

_F32 = np.float32
_clip = np.core.umath.clip   # the ufunc itself: np.clip's wrapper costs more than small clips do
_FRAME_W = 640.0      # network pixels across a whole camera frame
_DMAX = 170.0         # texels per metre of the sharpest ground canvas
_DMIN = 2.5           # coarsest ground canvas
_BAND_TEXELS = 2_500_000  # a ground canvas larger than this is made coarser


# ---------------------------------------------------------------------------
# small utilities
# ---------------------------------------------------------------------------

def _rgb(r, g, b):
    """Colour given as 0-255 RGB, returned as float BGR in [0, 1]."""
    return np.array([b, g, r], _F32) / _F32(255.0)


def _pick(rng, items, p=None):
    if p is None:
        return items[int(rng.integers(len(items)))]
    p = np.asarray(p, float)
    return items[int(rng.choice(len(items), p=p / p.sum()))]


def _vary(rng, col, bright=0.08, hue=0.03):
    """A colour with random brightness and a slight per-channel shift."""
    k = 1.0 + rng.normal(0.0, bright)
    c = np.asarray(col, _F32) * _F32(k) * (1.0 + rng.normal(0.0, hue, 3)).astype(_F32)
    return _clip(c, 0.0, 1.0).astype(_F32)


def _smoothstep(a, b, x):
    t = _clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


_H1, _H2 = np.uint32(0x27D4EB2D), np.uint32(0x165667B1)
_H3, _H4 = np.uint32(0x2C1B3C6D), np.uint32(0x297A2D39)


def _hash01(i, j, salt):
    """Pseudo-random value in [0, 1) for integer lattice cells (i, j).

    Cells keep their value whichever canvas asks, which keeps near and far
    renderings of a floor in agreement.  32-bit wrapping arithmetic.
    """
    i = np.atleast_1d(np.asarray(i)).astype(np.int64).astype(np.uint32)
    j = np.atleast_1d(np.asarray(j)).astype(np.int64).astype(np.uint32)
    h = i * _H1 + j * _H2 + np.uint32(int(salt) & 0xFFFFFFFF)
    h ^= h >> np.uint32(15)
    h *= _H3
    h ^= h >> np.uint32(12)
    h *= _H4
    h ^= h >> np.uint32(15)
    return (h >> np.uint32(8)).astype(_F32) * _F32(1.0 / 16777216.0)


def _stripes(x, period, width, px, phase=0.0):
    """Fraction of each texel [x-px/2, x+px/2] covered by the stripes
    [k*period + phase, k*period + phase + width).  Box filtering keeps thin
    joints from flickering or vanishing when they get smaller than a texel."""
    half = 0.5 * px

    def integral(t):
        q = (t - phase) / period
        k = np.floor(q)
        return k * width + np.minimum((q - k) * period, width)

    return ((integral(x + half) - integral(x - half)) / px).astype(_F32)


def _joint(e, jw, px):
    """Coverage of a joint of width jw given the distance e to the cell border."""
    return _clip(0.5 + (0.5 * jw - e) / px, 0.0, 1.0).astype(_F32)


def _detail(size, d):
    """Weight of a feature `size` metres across on a canvas of d texels/m:
    0 when it is a texel or less (it would only alias), 1 from three texels."""
    return min(1.0, max(0.0, size * d / 2.0 - 0.5))


def _mix_col(base, col, t):
    """Blend image `base` (h,w,3) toward colour or image `col` by weight t (h,w)."""
    return base + (np.asarray(col, _F32) - base) * t[..., None]


def _lum(img):
    return img[..., 0] * _F32(0.11) + img[..., 1] * _F32(0.59) + img[..., 2] * _F32(0.30)


def _rot2(x, y, ang):
    c, s = math.cos(ang), math.sin(ang)
    return x * _F32(c) + y * _F32(s), y * _F32(c) - x * _F32(s)


def _polyline_px(cv, pts):
    return np.round(cv.tex(pts) * 16).astype(np.int32)


# ---------------------------------------------------------------------------
# canvases and noise
# ---------------------------------------------------------------------------

class _Canvas:
    """A raster over a world rectangle.  Texel (col, row) is centred at
    (x0 + (col + .5)/d, y0 + (row + .5)/d); d is texels per metre."""

    def __init__(self, x0, y0, w, h, d):
        self.x0, self.y0, self.d = float(x0), float(y0), float(d)
        self.w, self.h = max(1, int(w)), max(1, int(h))
        self.px = 1.0 / self.d
        self.U = (self.x0 + (np.arange(self.w) + 0.5) / self.d).astype(_F32)[None, :]
        self.V = (self.y0 + (np.arange(self.h) + 0.5) / self.d).astype(_F32)[:, None]

    @staticmethod
    def covering(xa, xb, ya, yb, d, margin=4):
        x0 = (math.floor(xa * d) - margin) / d
        y0 = (math.floor(ya * d) - margin) / d
        w = int(math.ceil((xb - x0) * d)) + margin
        h = int(math.ceil((yb - y0) * d)) + margin
        return _Canvas(x0, y0, w, h, d)

    def sub(self, r0, r1, c0, c1):
        return _Canvas(self.x0 + c0 / self.d, self.y0 + r0 / self.d,
                       c1 - c0, r1 - r0, self.d)

    def bounds(self):
        return self.x0, self.x0 + self.w / self.d, self.y0, self.y0 + self.h / self.d

    def overlaps(self, xa, xb, ya, yb):
        x0, x1, y0, y1 = self.bounds()
        return xa < x1 and xb > x0 and ya < y1 and yb > y0

    def tex(self, xy):
        """World points (N,2) -> texel coordinates in OpenCV's pixel convention."""
        return (np.asarray(xy, np.float64) - (self.x0, self.y0)) * self.d - 0.5

    def full(self):
        return (np.broadcast_to(self.U, (self.h, self.w)),
                np.broadcast_to(self.V, (self.h, self.w)))


class _Noise:
    """Value noise over world metres: hashed lattice values, cubic interpolated.

    A lattice value depends only on its cell and key, so every canvas sees the
    same field at the same place.
    """

    def __init__(self, seed):
        self.seed = int(seed) & 0x3FFFFFFF

    def _salt(self, key):
        return (self.seed * 7919 + int(key) * 104729 + 12345) & 0x7FFFFFFF

    def field(self, cv, cell, key, aniso=1.0, angle=0.0):
        """Noise in about [-1, 1] with features `cell` metres across, stretched
        `aniso` times along direction `angle`.  Features below a texel are
        averaged away (their amplitude drops)."""
        ca = max(cell * aniso, cv.px)
        cb = max(cell, cv.px)
        amp = math.sqrt(min(1.0, cell * aniso * cv.d) * min(1.0, cell * cv.d))
        c, s = math.cos(angle), math.sin(angle)
        ox, oy = cv.x0 + 0.5 * cv.px, cv.y0 + 0.5 * cv.px
        A = np.array([[c / (cv.d * ca), s / (cv.d * ca)],
                      [-s / (cv.d * cb), c / (cv.d * cb)]])
        o = np.array([(c * ox + s * oy) / ca, (-s * ox + c * oy) / cb])
        corners = np.array([[0, 0], [cv.w, 0], [0, cv.h], [cv.w, cv.h]], float)
        lat = corners @ A.T + o
        i0, j0 = int(math.floor(lat[:, 0].min())) - 2, int(math.floor(lat[:, 1].min())) - 2
        i1, j1 = int(math.ceil(lat[:, 0].max())) + 3, int(math.ceil(lat[:, 1].max())) + 3
        vals = _hash01(np.arange(i0, i1)[None, :], np.arange(j0, j1)[:, None],
                       self._salt(key)) * _F32(2.0) - _F32(1.0)
        M = np.array([[A[0, 0], A[0, 1], o[0] - i0], [A[1, 0], A[1, 1], o[1] - j0]])
        # Cubic interpolation only matters when cells span several texels.
        interp = cv2.INTER_CUBIC if min(ca, cb) * cv.d > 3.0 else cv2.INTER_LINEAR
        out = cv2.warpAffine(vals, M, (cv.w, cv.h), flags=interp | cv2.WARP_INVERSE_MAP,
                             borderMode=cv2.BORDER_REFLECT)
        return out * _F32(amp * 1.5)

    def fbm(self, cv, cell, octaves, key, gain=0.5, **kw):
        tot, amp, norm = None, 1.0, 0.0
        for o in range(octaves):
            if cell * cv.d < 0.5 and tot is not None:
                break
            f = self.field(cv, cell, key * 31 + o, **kw) * _F32(amp)
            tot = f if tot is None else tot + f
            norm += amp
            cell *= 0.5
            amp *= gain
        return tot / _F32(norm)

    def at(self, x, y, cell, key):
        """The field value at one world point."""
        cv = _Canvas(x - 0.005, y - 0.005, 1, 1, 100.0)
        return float(self.field(cv, cell, key)[0, 0])


# ---------------------------------------------------------------------------
# camera
# ---------------------------------------------------------------------------

class _Camera:
    """Wide-angle camera on the house wall (which is the plane y = 0; the ground
    is z = 0 at the porch and y grows away from the house).

    Lens model: a pixel's distorted normalised radius r_d maps to the pinhole
    radius r_u = r_d (1 + k1 r_d^2 + k2 r_d^4), which is barrel distortion for
    positive k1, k2.  The output image is a window (crop) of a frame that is
    at least 640 network pixels wide.
    """

    def __init__(self, rng, width, height, px_scale):
        ps = float(px_scale)
        self.W, self.H, self.ps = int(width), int(height), ps
        win_w, win_h = width / ps, height / ps
        fw = max(_FRAME_W, win_w, win_h * 16.0 / 9.0)
        fh = fw * 9.0 / 16.0
        ox = rng.uniform(0.0, fw - win_w) if fw > win_w else 0.0
        oy = rng.uniform(0.0, fh - win_h) if fh > win_h else 0.0
        half_width = rng.uniform(0.85, 1.25)        # in distorted normalised units
        self.f = fw / 2.0 / half_width * ps
        self.f_net = self.f / ps
        self.cx, self.cy = (fw / 2.0 - ox) * ps, (fh / 2.0 - oy) * ps
        self.rmax = math.hypot(fw, fh) / 2.0 * ps
        self.k1 = rng.uniform(0.02, 0.42)
        self.k2 = rng.uniform(0.0, 0.04)
        h = rng.uniform(1.8, 3.2)
        u = rng.random()
        if u < 0.25:
            pitch = rng.uniform(24.0, 42.0)          # shallow: street in view
        elif u < 0.75:
            pitch = rng.uniform(42.0, 68.0)
        else:
            pitch = rng.uniform(68.0, 85.0)          # nearly straight down
        roll = float(_clip(rng.normal(0.0, 2.2), -6.0, 6.0))
        if rng.random() < 0.45:                      # beside the door, turned a bit to it
            x = float(_pick(rng, (-1.0, 1.0)) * rng.uniform(0.55, 1.4))
            yaw = -math.copysign(rng.uniform(-5.0, 25.0), x)
        else:
            x = float(rng.normal(0.0, 0.08))
            yaw = float(rng.normal(0.0, 5.0))
        self.pitch, self.roll, self.yaw = pitch, roll, yaw
        self.C = np.array([x, rng.uniform(0.08, 0.4), h])
        p, y_, r = math.radians(pitch), math.radians(yaw), math.radians(roll)
        fwd = np.array([math.sin(y_) * math.cos(p), math.cos(y_) * math.cos(p), -math.sin(p)])
        right = np.array([math.cos(y_), -math.sin(y_), 0.0])
        down = np.cross(fwd, right)
        self.right = right * math.cos(r) + down * math.sin(r)
        self.down = -right * math.sin(r) + down * math.cos(r)
        self.fwd = fwd
        self.R = np.stack([self.right, self.down, self.fwd])   # world -> camera

    def pixel_rays(self):
        """World directions (not unit length) through every pixel centre, and
        the lens's radial magnification there (for texel footprints)."""
        u = ((np.arange(self.W) + 0.5 - self.cx) / self.f).astype(_F32)[None, :]
        v = ((np.arange(self.H) + 0.5 - self.cy) / self.f).astype(_F32)[:, None]
        r2 = u * u + v * v
        k1, k2 = _F32(self.k1), _F32(self.k2)
        s = 1.0 + r2 * (k1 + k2 * r2)
        mu, mv = u * s, v * s
        mag = 1.0 + r2 * (3.0 * k1 + 5.0 * k2 * r2)
        R = self.R.astype(_F32)
        dirs = [R[0, i] * mu + R[1, i] * mv + R[2, i] for i in range(3)]
        return dirs, mag

    def project(self, P):
        """World points (N,3) -> pixel coordinates (N,2) and camera depth (N,)."""
        Q = (np.asarray(P, np.float64) - self.C) @ self.R.T
        z = Q[:, 2]
        zs = np.where(z > 1e-3, z, 1e-3)
        mu, mv = Q[:, 0] / zs, Q[:, 1] / zs
        ru = np.hypot(mu, mv)
        r = ru.copy()
        for _ in range(12):      # Newton from above converges for this convex lens curve
            r2 = r * r
            g = r * (1.0 + r2 * (self.k1 + self.k2 * r2)) - ru
            r -= g / (1.0 + r2 * (3.0 * self.k1 + 5.0 * self.k2 * r2))
        k = np.where(ru > 1e-9, r / np.maximum(ru, 1e-9), 1.0)
        return np.stack([self.cx + self.f * mu * k, self.cy + self.f * mv * k], 1), z


# ---------------------------------------------------------------------------
# looks: light and camera rendering
# ---------------------------------------------------------------------------

class _Look:
    """Light sources and camera processing for one frame.

    Irradiance units are arbitrary (auto exposure rescales them); what matters
    is the ratio between sun, sky, lamp and the IR illuminator.
    """

    def __init__(self, rng, name, cam):
        if name is None:
            name = _pick(rng, LOOKS, _LOOK_WEIGHTS)
        self.name = name
        self.mono = name == "ir_night"
        self.sun = None          # colour * intensity (BGR)
        self.sun_dir = None      # unit vector toward the sun
        self.lamp = None         # (position, colour * power)
        self.ir = 0.0
        self.dapple = False
        self.penumbra = 0.02
        self.street_lights = False
        az = rng.uniform(0.0, 2.0 * math.pi)
        if name == "noon":
            self._sun(rng.uniform(42.0, 75.0), az, _rgb(255, 248, 235) * rng.uniform(1.7, 2.5))
            self.amb = _rgb(215, 228, 255) * _F32(rng.uniform(0.45, 0.7))
            self.penumbra = rng.uniform(0.008, 0.03)
            self.dapple = rng.random() < 0.3
            self.sky = (_rgb(120, 165, 225), _rgb(205, 222, 240))
        elif name == "overcast":
            self.amb = _rgb(238, 242, 250) * _F32(rng.uniform(0.9, 1.2))
            self.sky = (_rgb(200, 204, 210), _rgb(228, 230, 232))
        elif name == "evening":
            el = rng.uniform(6.0, 20.0)
            warm = _rgb(255, 190, 120) if rng.random() < 0.7 else _rgb(255, 225, 190)
            self._sun(el, az, warm * rng.uniform(1.3, 2.2))
            self.amb = _rgb(150, 165, 215) * _F32(rng.uniform(0.3, 0.5))
            self.penumbra = rng.uniform(0.02, 0.07)
            self.dapple = rng.random() < 0.25
            self.sky = (_rgb(110, 140, 200), _rgb(250, 200, 150))
        elif name == "dusk":
            self.amb = _rgb(150, 160, 205) * _F32(rng.uniform(0.2, 0.4))
            self.sky = (_rgb(60, 75, 120), _rgb(190, 150, 140))
            self.street_lights = rng.random() < 0.5
            if rng.random() < 0.45:
                self._lamp(rng, cam, 0.4)
        elif name == "lamp_night":
            self.amb = _rgb(90, 110, 170) * _F32(rng.uniform(0.01, 0.04))
            self.sky = (_rgb(8, 10, 20), _rgb(40, 38, 45))
            self.street_lights = True
            self._lamp(rng, cam, 1.0)
        else:  # ir_night
            self.amb = np.full(3, rng.uniform(0.003, 0.012), _F32)
            self.sky = (np.full(3, 0.01, _F32), np.full(3, 0.03, _F32))
            self.ir = rng.uniform(6.0, 12.0)
            self.ir_beam = math.radians(rng.uniform(28.0, 50.0))
        self.sky_level = {"noon": 1.5, "overcast": 1.35, "evening": 1.1, "dusk": 0.55,
                          "lamp_night": 0.06, "ir_night": 0.02}[name]
        night = name in ("lamp_night", "ir_night")
        self._camera_side(rng, name, night)

    def _sun(self, el_deg, az, col):
        el = math.radians(el_deg)
        self.sun_dir = np.array([math.cos(el) * math.sin(az), math.cos(el) * math.cos(az),
                                 math.sin(el)])
        self.sun = np.asarray(col, _F32)

    def _lamp(self, rng, cam, power):
        side = _pick(rng, (-1.0, 1.0))
        pos = np.array([side * rng.uniform(0.55, 0.9) + rng.normal(0, 0.1), 0.12,
                        rng.uniform(1.7, 2.3)])
        warm = _pick(rng, (_rgb(255, 200, 130), _rgb(255, 215, 160), _rgb(255, 235, 200)))
        self.lamp = (pos, warm * _F32(power * rng.uniform(1.5, 3.0)))

    def _camera_side(self, rng, name, night):
        self.gamma = rng.uniform(0.85, 1.1)
        self.ev_bias = float(_clip(rng.normal(0.0, 0.35), -1.0, 1.0))
        if rng.random() < 0.08:
            self.ev_bias += _pick(rng, (-1.0, 1.0)) * rng.uniform(0.6, 1.2)   # bad metering
        self.max_gain = rng.uniform(4.0, 9.0) if night else 40.0
        wb = 1.0 + rng.normal(0.0, 0.05, 3)
        if name == "lamp_night":                   # AWB only half follows the lamp
            wb *= np.array([1.12, 1.0, 0.9])
        elif name == "evening":
            wb *= np.array([1.05, 1.0, 0.95])
        self.wb = (wb / wb[1]).astype(_F32)
        self.saturation = rng.uniform(0.75, 1.15)
        if self.mono:
            self.read_noise, self.shot_noise = rng.uniform(0.02, 0.05), rng.uniform(0.05, 0.1)
            self.vignette = rng.uniform(0.35, 0.7)
        elif night or name == "dusk":
            self.read_noise, self.shot_noise = rng.uniform(0.012, 0.04), rng.uniform(0.03, 0.07)
            self.vignette = rng.uniform(0.15, 0.45)
        else:
            self.read_noise, self.shot_noise = rng.uniform(0.002, 0.01), rng.uniform(0.008, 0.025)
            self.vignette = rng.uniform(0.05, 0.35)
        self.blur = rng.uniform(0.3, 0.8) if rng.random() > 0.15 else rng.uniform(0.9, 1.6)
        if night:
            self.blur += 0.2
        self.motion = rng.uniform(2.0, 6.0) if rng.random() < (0.3 if night else 0.1) else 0.0
        self.motion_angle = rng.uniform(0.0, 180.0)
        self.sharpen = rng.uniform(0.2, 0.8) if rng.random() < 0.4 else 0.0
        self.jpeg_q = int(rng.integers(15, 50) if night else rng.integers(20, 88))
        self.codec_blocks = rng.random() < 0.2
        self.low_res_codec = rng.random() < 0.5

    # --- world-space irradiance ------------------------------------------------

    def point_light(self, P, N, cam_C, cam_fwd):
        """Lamp and IR irradiance (grey scale factors times colour) at points P
        with unit normals N, both (n,3).  Returns (n,3)."""
        E = np.zeros((len(P), 3), _F32)
        if self.lamp is not None:
            lp, col = self.lamp
            d = lp - P
            r2 = np.maximum(np.sum(d * d, 1), 0.04)
            cosn = np.maximum(np.sum(d * N, 1) / np.sqrt(r2), 0.0)
            down = _clip((lp[2] - P[:, 2]) / np.sqrt(r2), 0.0, 1.0)
            E += (cosn * np.sqrt(down) / r2)[:, None] * col
        if self.ir > 0:
            E += self.ir_irradiance(P, N, cam_C, cam_fwd)[:, None]
        return E

    def ir_irradiance(self, P, N, cam_C, cam_fwd):
        d = cam_C - P
        r2 = np.maximum(np.sum(d * d, 1), 0.04)
        r = np.sqrt(r2)
        cosn = np.maximum(np.sum(d * N, 1) / r, 0.0)
        off = np.arccos(_clip(-(d @ cam_fwd) / r, -1.0, 1.0))
        beam = np.exp(-(off / self.ir_beam) ** 2)
        return (self.ir * beam * cosn / r2).astype(_F32)


# ---------------------------------------------------------------------------
# world layout
# ---------------------------------------------------------------------------

(Z_PORCH, Z_STEP, Z_PATH, Z_LEFT, Z_RIGHT, Z_WALK, Z_VERGE, Z_KERB, Z_ROAD,
 Z_FAR) = range(10)


class _Layout:
    """Where the porch, steps, path, garden, street and walls are (metres).

    The porch is the level z = 0 over x in [px0, px1], y in [0, yp].  With n
    risers of height s the treads k = 1..n-1 sit at z = -k s, and the open
    ground at z = -n s.  The camera is above the porch, so every riser faces
    away from it and the first level a ray reaches inside that level's
    rectangle is the one it sees.
    """

    def __init__(self, rng, cam):
        cx = float(cam.C[0])
        dw = rng.uniform(0.82, 1.0) * (1.7 if rng.random() < 0.1 else 1.0)
        dc = float(rng.normal(0.0, 0.05))
        self.door = (dc - dw / 2, dc + dw / 2, rng.uniform(2.0, 2.12))
        deck = rng.random() < 0.25
        self.yp = rng.uniform(2.0, 4.5) if deck else rng.uniform(0.9, 3.2)
        self.px0 = min(cx, self.door[0]) - rng.uniform(0.5, 3.2)
        self.px1 = max(cx, self.door[1]) + rng.uniform(0.5, 3.2)
        self.n = int(_pick(rng, (0, 1, 2, 3), (0.33, 0.35, 0.22, 0.10)))
        self.s = rng.uniform(0.1, 0.19)
        self.t = rng.uniform(0.27, 0.4)
        if rng.random() < 0.3:
            self.sx0, self.sx1 = self.px0, self.px1
        else:
            c = dc + rng.normal(0.0, 0.3)
            hw = rng.uniform(0.5, 1.3)
            self.sx0, self.sx1 = max(self.px0, c - hw), min(self.px1, c + hw)
        self.front = self.yp + max(self.n - 1, 0) * self.t
        self.z_low = -self.n * self.s
        self.levels = [(0.0, (self.px0, self.px1, 0.0, self.yp))] if self.n else []
        for k in range(1, self.n):
            y0 = self.yp + (k - 1) * self.t
            self.levels.append((-k * self.s, (self.sx0, self.sx1, y0, y0 + self.t)))
        self.levels.append((self.z_low, None))
        self._sample_grounds(rng, deck)
        self._sample_walls(rng, cam)

    def _sample_grounds(self, rng, deck):
        mid = 0.5 * (self.sx0 + self.sx1)
        wide = rng.random() < 0.18                 # a driveway rather than a path
        hw = rng.uniform(1.5, 2.8) if wide else rng.uniform(0.45, 1.1)
        off = rng.normal(0.0, 0.6) if wide else rng.normal(0.0, 0.15)
        self.ax0, self.ax1 = mid + off - hw, mid + off + hw
        self.street = rng.random() < 0.75
        self.ysw = self.front + rng.uniform(2.5, 11.0)
        if self.street:
            self.walk_w = rng.uniform(1.2, 2.4)
            self.verge_w = rng.uniform(0.0, 1.6) if rng.random() < 0.5 else 0.0
            self.road0 = self.ysw + self.walk_w + self.verge_w + 0.15
            self.road1 = self.road0 + rng.uniform(6.0, 9.5)
            self.yb = self.road1 + 0.15 + rng.uniform(1.5, 4.0)
        else:                                      # a hedge or fence ends the garden
            self.yb = self.ysw
        mats = {}
        mats[Z_PORCH] = _porch_material(rng, deck)
        mats[Z_STEP] = mats[Z_PORCH] if rng.random() < 0.6 else _path_material(rng)
        mats[Z_PATH] = mats[Z_PORCH] if (self.n == 0 and rng.random() < 0.35) \
            else _path_material(rng, wide)
        mats[Z_LEFT] = _side_material(rng)
        mats[Z_RIGHT] = mats[Z_LEFT] if rng.random() < 0.7 else _side_material(rng)
        if self.street:
            mats[Z_WALK] = _walk_material(rng)
            mats[Z_VERGE] = _lawn(rng)
            mats[Z_KERB] = _kerb_material(rng)
            mats[Z_ROAD] = _asphalt(rng, road=True)
            mats[Z_FAR] = mats[Z_WALK]
        self.mats = mats

    def _sample_walls(self, rng, cam):
        self.wall_mat = _wall_material(rng)
        self.door_mat = _Door(rng, self.door)
        self.wall_top = cam.C[2] + 1.5
        self.eave_h = cam.C[2] + rng.uniform(0.1, 0.8)
        self.covered = rng.random() < 0.35
        self.eave_d = self.yp + 0.1 if self.covered else rng.uniform(0.25, 0.9)
        self.side = None
        if rng.random() < 0.3:
            left = rng.random() < 0.5
            x = self.px0 if left else self.px1
            tall = rng.random() < 0.45
            self.side = dict(x=x, y1=rng.uniform(0.5, self.yp), normal=1.0 if left else -1.0,
                             z0=0.0, z1=rng.uniform(2.2, 3.0) if tall else rng.uniform(0.45, 1.0),
                             mat=self.wall_mat if rng.random() < 0.6 else _wall_material(rng))

    def zone_map(self, U, V):
        """Zone id of each ground texel; U (1,w) or (h,w), V (h,1) or (h,w)."""
        shape = np.broadcast(U, V).shape
        z = np.where(U < self.ax0, Z_LEFT, np.where(U < self.ax1, Z_PATH, Z_RIGHT))
        z = np.broadcast_to(z, shape).astype(np.uint8)
        if self.street:
            bands = [(self.ysw, Z_WALK), (self.ysw + self.walk_w, Z_VERGE),
                     (self.road0 - 0.15, Z_KERB), (self.road0, Z_ROAD),
                     (self.road1, Z_KERB), (self.road1 + 0.15, Z_FAR)]
            for y0, zid in bands:
                z = np.where(V >= y0, np.uint8(zid), z)
        if self.n > 1:
            st = (U >= self.sx0) & (U < self.sx1) & (V >= self.yp) & (V < self.front)
            z = np.where(st, np.uint8(Z_STEP), z)
        pc = (U >= self.px0) & (U < self.px1) & (V < self.yp)
        return np.where(pc, np.uint8(Z_PORCH), z)

    def level_z(self, U, V, zone):
        """Height of the ground texels, for lamp and IR fall-off."""
        z = np.full(zone.shape, self.z_low, _F32)
        z[zone == Z_PORCH] = 0.0
        if self.n > 1:
            k = np.floor((V - self.yp) / self.t) + 1.0
            z = np.where(zone == Z_STEP, -k * self.s, z).astype(_F32)
        if self.n == 0:
            z[:] = 0.0
        return z

    def level_at(self, x, y):
        """(height, level index) of the ground at a world point."""
        for k, (z, rect) in enumerate(self.levels):
            if rect is None or (rect[0] <= x < rect[1] and rect[2] <= y < rect[3]):
                return z, k
        return self.z_low, len(self.levels) - 1

    def step_edges(self):
        """Front edges of the porch and treads as (y, x0, x1, z_upper)."""
        edges = []
        if self.n >= 1:
            edges.append((self.yp, self.px0, self.px1, 0.0))
        for k in range(1, self.n):
            edges.append((self.yp + k * self.t, self.sx0, self.sx1, -k * self.s))
        return edges


# ---------------------------------------------------------------------------
# floor and wall materials
#
# A material's paint(canvas, noise) returns (albedo (h,w,3), gloss, veg): gloss
# scales the sky reflection of a glazed or wet surface, veg marks living
# plants (bright under IR).  Both may be scalars or (h,w) maps.
# ---------------------------------------------------------------------------

_DECK = ((196, 142, 88), (170, 112, 68), (150, 82, 56), (110, 72, 48), (92, 62, 44),
         (160, 150, 136), (178, 172, 160), (136, 124, 108), (186, 150, 110), (120, 100, 80))
_COMPOSITE = ((120, 118, 112), (112, 84, 64), (92, 80, 70), (150, 140, 122), (80, 78, 76),
              (140, 100, 70), (160, 154, 146))
_CONCRETE = ((168, 166, 160), (185, 180, 170), (150, 150, 148), (196, 188, 172),
             (140, 138, 132), (175, 170, 158), (205, 200, 192))
_PAVER_PALETTES = (
    ((150, 72, 58), (132, 64, 52), (166, 90, 70), (120, 58, 48)),           # red
    ((78, 78, 80), (66, 66, 68), (92, 90, 88)),                                # charcoal
    ((196, 176, 136), (184, 160, 120), (206, 190, 150)),                       # buff
    ((150, 148, 142), (138, 136, 132), (164, 160, 152)),                       # grey
    ((150, 90, 60), (120, 80, 60), (170, 130, 90), (100, 70, 55)),             # autumn mix
    ((200, 180, 140), (170, 150, 120), (140, 120, 100), (185, 170, 150)),      # sand mix
)
_BRICKS = ((160, 70, 50), (140, 62, 46), (178, 90, 62), (120, 56, 44), (150, 86, 64),
           (110, 60, 50), (170, 110, 80))
_TILES = ((184, 98, 62), (170, 88, 56), (72, 76, 82), (150, 150, 148), (205, 190, 165),
          (228, 228, 222), (40, 40, 42), (70, 100, 140), (80, 110, 90), (120, 96, 80))
_FLAGS = (((200, 180, 140), (186, 164, 124), (210, 192, 160)),
          ((96, 106, 116), (110, 118, 126), (88, 96, 104)),
          ((80, 84, 90), (70, 74, 82), (95, 92, 90)),
          ((196, 190, 174), (180, 176, 164)),
          ((200, 180, 140), (96, 106, 116), (160, 130, 110), (120, 120, 118)))
_GRAVELS = (((170, 165, 155), (140, 135, 128), (190, 180, 165), (120, 115, 110), (200, 195, 185)),
            ((190, 170, 140), (170, 140, 110), (150, 130, 110), (210, 200, 180), (130, 110, 90)),
            ((110, 110, 112), (90, 92, 95), (130, 130, 128)),
            ((225, 222, 215), (200, 198, 192), (180, 178, 172)))
_MULCH = ((92, 62, 42), (70, 48, 34), (110, 74, 48), (60, 40, 30), (84, 56, 40))
_RED_MULCH = ((120, 52, 40), (100, 44, 36), (140, 64, 46))
_LAWNS = ((72, 110, 42), (90, 125, 50), (60, 95, 38), (105, 130, 60), (84, 118, 56))
_PAINTS = ((128, 128, 124), (130, 56, 46), (72, 98, 80), (96, 108, 120), (168, 150, 120),
           (150, 150, 150), (90, 60, 50), (60, 64, 70))


class _Material:
    name = "material"
    hard = True          # puddles and stains may lie on it
    crackable = False
    chalkable = False

    def __init__(self, rng):
        self.key = int(rng.integers(1, 1 << 20))
        self.salt = int(rng.integers(1, 1 << 30))


def _palette(cols):
    return np.stack([_rgb(*c) for c in cols]).astype(_F32)


def _cell_colour(pal, i, j, salt, var):
    """Per-cell colour from a palette plus a brightness jitter (both drawn
    from one hash: its low digits are as random as its high ones)."""
    h = _hash01(i, j, salt)
    idx = np.minimum((h * len(pal)).astype(np.int64), len(pal) - 1)
    k = 1.0 + (np.mod(h * _F32(97.0), 1.0) - 0.5) * _F32(2.0 * var)
    return pal[idx] * k[..., None]


def _cells_running(A, B, W, L, frac):
    """Rows of height W, bricks of length L, each row shifted by frac*L."""
    r = np.floor(B / W)
    shift = np.mod(r * frac, 1.0) * L
    a = A - shift
    c = np.floor(a / L)
    la, lb = a - c * L, B - r * W
    e = np.minimum(np.minimum(la, L - la), np.minimum(lb, W - lb))
    return c.astype(np.int64), np.broadcast_to(r, c.shape).astype(np.int64), e


def _cells_herringbone(A, B, W):
    """90-degree herringbone of 2:1 bricks.  Horizontal bricks fill
    [r+4n, r+4n+2] x [r, r+1] and vertical ones [c, c+1] x [c-3-4n, c-1-4n]
    (units of W); between them they tile the plane."""
    u, v = A / W, B / W
    r = np.floor(v)
    a = np.mod(u - r, 4.0)
    is_h = a < 2.0
    c = np.floor(u)
    b = np.mod(v - c + 3.0, 4.0)
    e_h = np.minimum(np.minimum(a, 2.0 - a), np.minimum(v - r, r + 1.0 - v))
    e_v = np.minimum(np.minimum(u - c, c + 1.0 - u), np.minimum(b, 2.0 - b))
    i = np.where(is_h, r, c)
    j = np.where(is_h, np.floor((u - r) / 4.0) * 2.0, np.floor((v - c + 3.0) / 4.0) * 2.0 + 1.0)
    return i.astype(np.int64), j.astype(np.int64), np.where(is_h, e_h, e_v) * W


def _cells_basket(A, B, W):
    """Basket weave: 2W squares alternately holding two horizontal or two
    vertical bricks."""
    u, v = A / W, B / W
    bi, bj = np.floor(u / 2.0), np.floor(v / 2.0)
    lu, lv = u - 2.0 * bi, v - 2.0 * bj
    horiz = np.mod(bi + bj, 2.0) == 0
    sh, sv = np.floor(lv), np.floor(lu)
    e_h = np.minimum(np.minimum(lu, 2.0 - lu), np.minimum(lv - sh, sh + 1.0 - lv))
    e_v = np.minimum(np.minimum(lu - sv, sv + 1.0 - lu), np.minimum(lv, 2.0 - lv))
    sub = np.where(horiz, sh, sv + 2.0)
    i = (bi * 4.0 + sub).astype(np.int64)
    return i, np.broadcast_to(bj, i.shape).astype(np.int64), np.where(horiz, e_h, e_v) * W


def _cells_hex(A, B, s):
    """Pointy-top hexagons of circumradius s (cube-coordinate rounding)."""
    r3 = math.sqrt(3.0)
    q = (r3 / 3.0 * A - B / 3.0) / s
    r = (2.0 / 3.0 * B) / s
    x, z = q, r
    y = -x - z
    rx, ry, rz = np.round(x), np.round(y), np.round(z)
    dx, dy, dz = np.abs(rx - x), np.abs(ry - y), np.abs(rz - z)
    fx = (dx > dy) & (dx > dz)
    fz = ~fx & ~(dy > dz)
    rx = np.where(fx, -ry - rz, rx)
    rz = np.where(fz, -rx - ry, rz)
    cxh = s * r3 * (rx + rz / 2.0)
    cyh = s * 1.5 * rz
    px, py = A - cxh, B - cyh
    m = np.maximum(np.abs(px), np.maximum(np.abs(0.5 * px + py * r3 / 2),
                                          np.abs(-0.5 * px + py * r3 / 2)))
    return rx.astype(np.int64), rz.astype(np.int64), s * r3 / 2.0 - m


def _voronoi(sc, spacing, salt, jitter=0.9):
    """Cells around seeds jittered on a world grid of `spacing` metres.

    Returns (cell id (h,w) int64, distance to the cell border in metres,
    distance to the seed in metres).  Seeds are hashed from their grid cell and
    cv2's labelled distance transform finds the nearest one, so the cells are the
    same on every canvas.
    """
    pad = int(math.ceil(spacing * sc.d)) + 2
    big = _Canvas(sc.x0 - pad / sc.d, sc.y0 - pad / sc.d, sc.w + 2 * pad, sc.h + 2 * pad, sc.d)
    x0, x1, y0, y1 = big.bounds()
    I, J = np.meshgrid(np.arange(math.floor(x0 / spacing) - 1, math.ceil(x1 / spacing) + 1),
                       np.arange(math.floor(y0 / spacing) - 1, math.ceil(y1 / spacing) + 1))
    I, J = I.ravel(), J.ravel()
    sx = (I + 0.5 + (_hash01(I, J, salt) - 0.5) * jitter) * spacing
    sy = (J + 0.5 + (_hash01(I, J, salt + 1) - 0.5) * jitter) * spacing
    t = np.round(big.tex(np.stack([sx, sy], 1))).astype(np.int64)
    ok = (t[:, 0] >= 0) & (t[:, 0] < big.w) & (t[:, 1] >= 0) & (t[:, 1] < big.h)
    t, ids = t[ok], (I[ok] * 100003 + J[ok])
    img = np.ones((big.h, big.w), np.uint8)
    img[t[:, 1], t[:, 0]] = 0
    dist, labels = cv2.distanceTransformWithLabels(img, cv2.DIST_L2, 5,
                                                   labelType=cv2.DIST_LABEL_PIXEL)
    lut = np.zeros(int(labels.max()) + 1, np.int64)
    lut[labels[t[:, 1], t[:, 0]]] = ids
    cid = lut[labels]
    border = np.ones((big.h, big.w), np.uint8)
    dh = cid[:, 1:] != cid[:, :-1]
    dv = cid[1:, :] != cid[:-1, :]
    border[:, 1:][dh] = 0
    border[:, :-1][dh] = 0
    border[1:, :][dv] = 0
    border[:-1, :][dv] = 0
    edge = cv2.distanceTransform(border, cv2.DIST_L2, 3)
    sl = (slice(pad, pad + sc.h), slice(pad, pad + sc.w))
    return (cid[sl], np.maximum(edge[sl] - 0.5, 0.0) * _F32(sc.px),
            dist[sl] * _F32(sc.px))


class _Deck(_Material):
    """Wood or composite decking: planks with gaps, butt joints, grain, screws,
    weathering."""

    def __init__(self, rng, composite=False):
        super().__init__(rng)
        self.name = "composite decking" if composite else "wood decking"
        self.composite = composite
        self.w = rng.uniform(0.085, 0.15)
        self.gap = rng.uniform(0.003, 0.009)
        self.L = rng.uniform(1.8, 4.8)
        u = rng.random()
        self.angle = (0.0 if u < 0.55 else math.pi / 2 if u < 0.92 else math.pi / 4) \
            + rng.normal(0.0, 0.01)
        self.col = _vary(rng, _rgb(*_pick(rng, _COMPOSITE if composite else _DECK)), 0.08)
        self.var = rng.uniform(0.03, 0.08) if composite else rng.uniform(0.08, 0.25)
        self.weather = 0.0 if composite else rng.uniform(0.0, 0.7) ** 2
        self.grain = rng.uniform(0.03, 0.07) if composite else rng.uniform(0.06, 0.15)
        self.screws = (not composite) and rng.random() < 0.7
        self.gap_col = _rgb(28, 24, 20)

    def paint(self, sc, ns):
        A, B = _rot2(sc.U, sc.V, self.angle)
        P = self.w + self.gap
        row = np.floor(B / P)
        ri = row.astype(np.int64)
        lb = B - row * P
        Lr = self.L * (0.5 + _hash01(ri, 1, self.salt))
        q = (A + _hash01(ri, 0, self.salt) * self.L) / Lr
        col = np.floor(q)
        la = (q - col) * Lr
        ci = col.astype(np.int64)
        cell = _hash01(ri, ci + 7, self.salt)
        tone = 1.0 + (cell - 0.5) * _F32(2.0 * self.var)
        freq = 30.0 + 40.0 * np.mod(cell * _F32(61.0), 1.0)
        wob = ns.field(sc, 0.35, self.key + 1, aniso=4.0, angle=self.angle)
        rings = np.sin((lb * freq + cell * 20.0 + wob * 1.5) * _F32(2 * math.pi))
        streak = ns.field(sc, 0.003, self.key + 2, aniso=50.0, angle=self.angle)
        shade = tone * (1.0 + self.grain * (rings * (0.6 * _detail(0.012, sc.d)) + streak))
        alb = self.col * shade[..., None]
        if self.weather > 0.05:
            mott = ns.fbm(sc, 0.5, 2, self.key + 3)
            g = _clip(self.weather * (1.0 + 0.8 * mott), 0.0, 1.0)
            grey = (_lum(alb) * 0.9 + 0.06)[..., None] * _rgb(245, 245, 250)
            alb = alb + (grey - alb) * g[..., None]
        j = np.maximum(_stripes(B, P, self.gap, sc.px, phase=self.w),
                       _joint(np.minimum(la, Lr - la), 0.8 * self.gap, sc.px))
        ds = _detail(0.005, sc.d)
        if self.screws and ds > 0:      # pairs of screw heads over every joist
            ja = np.abs(A - np.round(A / 0.4) * 0.4)
            dv = np.minimum(np.abs(lb - 0.22 * self.w), np.abs(lb - 0.78 * self.w))
            cu = np.minimum(np.maximum(0.5 + (0.0025 - ja) / sc.px, 0.0), 1.0)
            cw = np.minimum(np.maximum(0.5 + (0.0025 - dv) / sc.px, 0.0), 1.0)
            j = np.maximum(j, cu * cw * _F32(0.6 * ds))
        return _mix_col(alb, self.gap_col, j), 0.02, 0.0


class _Concrete(_Material):
    """Poured concrete with saw-cut joints, broom finish and mottling; square
    slabs; or exposed aggregate."""
    crackable = True
    chalkable = True

    def __init__(self, rng, kind=None, col=None, slab=None):
        super().__init__(rng)
        self.kind = kind or _pick(rng, ("poured", "slabs", "aggregate"), (0.55, 0.3, 0.15))
        self.name = {"poured": "poured concrete", "slabs": "concrete slabs",
                     "aggregate": "exposed aggregate"}[self.kind]
        self.col = _vary(rng, col if col is not None else _rgb(*_pick(rng, _CONCRETE)), 0.06)
        if self.kind == "slabs":
            a = rng.uniform(0.45, 0.9)
            self.sp = slab or ((a, a) if rng.random() < 0.7 else (a, a * 1.5))
            self.jw = rng.uniform(0.005, 0.012)
            self.jcol = _vary(rng, _pick(rng, (_rgb(150, 140, 120), _rgb(90, 90, 88),
                                               self.col * 0.6)), 0.05)
        else:
            self.sp = (rng.uniform(1.0, 2.4), rng.uniform(1.0, 2.4))
            self.jw = rng.uniform(0.004, 0.01)
            self.jcol = self.col * _F32(0.4)
        self.off = rng.uniform(0, 1, 2)
        self.mott = rng.uniform(0.03, 0.12)
        self.broom = self.kind == "poured" and rng.random() < 0.4
        self.bangle = _pick(rng, (0.0, math.pi / 2)) + rng.normal(0, 0.05)
        self.slab_var = rng.uniform(0.04, 0.1)
        self.pebbles = _palette(_pick(rng, _GRAVELS))

    def paint(self, sc, ns):
        U, V = sc.U, sc.V
        shade = 1.0 + self.mott * ns.fbm(sc, 0.8, 4, self.key) \
            + 0.05 * ns.field(sc, 0.004, self.key + 1)
        if self.broom:
            shade = shade + 0.05 * ns.field(sc, 0.002, self.key + 2, aniso=60.0, angle=self.bangle)
        alb = self.col * shade[..., None]
        spx, spy = self.sp
        if self.kind == "slabs":
            i = np.floor(U / spx - self.off[0]).astype(np.int64)
            j = np.floor(V / spy - self.off[1]).astype(np.int64)
            t = 1.0 + (_hash01(i, j, self.salt) - 0.5) * (2.0 * self.slab_var)
            alb = alb * t[..., None]
        elif self.kind == "aggregate":
            dt = _detail(0.008, sc.d)
            if dt > 0:
                v = ns.field(sc, 0.006, self.key + 4)
                w = ns.field(sc, 0.006, self.key + 5)
                pick = np.minimum(((w + 1.0) * 0.5 * len(self.pebbles)).astype(np.int64),
                                  len(self.pebbles) - 1)
                alb = alb + (self.pebbles[_clip(pick, 0, len(self.pebbles) - 1)] - alb) \
                    * (_clip((v - 0.05) * 3.0, 0.0, 0.9) * dt)[..., None]
        jx = _stripes(U, spx, self.jw, sc.px, phase=(self.off[0] * spx) - self.jw / 2)
        jy = _stripes(V, spy, self.jw, sc.px, phase=(self.off[1] * spy) - self.jw / 2)
        return _mix_col(alb, self.jcol, np.maximum(jx, jy)), 0.03, 0.0


class _Pavers(_Material):
    """Block pavers or brick in running, stack, herringbone, basket-weave or
    random-size (ashlar) bonds, with bevels, joints and moss."""
    chalkable = True

    def __init__(self, rng, brick=False, bond=None, wall=False):
        super().__init__(rng)
        bonds = ("running", "stack", "herringbone", "herringbone45", "basket", "ashlar")
        self.bond = bond or _pick(rng, bonds, (0.3, 0.1, 0.2, 0.12, 0.13, 0.15) if not brick
                                  else (0.4, 0.05, 0.25, 0.1, 0.2, 0.0))
        self.name = ("brick " if brick else "pavers ") + self.bond
        if brick:
            self.W = rng.uniform(0.06, 0.075) if wall else rng.uniform(0.09, 0.11)
        elif self.bond in ("stack", "ashlar"):
            self.W = rng.uniform(0.12, 0.3)
        else:
            self.W = rng.uniform(0.08, 0.14)
        if self.bond in ("herringbone", "herringbone45", "basket"):
            self.L = 2.0 * self.W
        elif brick:
            self.L = rng.uniform(0.19, 0.23)
        else:
            self.L = self.W * _pick(rng, (1.0, 1.5, 2.0, 2.0))
        self.frac = 0.5 if (brick or rng.random() < 0.7) else _pick(rng, (1 / 3, 0.25))
        self.angle = math.pi / 4 if self.bond == "herringbone45" else \
            (0.0 if (wall or rng.random() < 0.6) else math.pi / 2) + (0 if wall else rng.normal(0, 0.01))
        cols = [_BRICKS[i] for i in rng.choice(len(_BRICKS), 3, replace=False)] if brick \
            else _pick(rng, _PAVER_PALETTES)
        self.pal = np.stack([_vary(rng, _rgb(*c), 0.04) for c in cols])
        self.var = rng.uniform(0.06, 0.14) if brick else rng.uniform(0.04, 0.12)
        self.jw = rng.uniform(0.007, 0.012) if brick else rng.uniform(0.003, 0.008)
        mortar = (_rgb(190, 186, 176), _rgb(160, 156, 148), _rgb(120, 116, 110))
        sand = (_rgb(175, 158, 120), _rgb(120, 110, 95), _rgb(60, 58, 55))
        self.jcol = _vary(rng, _pick(rng, mortar if brick else sand), 0.05)
        self.bevel = rng.uniform(0.05, 0.15) if brick else rng.uniform(0.1, 0.35)
        self.moss = (not wall) and rng.random() < 0.25
        if self.bond == "ashlar":
            n = int(130.0 / self.W) + 2
            hs = self.W * rng.choice((1.0, 1.5, 2.0), n)
            self.edges = np.concatenate([[-65.0], -65.0 + np.cumsum(hs)])
            self.row_len = self.W * rng.choice((1.0, 1.5, 2.0, 3.0), n)
            self.row_off = rng.uniform(0.0, 3.0, n)

    def cells(self, A, B):
        if self.bond in ("herringbone", "herringbone45"):
            return _cells_herringbone(A, B, self.W)
        if self.bond == "basket":
            return _cells_basket(A, B, self.W)
        if self.bond == "ashlar":
            # the row table repeats, so any distance from the origin has rows
            span = self.edges[-1] - self.edges[0]
            B = np.mod(B - self.edges[0], span) + self.edges[0]
            r = _clip(np.searchsorted(self.edges, B, side="right") - 1, 0, len(self.row_len) - 1)
            lb = B - self.edges[r]
            H = self.edges[r + 1] - self.edges[r]
            Lr = self.row_len[r]
            a = A + self.row_off[r]
            c = np.floor(a / Lr)
            la = a - c * Lr
            e = np.minimum(np.minimum(la, Lr - la), np.minimum(lb, H - lb))
            return c.astype(np.int64), np.broadcast_to(r, c.shape).astype(np.int64), e
        return _cells_running(A, B, self.W, self.L, self.frac if self.bond == "running" else 0.0)

    def paint(self, sc, ns):
        A, B = _rot2(sc.U, sc.V, self.angle)
        i, j, e = self.cells(A, B)
        col = _cell_colour(self.pal, i, j, self.salt, self.var)
        # Far away a paver is under a texel: fade its own colour to the mix.
        f = _detail(self.W, sc.d)
        if f < 1.0:
            col = self.pal.mean(0) + (col - self.pal.mean(0)) * _F32(f)
        mott = 0.06 * ns.field(sc, 0.04, self.key) + 0.04 * ns.field(sc, 0.01, self.key + 1)
        bev = 1.0 - self.bevel * np.exp(-e / 0.006) * _detail(0.006, sc.d)
        col = col * (bev * (1.0 + mott))[..., None]
        jc = np.broadcast_to(self.jcol, col.shape)
        if self.moss:
            m = _clip(ns.fbm(sc, 0.5, 2, self.key + 2) * 2.0, 0.0, 1.0)
            jc = _mix_col(jc, _rgb(70, 95, 45), m)
        cover = _joint(e, self.jw, sc.px)
        avg = min(1.0, 2.0 * self.jw / self.W)
        cover = avg + (cover - avg) * _F32(_detail(self.W / 2, sc.d))
        return col + (jc - col) * cover[..., None], 0.03, 0.0


class _Tiles(_Material):
    """Ceramic or stone tiles: grid, diagonal, checker, hexagon, offset or
    wood-look planks, with grout, veining and glaze."""
    chalkable = False

    def __init__(self, rng):
        super().__init__(rng)
        self.layout = _pick(rng, ("grid", "diag", "checker", "hex", "offset", "plank"),
                            (0.3, 0.12, 0.12, 0.12, 0.2, 0.14))
        self.name = "tiles " + self.layout
        if self.layout == "hex":
            self.s = rng.uniform(0.08, 0.2)
        elif self.layout == "offset":
            self.W = rng.uniform(0.2, 0.4)
            self.L = 2.0 * self.W
        elif self.layout == "plank":
            self.W = rng.uniform(0.15, 0.22)
            self.L = rng.uniform(0.6, 1.2)
        else:
            self.W = self.L = rng.uniform(0.2, 0.6)
        self.angle = math.pi / 4 if self.layout == "diag" else _pick(rng, (0.0, math.pi / 2))
        self.jw = rng.uniform(0.002, 0.007)
        self.jcol = _vary(rng, _pick(rng, (_rgb(200, 198, 190), _rgb(230, 230, 228),
                                          _rgb(110, 108, 104), _rgb(60, 58, 56),
                                          _rgb(190, 176, 150))), 0.04)
        c1 = _rgb(*_pick(rng, _TILES))
        if self.layout == "plank":
            c1 = _vary(rng, _rgb(*_pick(rng, _DECK)), 0.06)
        self.col = _vary(rng, c1, 0.05)
        self.col2 = _vary(rng, _rgb(*_pick(rng, ((235, 235, 230), (30, 30, 32), (150, 40, 40),
                                                 (190, 176, 150)))), 0.03)
        terracotta = c1[2] > c1[0] * 1.6 and self.layout != "plank"
        self.gloss = rng.uniform(0.03, 0.12) if terracotta else rng.uniform(0.2, 0.8)
        self.var = rng.uniform(0.02, 0.07) if not terracotta else rng.uniform(0.06, 0.14)
        self.veins = self.layout in ("grid", "diag", "offset") and rng.random() < 0.3

    def paint(self, sc, ns):
        A, B = _rot2(sc.U, sc.V, self.angle)
        if self.layout == "hex":
            i, j, e = _cells_hex(A, B, self.s)
            size = self.s
        else:
            i, j, e = _cells_running(A, B, self.W, self.L,
                                     0.5 if self.layout in ("offset", "plank") else 0.0)
            size = self.W
        t = 1.0 + (_hash01(i, j, self.salt) - 0.5) * (2.0 * self.var * _detail(size, sc.d))
        if self.layout == "checker":
            odd = (np.mod(i + j, 2) == 1)[..., None]
            alb = np.where(odd, self.col2, self.col) * t[..., None]
        else:
            alb = self.col * t[..., None]
        if self.layout == "plank":
            s = ns.field(sc, 0.004, self.key, aniso=40.0, angle=self.angle)
            alb = alb * (1.0 + 0.12 * s)[..., None]
        if self.veins:
            v = np.abs(ns.fbm(sc, 0.3, 3, self.key + 1, aniso=2.5, angle=0.7))
            alb = _mix_col(alb, alb * 0.75, (_clip(1.0 - v / 0.05, 0.0, 1.0) * 0.7).astype(_F32))
        alb = alb * (1.0 + 0.025 * ns.field(sc, 0.02, self.key + 2))[..., None]
        cover = _joint(e, self.jw, sc.px)
        avg = min(1.0, 2.0 * self.jw / size)
        cover = avg + (cover - avg) * _F32(_detail(size / 2, sc.d))
        return _mix_col(alb, self.jcol, cover), self.gloss * (1.0 - cover), 0.0


class _Flagstones(_Material):
    """Irregular flagstones (Voronoi cells) with mortar, grass or gravel joints."""

    def __init__(self, rng, spacing=None):
        super().__init__(rng)
        self.name = "flagstones"
        self.sp = spacing or rng.uniform(0.3, 0.6)
        self.pal = np.stack([_vary(rng, _rgb(*c), 0.04) for c in _pick(rng, _FLAGS)])
        self.jw = rng.uniform(0.01, 0.035)
        self.fill = _pick(rng, ("mortar", "grass", "gravel", "soil"))
        self.jcol = {"mortar": _rgb(175, 170, 160), "grass": _rgb(80, 112, 48),
                     "gravel": _rgb(150, 144, 134), "soil": _rgb(70, 55, 42)}[self.fill]
        self.var = rng.uniform(0.05, 0.15)

    def paint(self, sc, ns):
        base = self.pal.mean(0) * (1.0 + 0.06 * ns.fbm(sc, 0.4, 3, self.key))[..., None]
        veg = 0.0
        if self.sp * sc.d < 3.0:
            return _mix_col(base, self.jcol, np.full(base.shape[:2], 0.15, _F32)), 0.02, 0.0
        cid, e, _ = _voronoi(sc, self.sp, self.salt, 0.85)
        col = _cell_colour(self.pal, cid, 0, self.salt + 5, self.var)
        col = col * (1.0 + 0.08 * ns.fbm(sc, 0.12, 3, self.key + 1)
                     - 0.12 * np.exp(-e / 0.02))[..., None]
        e2 = e + 0.006 * ns.field(sc, 0.05, self.key + 2)
        cover = _joint(e2, self.jw, sc.px)
        jc = self.jcol * (1.0 + 0.2 * ns.field(sc, 0.01, self.key + 3))[..., None]
        if self.fill == "grass":
            veg = cover
        return col + (jc - col) * cover[..., None], 0.02, veg


class _Gravel(_Material):
    """Loose gravel, pebbles or bark mulch as Voronoi stones with shading."""
    hard = False

    def __init__(self, rng, mulch=False):
        super().__init__(rng)
        self.name = "mulch" if mulch else "gravel"
        self.sp = rng.uniform(0.012, 0.03) if mulch else rng.uniform(0.012, 0.04)
        cols = _pick(rng, (_MULCH, _MULCH, _RED_MULCH)) if mulch else _pick(rng, _GRAVELS)
        self.pal = np.stack([_vary(rng, _rgb(*c), 0.04) for c in cols])
        self.var = rng.uniform(0.1, 0.25)
        self.gap = _rgb(40, 34, 28) if mulch else _rgb(70, 66, 60)

    def paint(self, sc, ns):
        mean = self.pal.mean(0)
        alb = mean * (1.0 + 0.06 * ns.fbm(sc, 0.5, 2, self.key)
                      + 0.2 * ns.field(sc, self.sp, self.key + 1))[..., None]
        f = float(_clip((self.sp * sc.d - 2.0) / 2.0, 0.0, 1.0))
        if f > 0:
            cid, e, _ = _voronoi(sc, self.sp, self.salt, 1.0)
            col = _cell_colour(self.pal, cid, 1, self.salt, self.var)
            sh = 0.55 + 0.45 * _clip(e / (0.3 * self.sp), 0.0, 1.0)
            col = col * sh[..., None]
            col = _mix_col(col, self.gap, _clip(1.0 - e / (0.06 * self.sp), 0.0, 1.0))
            alb = alb + (col - alb) * _F32(f)
        return alb, 0.0, 0.0


class _Lawn(_Material):
    """Real lawn (blades, clumps, dry patches, mowing stripes, weeds) or
    artificial grass (uniform, seams, not alive under IR)."""
    hard = False

    def __init__(self, rng, artificial=False):
        super().__init__(rng)
        self.artificial = artificial
        self.name = "artificial grass" if artificial else "lawn"
        if artificial:
            self.col = _vary(rng, _pick(rng, (_rgb(80, 130, 60), _rgb(70, 115, 55),
                                              _rgb(95, 140, 70))), 0.05)
        else:
            self.col = _vary(rng, _rgb(*_pick(rng, _LAWNS)), 0.06)
        self.dry = _vary(rng, _rgb(150, 140, 85), 0.08)
        self.dryness = rng.uniform(-0.4, 0.3)
        self.angle = rng.uniform(0, math.pi)
        self.stripes = (not artificial) and rng.random() < 0.35
        self.stripe_w = rng.uniform(0.4, 0.8)
        self.weeds = (not artificial) and rng.random() < 0.35
        self.seam = rng.uniform(2.0, 4.0)

    def paint(self, sc, ns):
        blades = ns.field(sc, 0.004, self.key, aniso=2.5, angle=self.angle)
        if self.artificial:
            shade = 1.0 + 0.18 * blades + 0.03 * ns.fbm(sc, 1.0, 2, self.key + 1)
            alb = self.col * shade[..., None]
            seam = _stripes(sc.U, self.seam, 0.006, sc.px)
            return _mix_col(alb, self.col * 0.6, np.broadcast_to(seam, alb.shape[:2])), 0.05, 0.0
        patch = ns.fbm(sc, 1.2, 3, self.key + 1)
        dry = _clip(patch * 0.8 + self.dryness, 0.0, 1.0) * 0.7
        alb = _mix_col(np.broadcast_to(self.col, (sc.h, sc.w, 3)), self.dry, dry)
        shade = 1.0 + 0.12 * ns.field(sc, 0.05, self.key + 2) + 0.28 * blades
        if self.stripes:
            a, _ = _rot2(sc.U, sc.V, self.angle)
            shade = shade + 0.07 * np.sign(np.sin(a * (math.pi / self.stripe_w)))
        alb = alb * shade[..., None]
        if self.weeds and _detail(0.01, sc.d) > 0:
            w = ns.field(sc, 0.008, self.key + 3)
            alb = _mix_col(alb, _rgb(235, 230, 200), _clip((w - 0.6) * 4.0, 0.0, 1.0)
                           * _detail(0.01, sc.d))
        return alb, 0.0, 1.0


class _Asphalt(_Material):
    """Tarmac with aggregate speckle and patches; on a road, painted lines."""
    crackable = True
    chalkable = True

    def __init__(self, rng, road=False):
        super().__init__(rng)
        self.name = "asphalt"
        self.road = road
        self.col = _vary(rng, _rgb(*_pick(rng, ((70, 70, 72), (58, 58, 60), (84, 84, 84),
                                                (96, 92, 88)))), 0.06)
        self.line_col = _pick(rng, (_rgb(225, 225, 215), _rgb(225, 190, 60)))

    def paint(self, sc, ns):
        shade = 1.0 + 0.07 * ns.fbm(sc, 1.5, 3, self.key) + 0.25 * ns.field(sc, 0.003, self.key + 1)
        alb = self.col * shade[..., None]
        if self.road and self.centre is not None:
            dash = _stripes(sc.U, 6.0, 3.0, sc.px)
            line = _stripes(sc.V, 1000.0, 0.12, sc.px, phase=self.centre - 0.06)
            alb = _mix_col(alb, self.line_col, (dash * line).astype(_F32) * 0.9)
        return alb, 0.04, 0.0

    centre = None


class _Painted(_Material):
    """Painted concrete or boards, worn through where people walk."""
    crackable = True

    def __init__(self, rng):
        super().__init__(rng)
        self.under = _Concrete(rng, "poured") if rng.random() < 0.5 else _Deck(rng)
        self.name = "painted " + self.under.name
        self.paint_col = _vary(rng, _rgb(*_pick(rng, _PAINTS)), 0.05)
        self.thr = rng.uniform(0.45, 0.9)
        self.traffic_x = 0.0

    def paint(self, sc, ns):
        base, _, _ = self.under.paint(sc, ns)
        lum = _lum(base)
        rel = lum / max(float(lum.mean()), 1e-3)
        painted = self.paint_col * (0.8 + 0.2 * _clip(rel, 0.0, 1.5)
                                    + 0.03 * ns.field(sc, 0.2, self.key))[..., None]
        traffic = np.exp(-((sc.U - self.traffic_x) / 0.7) ** 2) * np.exp(-sc.V / 1.6)
        wear = 0.35 * ns.fbm(sc, 0.12, 3, self.key + 1) + 0.8 * traffic
        worn = _smoothstep(self.thr - 0.04, self.thr + 0.04, wear)
        return painted + (base - painted) * worn[..., None], 0.15 * (1.0 - worn), 0.0


def _lawn(rng):
    return _Lawn(rng, artificial=False)


def _asphalt(rng, road=False):
    return _Asphalt(rng, road)


def _porch_material(rng, deck):
    if deck:
        return _Deck(rng, composite=rng.random() < 0.35)
    k = _pick(rng, ("deck", "composite", "concrete", "pavers", "brick", "tiles", "flag",
                    "painted", "slabs"),
              (0.14, 0.06, 0.17, 0.11, 0.08, 0.17, 0.07, 0.12, 0.08))
    return _make_material(rng, k)


def _path_material(rng, wide=False):
    k = _pick(rng, ("concrete", "slabs", "pavers", "brick", "flag", "gravel", "asphalt",
                    "tiles", "aggregate"),
              (0.2, 0.14, 0.22, 0.09, 0.08, 0.08, 0.1 + 0.2 * wide, 0.03, 0.06))
    return _make_material(rng, k)


def _side_material(rng):
    k = _pick(rng, ("lawn", "gravel", "mulch", "astroturf", "pavers", "concrete", "flag"),
              (0.45, 0.14, 0.16, 0.07, 0.08, 0.06, 0.04))
    return _make_material(rng, k)


def _walk_material(rng):
    k = _pick(rng, ("slabs", "concrete", "pavers", "asphalt"), (0.45, 0.25, 0.2, 0.1))
    return _make_material(rng, k)


def _kerb_material(rng):
    return _Concrete(rng, "slabs", col=_rgb(190, 188, 182), slab=(0.9, 10.0))


# Floor materials by name.
_MATERIALS = {
    "deck": lambda rng: _Deck(rng, composite=False),
    "composite": lambda rng: _Deck(rng, composite=True),
    "concrete": lambda rng: _Concrete(rng, "poured"),
    "slabs": lambda rng: _Concrete(rng, "slabs"),
    "aggregate": lambda rng: _Concrete(rng, "aggregate"),
    "pavers": lambda rng: _Pavers(rng),
    "brick": lambda rng: _Pavers(rng, brick=True),
    "tiles": lambda rng: _Tiles(rng),
    "flag": lambda rng: _Flagstones(rng),
    "gravel": lambda rng: _Gravel(rng),
    "mulch": lambda rng: _Gravel(rng, mulch=True),
    "lawn": lambda rng: _Lawn(rng),
    "astroturf": lambda rng: _Lawn(rng, artificial=True),
    "asphalt": lambda rng: _Asphalt(rng),
    "painted": lambda rng: _Painted(rng),
}


def _make_material(rng, k):
    if k not in _MATERIALS:
        raise ValueError(k)
    return _MATERIALS[k](rng)


def _rect_cover(U, V, x0, x1, y0, y1, px):
    """Anti-aliased coverage of an axis-aligned rectangle."""
    cu = _clip((U - x0) / px + 0.5, 0, 1) * _clip((x1 - U) / px + 0.5, 0, 1)
    cv = _clip((V - y0) / px + 0.5, 0, 1) * _clip((y1 - V) / px + 0.5, 0, 1)
    return (cu * cv).astype(_F32)


class _Siding(_Material):
    """Horizontal lap boards on a wall canvas (V is minus height)."""

    def __init__(self, rng):
        super().__init__(rng)
        self.name = "siding"
        self.bh = rng.uniform(0.1, 0.2)
        self.col = _vary(rng, _rgb(*_pick(rng, ((235, 235, 230), (200, 205, 200), (120, 140, 160),
                                                (150, 160, 140), (200, 190, 170), (90, 90, 95),
                                                (170, 80, 60)))), 0.04)

    def paint(self, sc, ns):
        i = np.floor(sc.V / self.bh)
        lv = sc.V - i * self.bh
        shade = 0.72 + 0.28 * _smoothstep(0.0, 0.35 * self.bh, lv)
        shade = shade * (1.0 + 0.03 * ns.field(sc, 0.004, self.key, aniso=40.0))
        return self.col * shade[..., None], 0.02, 0.0


class _Render(_Material):
    """Rendered or stuccoed wall."""

    def __init__(self, rng):
        super().__init__(rng)
        self.name = "render"
        self.col = _vary(rng, _rgb(*_pick(rng, ((230, 225, 210), (210, 200, 185), (240, 240, 235),
                                                (190, 180, 170), (200, 210, 215), (225, 205, 170)))),
                         0.04)

    def paint(self, sc, ns):
        shade = 1.0 + 0.05 * ns.fbm(sc, 0.6, 3, self.key) + 0.06 * ns.field(sc, 0.004, self.key + 1)
        return self.col * shade[..., None], 0.0, 0.0


def _wall_material(rng):
    k = _pick(rng, ("siding", "render", "brick", "stone"), (0.35, 0.3, 0.25, 0.1))
    if k == "siding":
        return _Siding(rng)
    if k == "render":
        return _Render(rng)
    if k == "brick":
        return _Pavers(rng, brick=True, bond="running", wall=True)
    m = _Flagstones(rng, spacing=rng.uniform(0.16, 0.3))
    m.fill, m.jcol = "mortar", _rgb(170, 165, 155)
    return m


class _Door:
    """The front door with frame, panels or glass, handle and letter plate,
    painted onto the wall canvas."""

    def __init__(self, rng, door):
        self.x0, self.x1, self.top = door
        self.col = _vary(rng, _rgb(*_pick(rng, ((150, 30, 35), (30, 40, 70), (40, 40, 42),
                                                (235, 235, 230), (60, 90, 70), (120, 80, 50),
                                                (90, 60, 40), (100, 110, 120), (200, 170, 60)))),
                         0.05)
        self.frame = _vary(rng, _pick(rng, (_rgb(240, 240, 236), _rgb(60, 60, 60), self.col,
                                            _rgb(140, 100, 70))), 0.03)
        self.fw = rng.uniform(0.05, 0.12)
        self.style = _pick(rng, ("panels", "glass_top", "flush", "glass_strip"))
        self.handle_left = rng.random() < 0.5
        self.metal = _pick(rng, (_rgb(200, 170, 90), _rgb(180, 180, 182), _rgb(40, 40, 42)))

    def paint_over(self, sc, alb, gloss):
        U, V, px = sc.U, sc.V, sc.px
        x0, x1, top = self.x0, self.x1, self.top
        if not sc.overlaps(x0 - 0.2, x1 + 0.2, -top - 0.2, 0.1):
            return alb, gloss
        fr = _rect_cover(U, V, x0 - self.fw, x1 + self.fw, -top - self.fw, 0.05, px)
        alb = _mix_col(alb, self.frame, fr)
        leaf = _rect_cover(U, V, x0, x1, -top, 0.05, px)
        shade = np.ones((sc.h, sc.w), _F32)
        w = x1 - x0
        glass = np.zeros((sc.h, sc.w), _F32)
        if self.style == "panels":
            for r0, r1 in ((0.15, 0.95), (1.1, top - 0.15)):
                for c0, c1 in ((0.12, 0.46), (0.54, 0.88)):
                    outer = _rect_cover(U, V, x0 + c0 * w, x0 + c1 * w, -r1, -r0, px)
                    inner = _rect_cover(U, V, x0 + c0 * w + 0.02, x0 + c1 * w - 0.02,
                                        -r1 + 0.02, -r0 - 0.02, px)
                    shade = shade - 0.25 * (outer - inner)
        elif self.style == "glass_top":
            glass = _rect_cover(U, V, x0 + 0.15 * w, x1 - 0.15 * w, -top + 0.12, -1.35, px)
        elif self.style == "glass_strip":
            glass = _rect_cover(U, V, x0 + 0.42 * w, x0 + 0.58 * w, -top + 0.15, -0.3, px)
        dc = self.col * shade[..., None]
        dc = _mix_col(dc, _rgb(40, 48, 58), glass)
        alb = alb + (dc - alb) * leaf[..., None]
        hx = x0 + 0.08 if self.handle_left else x1 - 0.08
        hnd = _rect_cover(U, V, hx - 0.015, hx + 0.015, -1.1, -0.95, px)
        plate = _rect_cover(U, V, x0 + 0.35 * w, x0 + 0.65 * w, -0.82, -0.76, px)
        alb = _mix_col(alb, self.metal, np.maximum(hnd, plate))
        return alb, np.maximum(gloss, 0.5 * glass)


class _Backdrop:
    """What stands across the street or at the end of the garden: facades with
    windows and roofs, trees, hedges, fences, parked cars and lamp posts.  It
    is a vertical canvas at y = yb with coordinates (x, -z); alpha 0 is sky."""

    def __init__(self, rng, lay):
        self.street = lay.street
        self.items = []
        x = rng.uniform(-70.0, -60.0)
        while x < 70.0:
            if self.street:
                w = rng.uniform(6.0, 13.0)
                self.items.append(("house", x, w, rng.uniform(2.8, 6.8), rng.integers(1 << 30)))
                x += w + rng.uniform(0.5, 5.0)
            else:
                w = rng.uniform(3.0, 10.0)
                self.items.append((_pick(rng, ("hedge", "fence", "wall")), x, w,
                                   rng.uniform(0.8, 2.0), rng.integers(1 << 30)))
                if rng.random() < 0.5:     # a neighbour's house further off, so drawn smaller
                    k = rng.uniform(0.3, 0.55)
                    self.items.append(("house", x, k * rng.uniform(6.0, 12.0), k * rng.uniform(3.5, 6.5),
                                       rng.integers(1 << 30), k))
                x += w
        for _ in range(int(rng.integers(2, 9))):
            self.items.append(("tree", rng.uniform(-50, 50), rng.uniform(2.5, 6.0),
                               rng.uniform(4.0, 9.0), rng.integers(1 << 30)))
        if self.street:
            for _ in range(int(rng.integers(0, 5))):
                self.items.append(("car", rng.uniform(-40, 40), rng.uniform(3.9, 4.8), 1.45,
                                   rng.integers(1 << 30)))
            for _ in range(int(rng.integers(0, 3))):
                self.items.append(("lamp", rng.uniform(-40, 40), 0.15, rng.uniform(4.5, 6.5),
                                   rng.integers(1 << 30)))
            for _ in range(int(rng.integers(0, 6))):
                self.items.append(((_pick(rng, ("hedge", "fence", "wall"))), rng.uniform(-50, 40),
                                   rng.uniform(3, 10), rng.uniform(0.6, 1.6), rng.integers(1 << 30)))
        order = {"house": 0, "tree": 1, "wall": 2, "fence": 2, "hedge": 2, "car": 3, "lamp": 4}
        self.items.sort(key=lambda it: order[it[0]])

    def paint(self, sc, look, ns):
        """Albedo+alpha (h,w,4) and emitted light (h,w,3)."""
        img = np.zeros((sc.h, sc.w, 4), _F32)
        emit = np.zeros((sc.h, sc.w, 3), _F32)
        x0, x1, _, _ = sc.bounds()
        night = look.name in ("lamp_night", "dusk", "ir_night")
        for kind, x, w, h, seed, *scale in self.items:
            if x + w < x0 - 8 or x - 8 > x1:
                continue
            r = np.random.default_rng(int(seed))
            draw = getattr(self, "_" + kind)
            draw(sc, img, emit, r, x, w, h, night and look.street_lights, *scale)
        # weathering on facades and leaf texture on trees and hedges
        tex = 1.0 + 0.1 * ns.fbm(sc, 0.8, 3, 77) + 0.12 * ns.field(sc, 0.12, 78)
        img[..., :3] *= tex[..., None]
        return img, emit

    @staticmethod
    def _poly(sc, img, pts, col, alpha=1.0):
        p = np.round(sc.tex(pts) * 16).astype(np.int32)
        cv2.fillPoly(img, [p], (float(col[0]), float(col[1]), float(col[2]), alpha),
                     cv2.LINE_8, shift=4)

    def _house(self, sc, img, emit, r, x, w, h, lights, k=1.0):
        col = _vary(r, _rgb(*_pick(r, ((220, 215, 200), (180, 120, 90), (150, 150, 150),
                                        (200, 190, 160), (120, 130, 140), (235, 235, 230)))), 0.06)
        self._poly(sc, img, [(x, -h), (x + w, -h), (x + w, 0.5), (x, 0.5)], col)
        roof = _vary(r, _rgb(*_pick(r, ((70, 60, 58), (110, 60, 50), (60, 64, 70)))), 0.08)
        rh = r.uniform(1.2, 3.2) * k
        if r.random() < 0.75:
            self._poly(sc, img, [(x - 0.3, -h), (x + w / 2, -h - rh), (x + w + 0.3, -h)], roof)
        else:
            self._poly(sc, img, [(x - 0.3, -h), (x + w + 0.3, -h), (x + w + 0.3, -h - 0.3),
                                 (x - 0.3, -h - 0.3)], roof)
        floors = 2 if h > 4.8 * k else 1
        glass = _rgb(40, 48, 60)
        n = max(1, int(w / (2.4 * k)))
        for f in range(floors):
            zb = (0.9 + f * 2.7) * k
            for i in range(n):
                if r.random() < 0.15:
                    continue
                wx = x + (i + 0.5) * w / n
                pts = [(wx - 0.55 * k, -zb - 1.25 * k), (wx + 0.55 * k, -zb - 1.25 * k), (wx + 0.55 * k, -zb),
                       (wx - 0.55 * k, -zb)]
                self._poly(sc, img, [(p[0] * 1.0 + (p[0] - wx) * 0.15, p[1]) for p in pts],
                           _rgb(235, 235, 230))
                self._poly(sc, img, pts, glass)
                if lights and r.random() < 0.4:
                    p = np.round(sc.tex(pts) * 16).astype(np.int32)
                    lc = _pick(r, (_rgb(255, 200, 120), _rgb(255, 230, 190), _rgb(200, 210, 255)))
                    cv2.fillPoly(emit, [p], tuple(float(c) * 0.6 for c in lc), cv2.LINE_8, shift=4)

    def _tree(self, sc, img, emit, r, x, w, h, lights):
        trunk = _rgb(70, 55, 45)
        self._poly(sc, img, [(x - 0.15, -h * 0.5), (x + 0.15, -h * 0.5), (x + 0.2, 0.3),
                             (x - 0.2, 0.3)], trunk)
        green = _rgb(*_pick(r, ((60, 85, 40), (45, 70, 35), (80, 95, 45), (95, 80, 40))))
        for _ in range(14):
            cx, cz = x + r.normal(0, w * 0.25), h * 0.72 + r.normal(0, h * 0.12)
            rad = w * r.uniform(0.25, 0.45)
            p = np.round(sc.tex([(cx, -cz)])[0] * 16).astype(int)
            c = _vary(r, green, 0.1)
            cv2.circle(img, (int(p[0]), int(p[1])), int(rad * sc.d * 16),
                       (float(c[0]), float(c[1]), float(c[2]), 1.0), -1, cv2.LINE_8, shift=4)

    def _hedge(self, sc, img, emit, r, x, w, h, lights):
        green = _vary(r, _rgb(60, 90, 45), 0.1)
        xs = np.linspace(x, x + w, 24)
        top = -(h + r.normal(0, 0.06, xs.size))
        pts = list(zip(xs, top)) + [(x + w, 0.5), (x, 0.5)]
        self._poly(sc, img, pts, green)

    def _fence(self, sc, img, emit, r, x, w, h, lights):
        col = _vary(r, _pick(r, (_rgb(150, 110, 80), _rgb(235, 235, 230), _rgb(90, 80, 70))), 0.05)
        step = r.uniform(0.12, 0.2)
        for px in np.arange(x, x + w, step):
            self._poly(sc, img, [(px, -h), (px + step * 0.8, -h), (px + step * 0.8, 0.5),
                                 (px, 0.5)], col)

    def _wall(self, sc, img, emit, r, x, w, h, lights):
        col = _vary(r, _rgb(*_pick(r, ((160, 80, 60), (190, 185, 175), (150, 140, 120)))), 0.05)
        self._poly(sc, img, [(x, -h), (x + w, -h), (x + w, 0.5), (x, 0.5)], col)

    def _car(self, sc, img, emit, r, x, w, h, lights):
        col = _vary(r, _rgb(*_pick(r, ((200, 200, 205), (30, 30, 35), (150, 30, 30), (40, 60, 110),
                                        (120, 120, 125), (230, 230, 230)))), 0.05)
        body = [(x, -0.35), (x + w, -0.35), (x + w, -0.95), (x + w * 0.78, -1.0),
                (x + w * 0.65, -1.45), (x + w * 0.25, -1.45), (x + w * 0.12, -1.0), (x, -0.95)]
        self._poly(sc, img, body, col)
        self._poly(sc, img, [(x + w * 0.28, -1.0), (x + w * 0.63, -1.0), (x + w * 0.6, -1.38),
                             (x + w * 0.3, -1.38)], _rgb(40, 45, 55))
        for wx in (x + w * 0.2, x + w * 0.8):
            p = np.round(sc.tex([(wx, -0.32)])[0] * 16).astype(int)
            cv2.circle(img, (int(p[0]), int(p[1])), int(0.32 * sc.d * 16), (0.05, 0.05, 0.05, 1.0),
                       -1, cv2.LINE_8, shift=4)

    def _lamp(self, sc, img, emit, r, x, w, h, lights):
        self._poly(sc, img, [(x - 0.06, -h), (x + 0.06, -h), (x + 0.06, 0.5), (x - 0.06, 0.5)],
                   _rgb(60, 62, 64))
        self._poly(sc, img, [(x - 0.25, -h - 0.2), (x + 0.25, -h - 0.2), (x + 0.25, -h),
                             (x - 0.25, -h)], _rgb(80, 80, 80))
        if lights:
            p = np.round(sc.tex([(x, -h)])[0] * 16).astype(int)
            lc = _pick(r, (_rgb(255, 170, 80), _rgb(255, 240, 220)))
            cv2.circle(emit, (int(p[0]), int(p[1])), int(0.7 * sc.d * 16),
                       tuple(float(c) * 4.0 for c in lc), -1, cv2.LINE_8, shift=4)


# ---------------------------------------------------------------------------
# doormats, rugs and ground overlays
# ---------------------------------------------------------------------------

_MAT_STYLES = ("coir", "rubber_holes", "rubber_ribs", "striped", "bordered", "printed")
_FABRIC = ((180, 40, 40), (40, 60, 120), (220, 200, 160), (60, 100, 70), (200, 150, 50),
           (120, 120, 125), (30, 30, 32), (235, 230, 220), (150, 90, 140), (90, 60, 45),
           (80, 150, 170), (210, 110, 60))
_WORDS = ("WELCOME", "HELLO", "HOME", "HI", "GO AWAY", "HEY", "OH HI", "NAMASTE",
          "HELLO AGAIN", "BIENVENUE", "WILLKOMMEN", "COME IN", "WIPE PAWS", "OLA", "HOLA")
_FONTS = (cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX,
          cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_SCRIPT_SIMPLEX)


def _sdf_box(u, v, hx, hy, rc):
    qx, qy = np.abs(u) - (hx - rc), np.abs(v) - (hy - rc)
    out = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return out + np.minimum(np.maximum(qx, qy), 0) - rc


class _Mat:
    """A doormat or rug lying on the floor: local raster in the mat's own frame
    (u along its length, v toward the street), warped onto each canvas."""

    def __init__(self, rng, cx, cy, angle, rug=False):
        self.cx, self.cy, self.angle = cx, cy, angle
        if rug:
            self.L, self.W = rng.uniform(0.9, 1.7), rng.uniform(0.6, 1.0)
        else:
            self.L, self.W = rng.uniform(0.55, 0.95), rng.uniform(0.38, 0.6)
        self.style = _pick(rng, _MAT_STYLES, (0.32, 0.14, 0.12, 0.16, 0.12, 0.14) if not rug
                           else (0.05, 0.0, 0.05, 0.4, 0.25, 0.25))
        self.name = ("rug " if rug else "doormat ") + self.style
        self.shape = _pick(rng, ("rect", "rounded", "halfmoon", "oval"),
                           (0.6, 0.2, 0.15, 0.05) if not rug else (0.7, 0.1, 0.0, 0.2))
        self.rc = rng.uniform(0.005, 0.03) if self.shape == "rect" else min(self.L, self.W) * 0.3
        self.key = int(rng.integers(1, 1 << 20))
        fab = [_vary(rng, _rgb(*c), 0.05) for c in rng.permutation(np.array(_FABRIC))[:4]]
        self.cols = fab
        self.base = {"coir": _vary(rng, _rgb(182, 134, 78), 0.08),
                     "rubber_holes": _vary(rng, _pick(rng, (_rgb(35, 35, 36), _rgb(55, 55, 57),
                                                            _rgb(70, 50, 40))), 0.05),
                     "rubber_ribs": _vary(rng, _pick(rng, (_rgb(40, 40, 42), _rgb(60, 62, 66),
                                                           _rgb(90, 60, 45))), 0.05)}.get(
            self.style, fab[0])
        self.ink = _pick(rng, (_rgb(25, 22, 20), _rgb(60, 30, 20), _rgb(30, 60, 40),
                               _rgb(140, 30, 30), fab[1]))
        self.border = None
        if self.style in ("coir", "bordered", "rubber_ribs", "printed") and rng.random() < 0.6:
            self.border = rng.uniform(0.03, 0.09)
        self.text = None
        if (self.style == "coir" and rng.random() < 0.6) or \
                (self.style in ("printed", "bordered") and rng.random() < 0.25):
            word = _pick(rng, _WORDS) if rng.random() < 0.7 else "".join(
                chr(int(c)) for c in rng.integers(65, 91, int(rng.integers(3, 8))))
            self.text = (word, _pick(rng, _FONTS), rng.uniform(0.5, 0.8))
        self.pattern = _pick(rng, ("checks", "chevron", "diamond", "dots", "frames", "blobs"))
        self.period = rng.uniform(0.05, 0.15)
        self.hole = (rng.uniform(0.025, 0.05), rng.uniform(0.45, 0.7))
        self.rib = rng.uniform(0.004, 0.016)
        self.stripes = rng.uniform(0.02, 0.12, 12)
        self.fringe = rug and rng.random() < 0.5
        self.blob_pts = rng.uniform(-1, 1, (14, 2)), rng.uniform(0.02, 0.08, 14), \
            rng.integers(0, 4, 14)
        self._cache = {}
        r = math.hypot(self.L, self.W) / 2 + 0.05
        self.bbox = (cx - r, cx + r, cy - r, cy + r)

    def footprint(self):
        c, s = math.cos(self.angle), math.sin(self.angle)
        pts = []
        for u, v in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            x, y = u * self.L / 2, v * self.W / 2
            pts.append((self.cx + c * x - s * y, self.cy + s * x + c * y))
        return np.array(pts)

    def raster(self, d, ns):
        if d in self._cache:
            return self._cache[d]
        m = 0.06
        lc = _Canvas(-self.L / 2 - m, -self.W / 2 - m, math.ceil((self.L + 2 * m) * d),
                     math.ceil((self.W + 2 * m) * d), d)
        u, v = lc.U, lc.V
        hx, hy = self.L / 2, self.W / 2
        if self.shape == "halfmoon":
            k = np.sqrt((u / hx) ** 2 + ((v + hy) / (2 * hy)) ** 2)
            dist = np.maximum((k - 1.0) * min(hx, 2 * hy), -(v + hy))
        elif self.shape == "oval":
            k = np.sqrt((u / hx) ** 2 + (v / hy) ** 2)
            dist = (k - 1.0) * min(hx, hy)
        else:
            dist = _sdf_box(u, v, hx, hy, self.rc)
        alpha = _clip(0.5 - dist / lc.px, 0.0, 1.0).astype(_F32)
        col = self._design(lc, u, v, dist, ns)
        if self.style == "rubber_holes":
            p, f = self.hole
            hu = np.abs(np.mod(u, p) - p / 2) / (p * f / 2)
            hv = np.abs(np.mod(v, p * 0.6) - p * 0.3) / (p * 0.6 * f / 2)
            inside = np.maximum(hu, hv) < 1.0
            inner = dist < -0.035
            alpha = np.where(inside & inner, _F32(0.0), alpha) * _F32(1.0)
            rim = (np.maximum(hu, hv) < 1.25) & inner & ~inside
            col = np.where(rim[..., None], col * 0.7, col)
        if self.fringe:
            fr = (np.abs(u) > hx) & (np.abs(u) < hx + 0.045) & (np.abs(v) < hy - 0.01)
            fr &= np.mod(v, 0.012) < 0.006
            alpha = np.maximum(alpha, fr.astype(_F32) * 0.9)
            col = np.where(fr[..., None], self.cols[0] * 0.9 + 0.1, col)
        self._cache[d] = (lc, col.astype(_F32), alpha)
        return self._cache[d]

    def _design(self, lc, u, v, dist, ns):
        h, w = lc.h, lc.w
        base = np.broadcast_to(self.base, (h, w, 3)).astype(_F32)
        st = self.style
        if st == "coir":
            f = 0.3 * ns.field(lc, 0.003, self.key, aniso=3.0) + 0.1 * ns.field(lc, 0.03, self.key + 1)
            rows = 0.06 * np.sin(v * _F32(2 * math.pi / 0.009))
            col = base * (1.0 + f + rows)[..., None]
        elif st == "rubber_ribs":
            rib = np.abs(np.sin(u * _F32(math.pi / self.rib)))
            col = base * (0.75 + 0.45 * rib)[..., None]
        elif st == "rubber_holes":
            col = base * (1.0 + 0.05 * ns.field(lc, 0.01, self.key))[..., None]
        elif st == "striped":
            edges = np.cumsum(np.concatenate([[0.0], self.stripes]))
            k = np.searchsorted(edges, np.mod(u + self.L, edges[-1]), side="right") - 1
            pal = np.stack(self.cols)
            col = pal[np.mod(np.broadcast_to(k, (h, w)), len(pal))]
            col = col * (1.0 + 0.12 * ns.field(lc, 0.003, self.key, aniso=2.0))[..., None]
        elif st == "bordered":
            col = base * (1.0 + 0.08 * ns.field(lc, 0.004, self.key))[..., None]
            line = (dist > -0.11) & (dist < -0.095)
            col = np.where(line[..., None], self.cols[2], col)
        else:
            col = self._printed(lc, u, v, base, ns)
        if self.border is not None:
            band = _smoothstep(-self.border - 0.004, -self.border, dist)[..., None]
            ink = self.ink if st == "coir" else self.cols[1]
            col = col + (ink * (col / np.maximum(base, 0.05)) - col) * band * 0.9
        if self.text is not None:
            col = self._lettering(lc, col)
        return col

    def _printed(self, lc, u, v, base, ns):
        p = self.period
        c1, c2 = self.cols[1], self.cols[2]
        pat = self.pattern
        if pat == "checks":
            a = (np.mod(u, p) < p / 2).astype(_F32)
            b = (np.mod(v, p) < p / 2).astype(_F32)
            t = (a + b) * 0.5
            col = _mix_col(base, c1, np.broadcast_to(t, base.shape[:2]).astype(_F32))
        elif pat == "chevron":
            z = np.mod(v + np.abs(np.mod(u, p) - p / 2), p) < p / 2
            col = np.where(z[..., None], base, c1)
        elif pat == "diamond":
            z = np.mod(np.abs(u) + np.abs(v), p) < p / 2
            col = np.where(z[..., None], base, c1)
        elif pat == "dots":
            z = np.hypot(np.mod(u, p) - p / 2, np.mod(v, p) - p / 2) < p * 0.25
            col = np.where(z[..., None], c1, base)
        elif pat == "frames":
            z = np.mod(np.maximum(np.abs(u) / self.L, np.abs(v) / self.W) * 8.0, 1.0) < 0.35
            col = np.where(z[..., None], c2, base)
        else:
            col = base.copy()
            pts, rad, ci = self.blob_pts
            for (x, y), r, k in zip(pts, rad, ci):
                m = np.hypot(u - x * self.L * 0.4, (v - y * self.W * 0.35) * 1.6) < r
                col = np.where(m[..., None], self.cols[k], col)
        return col * (1.0 + 0.1 * ns.field(lc, 0.003, self.key + 3))[..., None]

    def _lettering(self, lc, col):
        word, font, frac = self.text
        th = max(1, int(round(0.012 * lc.d)))
        (tw, tht), _ = cv2.getTextSize(word, font, 1.0, th)
        scale = min(frac * self.L * lc.d / max(tw, 1), 0.3 * self.W * lc.d / max(tht, 1))
        th = max(1, int(round(scale * 2.2)))
        (tw, tht), base = cv2.getTextSize(word, font, scale, th)
        mask = np.zeros((lc.h, lc.w), np.uint8)
        org = (int(lc.w / 2 - tw / 2), int(lc.h / 2 + tht / 2))
        cv2.putText(mask, word, org, font, scale, 255, th, cv2.LINE_AA)
        # The text reads for a visitor facing the door: mirrored in x here.
        a = (np.fliplr(mask).astype(_F32) / 255.0)[..., None]
        return col + (self.ink * 0.9 - col) * a

    def draw(self, cv, ns, alb, gloss, ao):
        if not cv.overlaps(*self.bbox) or self.L * cv.d < 3:
            return
        lc, col, alpha = self.raster(cv.d, ns)
        t = cv.tex(np.array([[self.bbox[0], self.bbox[2]], [self.bbox[1], self.bbox[3]]]))
        c0, r0 = max(0, int(t[0, 0])), max(0, int(t[0, 1]))
        c1, r1 = min(cv.w, int(t[1, 0]) + 2), min(cv.h, int(t[1, 1]) + 2)
        if c1 <= c0 or r1 <= r0:
            return
        ca, sa = math.cos(self.angle), math.sin(self.angle)
        # canvas texel (c, r) -> world -> mat frame -> mat raster texel
        wx0, wy0 = cv.x0 + (c0 + 0.5) / cv.d - self.cx, cv.y0 + (r0 + 0.5) / cv.d - self.cy
        M = np.array([[ca, sa, (ca * wx0 + sa * wy0 - lc.x0) * lc.d - 0.5],
                      [-sa, ca, (-sa * wx0 + ca * wy0 - lc.y0) * lc.d - 0.5]])
        src = np.dstack([col, alpha])
        out = cv2.warpAffine(src, M, (c1 - c0, r1 - r0), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                             borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        a = out[..., 3:4]
        sl = (slice(r0, r1), slice(c0, c1))
        # a mat stands a centimetre proud: a soft dark rim around it on the floor
        halo = cv2.GaussianBlur(out[..., 3], (0, 0), max(0.6, 0.012 * cv.d))
        ao[sl] *= 1.0 - 0.35 * _clip(halo - out[..., 3], 0.0, 1.0)
        if self.style == "rubber_holes":
            ao[sl] *= 1.0 - 0.55 * _clip(halo, 0.0, 1.0)
        alb[sl] = alb[sl] + (out[..., :3] - alb[sl]) * a
        if isinstance(gloss, np.ndarray):
            gloss[sl] *= 1.0 - a[..., 0]


def _walk(rng, region, n, lo, hi, turn):
    """A wandering polyline (crack, twig) starting somewhere in region."""
    xa, xb, ya, yb = region
    a = rng.uniform(0, 2 * math.pi) + np.cumsum(rng.normal(0.0, turn, n))
    step = rng.uniform(lo, hi, n)[:, None] * np.stack([np.cos(a), np.sin(a)], 1)
    p0 = np.array([[rng.uniform(xa, xb), rng.uniform(ya, yb)]])
    return np.concatenate([p0, p0 + np.cumsum(step, 0)])


class _Overlays:
    """Leaves, twigs, litter, stains, cracks, wet patches, puddles, chalk and
    muddy footprints scattered over the visible ground (world coordinates)."""

    def __init__(self, rng, lay, region, look):
        xa, xb, ya, yb = region
        area = max(1.0, (xb - xa) * (yb - ya))
        self.key = int(rng.integers(1, 1 << 20))
        u = rng.random()
        n_leaves = 0 if u < 0.45 else int(rng.integers(5, 60)) if u < 0.8 else int(rng.integers(60, 320))
        n_leaves = int(min(n_leaves, 40 * area))
        lx = rng.uniform(xa, xb, n_leaves)
        ly = rng.uniform(ya, yb, n_leaves)
        wallside = rng.random(n_leaves) < 0.35        # leaves pile up against the wall
        ly = np.where(wallside, np.abs(rng.normal(0.0, 0.25, n_leaves)) + 0.02, ly)
        autumn = _palette(((150, 90, 40), (180, 120, 50), (120, 70, 40), (200, 160, 60),
                           (90, 60, 40), (110, 120, 50), (160, 60, 30), (70, 50, 35)))
        self.leaves = (lx, ly, rng.uniform(0.025, 0.085, n_leaves), rng.uniform(0.35, 0.6, n_leaves),
                       rng.uniform(0, 180, n_leaves),
                       autumn[rng.integers(0, len(autumn), n_leaves)] * rng.uniform(0.8, 1.15, (n_leaves, 1)))
        self.twigs = [(_walk(rng, region, int(rng.integers(2, 5)), 0.03, 0.1, 0.4),
                       rng.uniform(0.003, 0.009))
                      for _ in range(int(rng.integers(0, 14)) if rng.random() < 0.5 else 0)]
        self.litter = []
        for _ in range(int(rng.integers(0, 7)) if rng.random() < 0.35 else 0):
            c = _pick(rng, (_rgb(235, 235, 230), _rgb(230, 220, 190), _rgb(200, 40, 40),
                            _rgb(60, 120, 200), _rgb(240, 200, 60)))
            self.litter.append((rng.uniform(xa, xb), rng.uniform(ya, yb), rng.uniform(0.01, 0.06),
                                rng.uniform(0.008, 0.04), rng.uniform(0, 180), c))
        self.stains = []
        for _ in range(int(rng.integers(0, 9)) if rng.random() < 0.6 else 0):
            big = rng.random() < 0.4
            r = rng.uniform(0.1, 0.5) if big else rng.uniform(0.008, 0.04)
            x, y, s = rng.uniform(xa, xb), rng.uniform(ya, yb), rng.uniform(0.08, 0.25)
            # a big stain is a cluster of blotches, not one clean ellipse
            for _ in range(int(rng.integers(3, 7)) if big else 1):
                rx = r * rng.uniform(0.3, 0.7) if big else r
                self.stains.append((x + rng.normal(0, r * 0.4) * big, y + rng.normal(0, r * 0.4) * big,
                                    rx, rx * rng.uniform(0.4, 1.0), rng.uniform(0, 180),
                                    s * rng.uniform(0.6, 1.0)))
        self.cracks = [(_walk(rng, region, int(rng.integers(6, 30)), 0.02, 0.08, 0.35),
                        rng.uniform(0.0015, 0.005))
                       for _ in range(int(rng.integers(1, 6)) if rng.random() < 0.5 else 0)]
        wet_p = {"overcast": 0.35, "dusk": 0.25, "lamp_night": 0.25, "ir_night": 0.12}.get(look.name, 0.1)
        self.wet = rng.random() < wet_p
        self.wet_thr = rng.uniform(0.1, 0.5)
        self.wet_cell = rng.uniform(0.4, 1.2)
        self.chalk = []
        if rng.random() < 0.06:
            cols = (_rgb(250, 180, 200), _rgb(180, 220, 250), _rgb(250, 240, 160), _rgb(240, 240, 240),
                    _rgb(190, 250, 180))
            x0, y0 = rng.uniform(xa, xb), rng.uniform(ya, yb)
            if rng.random() < 0.5:                    # hopscotch squares
                s = rng.uniform(0.3, 0.45)
                for k in range(int(rng.integers(4, 9))):
                    cx = x0 + (s * 0.5 * (-1) ** k if k % 3 else 0)
                    cy = y0 + k * s
                    sq = np.array([(cx - s / 2, cy), (cx + s / 2, cy), (cx + s / 2, cy + s),
                                   (cx - s / 2, cy + s), (cx - s / 2, cy)])
                    self.chalk.append((sq, _pick(rng, cols)))
            for _ in range(int(rng.integers(1, 6))):
                t = np.linspace(0, 1, 20)
                c = rng.uniform(-0.5, 0.5, (4, 2)) + (x0, y0)
                pts = ((1 - t) ** 3)[:, None] * c[0] + (3 * (1 - t) ** 2 * t)[:, None] * c[1] + \
                    (3 * (1 - t) * t ** 2)[:, None] * c[2] + (t ** 3)[:, None] * c[3]
                self.chalk.append((pts, _pick(rng, cols)))
        self.prints = []
        if rng.random() < (0.2 if self.wet else 0.05):
            x = rng.uniform(lay.ax0, lay.ax1)
            for k in range(int(rng.integers(3, 10))):
                y = lay.front + 1.5 - k * 0.33
                if y < 0.1:
                    break
                self.prints.append((x + (0.09 if k % 2 else -0.09) + rng.normal(0, 0.02), y,
                                    rng.normal(math.pi / 2, 0.1)))
            self.print_col = _pick(rng, (_rgb(70, 55, 40), _rgb(40, 40, 40)))

    def draw(self, cv, hard, alb, gloss, ns):
        """Draw onto albedo/gloss of one ground canvas; hard (h,w) marks paved
        zones, where stains, cracks, puddles and chalk can be."""
        h, w = cv.h, cv.w
        x0, x1, y0, y1 = cv.bounds()
        if self.stains or self.cracks:
            dark = np.zeros((h, w), _F32)
            for (x, y, rx, ry, ang, s) in self.stains:
                if rx * cv.d < 0.7 or not cv.overlaps(x - rx, x + rx, y - ry, y + ry):
                    continue
                c = cv.tex([(x, y)])[0]
                cv2.ellipse(dark, (int(c[0] * 16), int(c[1] * 16)),
                            (max(1, int(rx * cv.d * 16)), max(1, int(ry * cv.d * 16))),
                            ang, 0, 360, float(s), -1, cv2.LINE_8, shift=4)
            if dark.any():
                dark = cv2.GaussianBlur(dark, (0, 0), max(0.7, 0.015 * cv.d))
                dark *= _clip(0.75 + 0.6 * ns.field(cv, 0.06, self.key + 1), 0.0, 1.0)
            cm = np.zeros((h, w), np.uint8)
            for pts, wd in self.cracks:
                if cv.d * 0.004 < 0.3:
                    continue
                p = _polyline_px(cv, pts)
                cv2.polylines(cm, [p], False, 255, max(1, int(round(wd * cv.d))), cv2.LINE_AA, shift=4)
            dark = np.maximum(dark, cm.astype(_F32) * _F32(0.55 / 255.0))
            alb *= (1.0 - dark * hard)[..., None]
        if self.wet:
            f = ns.fbm(cv, self.wet_cell, 3, self.key)
            wet = _smoothstep(self.wet_thr - 0.1, self.wet_thr + 0.2, f) * hard
            pud = _smoothstep(self.wet_thr + 0.28, self.wet_thr + 0.31, f) * hard
            alb *= (1.0 - 0.28 * wet - 0.25 * pud)[..., None]
            np.maximum(gloss, 0.45 * wet + 0.5 * pud, out=gloss)
        if self.chalk or self.prints:
            ov = np.zeros((h, w, 3), np.uint8)
            oa = np.zeros((h, w), np.uint8)
            for pts, col in self.chalk:
                p = _polyline_px(cv, pts)
                th = max(1, int(round(0.025 * cv.d)))
                c = tuple(int(v * 255) for v in col)
                cv2.polylines(ov, [p], False, c, th, cv2.LINE_AA, shift=4)
                cv2.polylines(oa, [p], False, 170, th, cv2.LINE_AA, shift=4)
            for (x, y, ang) in self.prints:
                c = cv.tex([(x, y)])[0]
                col = tuple(int(v * 255) for v in self.print_col)
                for dx, rx, ry in ((0.04, 0.045, 0.04), (-0.07, 0.035, 0.03)):
                    q = cv.tex([(x + dx * math.cos(ang), y + dx * math.sin(ang))])[0]
                    cv2.ellipse(ov, (int(q[0] * 16), int(q[1] * 16)),
                                (max(1, int(rx * cv.d * 16)), max(1, int(ry * cv.d * 16))),
                                math.degrees(ang), 0, 360, col, -1, cv2.LINE_AA, shift=4)
                    cv2.ellipse(oa, (int(q[0] * 16), int(q[1] * 16)),
                                (max(1, int(rx * cv.d * 16)), max(1, int(ry * cv.d * 16))),
                                math.degrees(ang), 0, 360, 110, -1, cv2.LINE_AA, shift=4)
            a = (oa.astype(_F32) / 255.0 * hard)[..., None]
            alb += (ov.astype(_F32) / 255.0 - alb) * a
        self._scatter(cv, alb)

    def _scatter(self, cv, alb):
        lx, ly, ll, lw, la, lc = self.leaves
        sel = np.flatnonzero((lx > cv.x0 - 0.1) & (lx < cv.x0 + cv.w / cv.d + 0.1) &
                             (ly > cv.y0 - 0.1) & (ly < cv.y0 + cv.h / cv.d + 0.1) & (ll * cv.d > 1.2))
        if not (sel.size or self.twigs or self.litter):
            return
        ov = np.zeros((cv.h, cv.w, 3), np.uint8)
        oa = np.zeros((cv.h, cv.w), np.uint8)
        if sel.size:
            t = cv.tex(np.stack([lx[sel], ly[sel]], 1)) * 16
            for k, i in enumerate(sel):
                c = (int(t[k, 0]), int(t[k, 1]))
                ax = (max(1, int(ll[i] * 0.5 * cv.d * 16)), max(1, int(ll[i] * lw[i] * 0.5 * cv.d * 16)))
                col = tuple(int(min(255, v * 255)) for v in lc[i])
                cv2.ellipse(ov, c, ax, float(la[i]), 0, 360, col, -1, cv2.LINE_AA, shift=4)
                cv2.ellipse(oa, c, ax, float(la[i]), 0, 360, 255, -1, cv2.LINE_AA, shift=4)
        for pts, wd in self.twigs:
            if wd * cv.d < 0.4:
                continue
            p = _polyline_px(cv, pts)
            th = max(1, int(round(wd * cv.d)))
            cv2.polylines(ov, [p], False, (30, 45, 60), th, cv2.LINE_AA, shift=4)
            cv2.polylines(oa, [p], False, 255, th, cv2.LINE_AA, shift=4)
        for (x, y, a, b, ang, col) in self.litter:
            if a * cv.d < 1.0:
                continue
            c = cv.tex([(x, y)])[0]
            box = cv2.boxPoints(((c[0], c[1]), (a * cv.d, b * cv.d), ang))
            p = np.round(box * 16).astype(np.int32)
            cv2.fillPoly(ov, [p], tuple(int(v * 255) for v in col), cv2.LINE_AA, shift=4)
            cv2.fillPoly(oa, [p], 255, cv2.LINE_AA, shift=4)
        a = (oa.astype(_F32) / 255.0)[..., None]
        alb += (ov.astype(_F32) / 255.0 - alb) * a


# ---------------------------------------------------------------------------
# meshes for clutter
# ---------------------------------------------------------------------------

class _Mesh:
    """An object as polygons (metres, z up) plus round sprites (leaves, knobs).

    Built around the origin on z = 0, then placed on the ground with place().
    `convex` objects cast one hull-shaped shadow; others cast one per face.
    """

    def __init__(self, kind, radius, convex=True):
        self.kind, self.radius, self.convex = kind, radius, convex
        self.polys, self.cols, self.two, self.gloss, self.veg = [], [], [], [], []
        self.blobs = []
        self.z0 = 0.0
        self.xy = (0.0, 0.0)

    def face(self, pts, col, two=False, gloss=0.0, veg=0.0):
        self.polys.append(np.asarray(pts, np.float64))
        self.cols.append(np.asarray(col, _F32))
        self.two.append(two)
        self.gloss.append(gloss)
        self.veg.append(veg)

    def blob(self, c, r, col, n, veg=0.0, aspect=1.0, angle=0.0):
        self.blobs.append((np.asarray(c, float), float(r), np.asarray(col, _F32),
                           np.asarray(n, float) / max(1e-9, float(np.linalg.norm(n))), veg,
                           aspect, angle))

    def transform(self, R, t):
        t = np.asarray(t, float)
        self.polys = [p @ R.T + t for p in self.polys]
        self.blobs = [(c @ R.T + t, r, col, n @ R.T, v, a, ang)
                      for (c, r, col, n, v, a, ang) in self.blobs]

    def settle(self):
        """Lift or drop the object so that its lowest point touches z = 0."""
        z = self.points()[:, 2].min()
        self.transform(np.eye(3), (0.0, 0.0, -z))

    def place(self, x, y, z, yaw, tilt=None):
        c, s = math.cos(yaw), math.sin(yaw)
        R = np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])
        if tilt is not None:
            R = R @ tilt
        self.transform(R, (x, y, z))
        self.z0, self.xy = z, (x, y)
        return self

    def points(self):
        pts = [p for p in self.polys]
        if self.blobs:
            pts.append(np.array([b[0] for b in self.blobs]))
        return np.concatenate(pts) if pts else np.zeros((0, 3))


def _rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1.0, 0, 0], [0, c, -s], [0, s, c]])


def _rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1.0, 0], [-s, 0, c]])


def _circle(r, n, cx=0.0, cy=0.0, ry=None):
    t = np.linspace(0.0, 2 * math.pi, n, endpoint=False)
    return np.stack([cx + r * np.cos(t), cy + (ry if ry is not None else r) * np.sin(t)], 1)


def _rect(w, d, cx=0.0, cy=0.0):
    return np.array([(cx - w / 2, cy - d / 2), (cx + w / 2, cy - d / 2),
                     (cx + w / 2, cy + d / 2), (cx - w / 2, cy + d / 2)])


def _xf(pts, dx, dy, ang):
    c, s = math.cos(ang), math.sin(ang)
    p = np.asarray(pts, float)
    return np.stack([dx + c * p[:, 0] - s * p[:, 1], dy + s * p[:, 0] + c * p[:, 1]], 1)


def _loft(m, pb, pt, z0, z1, col, bands=1, cap=True, top=None, two=False, gloss=0.0, veg=0.0):
    """Side walls between a bottom outline pb at z0 and a top outline pt at z1
    (both counter-clockwise seen from above), in `bands` rings, and a lid."""
    pb, pt = np.asarray(pb, float), np.asarray(pt, float)
    n = len(pb)
    for k in range(bands):
        ta, tb = k / bands, (k + 1) / bands
        ra, rb = pb + (pt - pb) * ta, pb + (pt - pb) * tb
        za, zb = z0 + (z1 - z0) * ta, z0 + (z1 - z0) * tb
        for i in range(n):
            j = (i + 1) % n
            m.face([(ra[i, 0], ra[i, 1], za), (ra[j, 0], ra[j, 1], za),
                    (rb[j, 0], rb[j, 1], zb), (rb[i, 0], rb[i, 1], zb)], col, two, gloss, veg)
    if cap:
        m.face([(p[0], p[1], z1) for p in pt], col if top is None else top, two, gloss, veg)


def _frustum(m, r0, r1, z0, z1, col, n=16, cx=0.0, cy=0.0, **kw):
    _loft(m, _circle(r0, n, cx, cy), _circle(r1, n, cx, cy), z0, z1, col, **kw)


def _disc(m, r, z, col, n=16, cx=0.0, cy=0.0, ry=None, gloss=0.0):
    m.face([(p[0], p[1], z) for p in _circle(r, n, cx, cy, ry)], col, gloss=gloss)


def _ellipsoid(m, c, r, col, nu=12, nv=7, colfn=None, power=1.0, flat_bottom=None,
               perturb=None, gloss=0.0, two=False):
    """(Super)ellipsoid from latitude/longitude quads; colfn(i, j) may colour
    each quad (ball panels); flat_bottom clamps z so it sits on the ground."""
    lat = np.linspace(-math.pi / 2, math.pi / 2, nv + 1)
    lon = np.linspace(0.0, 2 * math.pi, nu + 1)
    cl, sl = np.cos(lat)[:, None], np.sin(lat)[:, None]
    co, so = np.cos(lon)[None, :], np.sin(lon)[None, :]

    def f(v):
        return np.sign(v) * np.abs(v) ** power

    P = np.stack([r[0] * f(cl) * f(co), r[1] * f(cl) * f(so),
                  np.broadcast_to(r[2] * f(sl), (nv + 1, nu + 1))], -1)
    if perturb is not None:
        P = P * (1.0 + perturb[..., None])
    P = P + np.asarray(c, float)
    if flat_bottom is not None:
        P[..., 2] = np.maximum(P[..., 2], flat_bottom)
    for i in range(nv):
        for j in range(nu):
            q = [P[i, j], P[i, j + 1], P[i + 1, j + 1], P[i + 1, j]]
            m.face(q, col if colfn is None else colfn(i, j), two, gloss)


def _rod(m, p0, p1, r, col, n=6, gloss=0.0, caps=False):
    p0, p1 = np.asarray(p0, float), np.asarray(p1, float)
    a = p1 - p0
    ln = float(np.linalg.norm(a))
    if ln < 1e-6:
        return
    a /= ln
    e1 = np.cross(a, (0.0, 0.0, 1.0) if abs(a[2]) < 0.9 else (1.0, 0.0, 0.0))
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(a, e1)
    t = np.linspace(0.0, 2 * math.pi, n, endpoint=False)
    ring = r * (np.cos(t)[:, None] * e1 + np.sin(t)[:, None] * e2)
    for i in range(n):
        j = (i + 1) % n
        m.face([p0 + ring[i], p0 + ring[j], p1 + ring[j], p1 + ring[i]], col, False, gloss)
    if caps:
        m.face([p1 + q for q in ring], col, False, gloss)
        m.face([p0 + q for q in ring[::-1]], col, False, gloss)


def _path_rods(m, pts, r, col, n=5, gloss=0.0):
    """A tube along a polyline (hoses, handles, tyres), all segments at once."""
    pts = np.asarray(pts, float)
    a = pts[1:] - pts[:-1]
    ln = np.linalg.norm(a, axis=1, keepdims=True)
    ok = ln[:, 0] > 1e-6
    if not ok.any():
        return
    p0, a = pts[:-1][ok], a[ok] / ln[ok]
    ref = np.where(np.abs(a[:, 2:3]) < 0.9, (0.0, 0.0, 1.0), (1.0, 0.0, 0.0))
    e1 = np.cross(a, ref)
    e1 /= np.linalg.norm(e1, axis=1, keepdims=True)
    e2 = np.cross(a, e1)
    t = np.linspace(0.0, 2 * math.pi, n, endpoint=False)
    ring = r * (np.cos(t)[None, :, None] * e1[:, None] + np.sin(t)[None, :, None] * e2[:, None])
    b0 = p0[:, None] + ring
    b1 = pts[1:][ok][:, None] + ring
    col = np.asarray(col, _F32)
    for s in range(len(p0)):
        for i in range(n):
            j = (i + 1) % n
            m.polys.append(np.array([b0[s, i], b0[s, j], b1[s, j], b1[s, i]]))
            m.cols.append(col)
            m.two.append(False)
            m.gloss.append(gloss)
            m.veg.append(0.0)


def _arc(c, u, v, R, a0, a1, n):
    t = np.linspace(a0, a1, n)
    return np.asarray(c, float) + R * (np.cos(t)[:, None] * np.asarray(u, float)
                                       + np.sin(t)[:, None] * np.asarray(v, float))


def _leaves(m, rng, centre, radii, count, greens, size, veg=1.0, flowers=None, lift=0.0):
    """Leaf sprites spread over an ellipsoid, each shaded by its outward normal."""
    d = rng.normal(0.0, 1.0, (count, 3))
    d /= np.linalg.norm(d, axis=1, keepdims=True)
    d[:, 2] = np.abs(d[:, 2]) * 0.8 + lift
    rr = rng.uniform(0.55, 1.0, (count, 1)) ** 0.5
    pts = np.asarray(centre) + d * np.asarray(radii) * rr
    pal = np.stack(greens)
    cols = pal[rng.integers(0, len(pal), count)] * rng.normal(1.0, 0.12, (count, 1)) \
        * rng.normal(1.0, 0.04, (count, 3))
    if flowers is not None:
        fl = rng.random(count) < 0.2
        cols[fl] = flowers * rng.normal(1.0, 0.1, (int(fl.sum()), 1))
    cols = _clip(cols, 0.0, 1.0).astype(_F32)
    nrm = d + (0.0, 0.0, 0.4)
    nrm /= np.linalg.norm(nrm, axis=1, keepdims=True)
    sizes = size * rng.uniform(0.6, 1.3, count)
    aspect = rng.uniform(0.4, 0.8, count)
    ang = rng.uniform(0, 180, count)
    for k in range(count):
        m.blobs.append((pts[k], float(sizes[k]), cols[k], nrm[k], veg, float(aspect[k]), float(ang[k])))


_GREENS = [_rgb(60, 100, 40), _rgb(80, 120, 45), _rgb(45, 80, 35), _rgb(100, 135, 60),
           _rgb(70, 110, 70), _rgb(110, 120, 50)]
_PLASTIC = ((200, 40, 40), (40, 90, 180), (40, 150, 70), (240, 200, 40), (240, 120, 30),
            (230, 230, 225), (30, 30, 32), (150, 60, 160), (60, 180, 200))


def _shoe(m, rng, dx, dy, ang, L, W, upper, sole, boot=0.0, gloss=0.0):
    t = np.linspace(0.0, 2 * math.pi, 14, endpoint=False)
    o = np.stack([L / 2 * np.cos(t), W / 2 * np.sin(t) * (0.78 + 0.22 * np.cos(t))], 1)
    hs = rng.uniform(0.015, 0.03)
    _loft(m, _xf(o, dx, dy, ang), _xf(o, dx, dy, ang), 0.0, hs, sole, gloss=gloss * 0.5)
    h1 = rng.uniform(0.025, 0.045)
    o2 = o * 0.96
    _loft(m, _xf(o2, dx, dy, ang), _xf(o2 * (0.97, 0.92), dx, dy, ang), hs, hs + h1, upper,
          gloss=gloss)
    h2 = rng.uniform(0.025, 0.05)
    e = _circle(0.36 * L, 12, -0.12 * L, 0.0, 0.42 * W)
    _loft(m, _xf(e, dx, dy, ang), _xf((e + (0.03 * L, 0)) * (1.0, 0.85), dx, dy, ang),
          hs + h1, hs + h1 + h2, upper, gloss=gloss)
    ztop = hs + h1 + h2
    if boot > 0:
        s0 = _circle(0.42 * W, 12, -0.24 * L, 0.0, 0.5 * W)
        _loft(m, _xf(s0, dx, dy, ang), _xf(s0 * (1.0, 1.05), dx, dy, ang), ztop - 0.02,
              ztop + boot, upper, bands=2, cap=False, gloss=gloss)
        op = _circle(0.36 * W, 12, -0.24 * L, 0.0, 0.44 * W)
        m.face([(p[0], p[1], ztop + boot - 0.004) for p in _xf(op, dx, dy, ang)], upper * 0.25)
    else:
        op = _circle(0.17 * L, 10, -0.22 * L, 0.0, 0.3 * W)
        m.face([(p[0], p[1], ztop + 0.002) for p in _xf(op, dx, dy, ang)], upper * 0.22)


def _b_shoes(rng):
    kind = _pick(rng, ("trainers", "shoes", "boots", "wellies", "slippers"), (0.4, 0.2, 0.15, 0.15, 0.1))
    L = rng.uniform(0.24, 0.31) if rng.random() > 0.2 else rng.uniform(0.15, 0.2)
    W = L * rng.uniform(0.34, 0.4)
    upper = _vary(rng, _rgb(*_pick(rng, _FABRIC + ((20, 20, 22), (240, 240, 240), (110, 70, 40)))))
    sole = _pick(rng, (_rgb(240, 240, 235), _rgb(30, 30, 30), _rgb(180, 140, 90), upper * 0.8))
    boot, gloss = 0.0, 0.05
    if kind == "boots":
        boot, upper = rng.uniform(0.08, 0.2), _vary(rng, _pick(rng, (_rgb(110, 70, 40), _rgb(40, 30, 25),
                                                                    _rgb(150, 120, 80))))
    elif kind == "wellies":
        boot, gloss = rng.uniform(0.2, 0.32), 0.5
        upper = _vary(rng, _pick(rng, (_rgb(40, 70, 40), _rgb(20, 20, 22), _rgb(230, 190, 30),
                                       _rgb(180, 30, 50), _rgb(60, 90, 160))))
        sole = upper * 0.7
    m = _Mesh(kind, L * 0.75)
    pair = rng.random() < 0.8
    sep = W * rng.uniform(0.6, 0.9)
    for k, side in enumerate((-1.0, 1.0) if pair else (0.0,)):
        ang = rng.normal(0.0, 0.08 if rng.random() < 0.7 else 0.6)
        _shoe(m, rng, rng.normal(0, 0.02) + (rng.uniform(-0.1, 0.1) if rng.random() < 0.3 else 0),
              side * sep, ang, L, W, upper, sole, boot, gloss)
    if kind == "slippers":
        m.kind = "slippers"
    return m


def _b_paper_bag(rng):
    """Shopping bag of printed paper: open top showing a dark inside and often
    groceries, rope handles, slightly bowed sides and a logo panel."""
    w, d, h = rng.uniform(0.24, 0.34), rng.uniform(0.12, 0.18), rng.uniform(0.28, 0.42)
    col = _vary(rng, _rgb(*_pick(rng, ((240, 238, 232), (200, 40, 45), (40, 110, 60), (30, 40, 90),
                                       (20, 20, 22), (235, 120, 40), (230, 200, 60), (120, 60, 140)))), 0.04)
    m = _Mesh("paper bag", math.hypot(w, d) / 2)
    bottom, mid, top = _rect(w, d), _rect(w * 1.02, d * 1.08), _rect(w * 0.99, d * 0.92)
    _loft(m, bottom, mid, 0.0, h * 0.5, col, cap=False)
    _loft(m, mid, top, h * 0.5, h - 0.03, col, cap=False)
    _loft(m, top, top, h - 0.03, h, _clip(col * 1.12 + 0.03, 0.0, 1.0), cap=False)
    m.face([(p[0], p[1], h - 0.004) for p in _rect(w * 0.96, d * 0.86)], col * 0.15)
    logo = _vary(rng, _rgb(*_pick(rng, _FABRIC)))
    rope = _vary(rng, _pick(rng, (_rgb(230, 230, 225), _rgb(30, 30, 30), col * 0.7, logo)))
    for sy in (-1.0, 1.0):
        y = sy * (d * 0.54 + 0.002)
        x0, x1, z0, z1 = -w * 0.28, w * 0.28, h * 0.3, h * 0.62
        q = [(x0, y, z0), (x1, y, z0), (x1, y, z1), (x0, y, z1)]
        m.face(q if sy < 0 else q[::-1], logo)
        arc = _arc((0, sy * (d * 0.46 - 0.004), h - 0.01), (1, 0, 0), (0, 0, 1), w * 0.24, 0.0, math.pi, 8)
        _path_rods(m, arc, 0.005, rope, n=4)
    if rng.random() < 0.8:
        kind = rng.random()
        if kind < 0.3:
            m.blob((w * 0.1, 0.0, h + 0.03), 0.05, _rgb(205, 150, 80), (0, 0, 1), aspect=0.3, angle=30)
            m.blob((-w * 0.15, 0.0, h), 0.035, _rgb(190, 60, 40), (0, 0, 1))
        elif kind < 0.75:
            _leaves(m, rng, (0.0, 0.0, h), (w * 0.35, d * 0.4, 0.09), 40, _GREENS, 0.028)
        else:
            for k in range(int(rng.integers(1, 4))):
                _frustum(m, 0.03, 0.02, h - 0.05, h + rng.uniform(0.05, 0.14),
                         _vary(rng, _rgb(*_pick(rng, ((60, 120, 60), (200, 200, 210), (150, 40, 40))))),
                         n=8, cx=-w * 0.3 + k * 0.08, gloss=0.4)
    return m


def _b_plastic_bag(rng):
    r, h = rng.uniform(0.12, 0.2), rng.uniform(0.16, 0.3)
    col = _vary(rng, _rgb(*_pick(rng, ((235, 235, 230), (40, 90, 180), (25, 25, 28), (230, 200, 40),
                                       (60, 150, 70), (220, 60, 50)))), 0.05)
    m = _Mesh("plastic bag", r * 1.1)
    pert = _clip(rng.normal(0.0, 0.07, (8, 13)), -0.15, 0.15)
    pert[:, -1] = pert[:, 0]
    _ellipsoid(m, (0, 0, h * 0.45), (r, r * 0.75, h * 0.55), col, nu=12, nv=7, perturb=pert,
               flat_bottom=0.0, gloss=0.35)
    top = (0.0, 0.0, h * 0.98)
    for s in (-1.0, 1.0):
        arc = _arc((s * 0.03, 0.0, h * 0.95), (1, 0, 0), (0, 0, 1), 0.05, 0.0, math.pi, 6)
        _path_rods(m, arc, 0.006, col * 0.95, n=4, gloss=0.3)
    m.blob(top, 0.02, col, (0, 0, 1))
    return m


def _b_tote(rng):
    w, d, h = rng.uniform(0.34, 0.44), rng.uniform(0.05, 0.1), rng.uniform(0.3, 0.42)
    col = _vary(rng, _rgb(*_pick(rng, ((230, 222, 200), (30, 40, 80), (25, 25, 28), (180, 40, 50),
                                       (80, 110, 80), (150, 90, 140)))), 0.04)
    m = _Mesh("tote bag", w * 0.6)
    strap = col * 0.8 if rng.random() < 0.6 else _vary(rng, _rgb(*_pick(rng, _FABRIC)))
    if rng.random() < 0.35:                      # dropped flat, straps splayed out of its mouth
        col = _vary(rng, _rgb(*_pick(rng, ((30, 40, 80), (25, 25, 28), (180, 40, 50), (80, 110, 80),
                                           (60, 130, 150), (150, 90, 140)))), 0.04)
        strap = _vary(rng, _pick(rng, (_rgb(230, 222, 200), _rgb(25, 25, 28), _rgb(200, 160, 90))))
        body = _rect(w, h) + rng.normal(0.0, 0.012, (4, 2))
        _loft(m, body, body * 0.98, 0.0, 0.02, col)
        motif = _vary(rng, _rgb(*_pick(rng, _FABRIC)))
        if rng.random() < 0.5:
            _disc(m, w * 0.22, 0.021, motif, n=14, cy=-h * 0.05)
        else:
            m.face([(p[0], p[1], 0.021) for p in _rect(w * 0.5, h * 0.3, 0, -h * 0.05)], motif)
        for sx in (-1.0, 1.0):
            arc = _arc((sx * w * 0.18, h / 2 - 0.02, 0.012), (1, 0, 0), (0, 1, 0), w * 0.15, 0.0, math.pi, 8)
            _path_rods(m, arc, 0.012, strap, n=4)
        m.kind = "tote bag flat"
        return m
    b = _rect(w, d)
    t = _rect(w * 1.05, d * 0.7)
    _loft(m, b, t, 0.0, h, col, bands=3, cap=False)
    m.face([(p[0], p[1], h - 0.01) for p in _rect(w, d * 0.6)], col * 0.25)
    for sy in (-1.0, 1.0):
        tilt = rng.uniform(0.3, 1.2)
        arc = _arc((0.0, sy * d * 0.35, h), (1, 0, 0), (0, sy * math.sin(tilt), math.cos(tilt)),
                   w * 0.22, 0.0, math.pi, 7)
        _path_rods(m, arc, 0.008, strap, n=4)
    if rng.random() < 0.5:
        c = _vary(rng, _rgb(*_pick(rng, _FABRIC)))
        q = [(-w * 0.25, -d / 2 - 0.003, h * 0.3), (w * 0.25, -d / 2 - 0.003, h * 0.3),
             (w * 0.25, -d / 2 - 0.003, h * 0.7), (-w * 0.25, -d / 2 - 0.003, h * 0.7)]
        m.face(q, c)
    return m


def _b_backpack(rng):
    w, d, h = rng.uniform(0.26, 0.34), rng.uniform(0.14, 0.22), rng.uniform(0.36, 0.48)
    col = _vary(rng, _rgb(*_pick(rng, _FABRIC + ((20, 20, 22),))), 0.05)
    m = _Mesh("backpack", w * 0.7)
    lying = rng.random() < 0.35
    _ellipsoid(m, (0, 0, h / 2), (w / 2, d / 2, h / 2), col, nu=12, nv=7, power=0.55,
               flat_bottom=0.0, gloss=0.08)
    pc = _vary(rng, col * 0.85 if rng.random() < 0.6 else _rgb(*_pick(rng, _FABRIC)))
    _ellipsoid(m, (0, -d / 2, h * 0.33), (w * 0.38, d * 0.28, h * 0.2), pc, nu=10, nv=5, power=0.6)
    for s in (() if lying else (-1.0, 1.0)):       # shoulder straps, hidden when it lies on them
        arc = _arc((s * w * 0.22, d / 2, h * 0.55), (0, 0, 1), (0, 1, 0), h * 0.33, -1.6, 1.6, 7)
        _path_rods(m, arc, 0.012, col * 0.6, n=4)
    arc = _arc((0, 0, h), (1, 0, 0), (0, 0, 1), 0.05, 0.0, math.pi, 5)
    _path_rods(m, arc, 0.008, col * 0.6, n=4)
    if lying:
        m.transform(_rot_x(-math.pi / 2), (0.0, 0.0, 0.0))
        m.settle()
        m.kind = "backpack lying"
    return m


def _b_ball(rng):
    kind = _pick(rng, ("football", "basketball", "beach", "plain", "tennis"), (0.3, 0.15, 0.15, 0.3, 0.1))
    r = {"football": 0.11, "basketball": 0.12, "beach": rng.uniform(0.15, 0.25),
         "plain": rng.uniform(0.06, 0.12), "tennis": 0.034}[kind]
    m = _Mesh(kind + " ball", r)
    base = _vary(rng, _rgb(*_pick(rng, _PLASTIC)))
    cols = [_vary(rng, _rgb(*c)) for c in rng.permutation(np.array(_PLASTIC))[:6]]
    nv, nu = 8, 14

    def colfn(i, j):
        if kind == "football":
            return _rgb(25, 25, 25) if _hash01(i, j, 77)[0] < 0.22 else _rgb(240, 240, 235)
        if kind == "basketball":
            return _rgb(30, 25, 20) if (j % 7 == 0 or i == nv // 2) else _rgb(210, 110, 40)
        if kind == "beach":
            return _rgb(240, 240, 240) if i in (0, nv - 1) else cols[(j * 6) // nu]
        if kind == "tennis":
            return _rgb(200, 225, 60)
        return base

    _ellipsoid(m, (0, 0, r), (r, r, r), None, nu=nu, nv=nv, colfn=colfn,
               gloss=0.3 if kind in ("plain", "beach") else 0.1)
    return m


def _b_toy(rng):
    kind = _pick(rng, ("truck", "bucket", "blocks", "skateboard", "frisbee"))
    m = _Mesh("toy " + kind, 0.2, convex=kind != "blocks")
    c1, c2 = [_vary(rng, _rgb(*c)) for c in rng.permutation(np.array(_PLASTIC))[:2]]
    if kind == "truck":                          # open tipper bed, cab with windows, fat wheels
        L, W = rng.uniform(0.25, 0.45), rng.uniform(0.12, 0.2)
        r = W * 0.3
        zb, hb = r * 0.9, W * 0.35
        bed = _rect(L * 0.6, W, -L * 0.18)
        _loft(m, bed, bed, zb, zb + hb, c1, cap=False, gloss=0.3)
        m.face([(p[0], p[1], zb + 0.01) for p in _rect(L * 0.58, W * 0.95, -L * 0.18)], c1 * 0.55)
        cab = _rect(L * 0.3, W * 0.9, L * 0.3)
        _loft(m, cab, _rect(L * 0.24, W * 0.85, L * 0.28), zb, zb + W * 0.75, c2, gloss=0.3)
        glass = _rgb(40, 50, 60)
        for sy in (-1.0, 1.0):
            y = sy * (W * 0.45 + 0.002)
            q = [(L * 0.2, y, zb + W * 0.4), (L * 0.38, y, zb + W * 0.4), (L * 0.37, y, zb + W * 0.68),
                 (L * 0.21, y, zb + W * 0.68)]
            m.face(q if sy < 0 else q[::-1], glass)
        for x in (-L * 0.33, L * 0.3):
            for y in (-W / 2 - 0.012, W / 2 + 0.012):
                _rod(m, (x, y - 0.013, r), (x, y + 0.013, r), r, _rgb(30, 30, 30), 10, caps=True)
                _rod(m, (x, y - 0.015, r), (x, y + 0.015, r), r * 0.45, c2, 8, caps=True)
        m.radius = L * 0.55
    elif kind == "bucket":
        r = rng.uniform(0.08, 0.13)
        _frustum(m, r * 0.8, r, 0.0, r * 1.3, c1, bands=2, cap=False, gloss=0.3)
        _disc(m, r * 0.95, r * 1.0, c1 * 0.35)
        arc = _arc((0, 0, r * 1.3), (1, 0, 0), (0, 0.4, 1), r, 0.0, math.pi, 7)
        _path_rods(m, arc, 0.004, c2, n=4)
        _rod(m, (r * 1.3, 0.05, 0.01), (r * 1.3 + 0.2, 0.12, 0.01), 0.008, c2, 5)
        m.radius = r * 1.6
    elif kind == "blocks":
        for _ in range(int(rng.integers(3, 9))):
            s = rng.uniform(0.03, 0.06)
            x, y = rng.normal(0, 0.1, 2)
            r_ = _xf(_rect(s, s), x, y, rng.uniform(0, 1.5))
            _loft(m, r_, r_, 0.0, s, _vary(rng, _rgb(*_pick(rng, _PLASTIC))), gloss=0.2)
        m.radius = 0.25
    elif kind == "skateboard":
        L = rng.uniform(0.7, 0.82)
        deck = np.concatenate([_circle(0.1, 8, L / 2 - 0.1)[[6, 7, 0, 1, 2]],
                               _circle(0.1, 8, -L / 2 + 0.1)[[2, 3, 4, 5, 6]]])
        deck = np.array(sorted(deck.tolist(), key=lambda p: math.atan2(p[1], p[0])))
        _loft(m, deck, deck, 0.06, 0.075, _vary(rng, _rgb(*_pick(rng, _PLASTIC))), top=_rgb(30, 30, 30))
        for x in (-L * 0.33, L * 0.33):
            _rod(m, (x, -0.09, 0.028), (x, 0.09, 0.028), 0.027, _rgb(230, 230, 220), 8, caps=True)
        m.radius = L / 2
    else:
        r = rng.uniform(0.1, 0.14)
        _frustum(m, r * 0.95, r, 0.0, 0.025, c1, n=16, gloss=0.4)
        m.radius = r
    return m


def _b_wheelie_bin(rng):
    """Two-wheeled plastic bin: tapered body with a rim, hinged lid with a
    ridge and moulded edge, overhanging front lip, handle bar and wheels."""
    bw, bd, h = rng.uniform(0.48, 0.6), rng.uniform(0.55, 0.74), rng.uniform(0.92, 1.06)
    body = _vary(rng, _rgb(*_pick(rng, ((40, 90, 50), (30, 30, 32), (40, 70, 140), (110, 110, 115),
                                        (60, 62, 66), (120, 40, 50)))), 0.05)
    lid = body if rng.random() < 0.55 else _vary(rng, _rgb(*_pick(rng, ((40, 90, 50), (40, 70, 140),
                                                                        (230, 200, 40), (120, 40, 50),
                                                                        (110, 110, 115)))))
    m = _Mesh("wheelie bin", math.hypot(bw, bd) / 2 + 0.05)
    _loft(m, _rect(bw * 0.82, bd * 0.76), _rect(bw, bd), 0.06, h - 0.1, body, bands=3,
          cap=False, gloss=0.2)
    _loft(m, _rect(bw, bd), _rect(bw + 0.02, bd + 0.02), h - 0.1, h - 0.06, body * 1.05, cap=False,
          gloss=0.2)
    _loft(m, _rect(bw * 0.82, bd * 0.76), _rect(bw * 0.82, bd * 0.76), 0.02, 0.06, body * 0.8, cap=False)
    for gx in (-0.2, 0.2):                    # moulded grooves down the front
        y = bd / 2 + 0.004
        m.face([(gx * bw + 0.02, y * 0.86, 0.15), (gx * bw - 0.02, y * 0.86, 0.15),
                (gx * bw - 0.02, y, h - 0.14), (gx * bw + 0.02, y, h - 0.14)], body * 0.75)
    lw, ld, lz = bw + 0.04, bd + 0.08, h - 0.05
    _loft(m, _rect(lw, ld, 0, 0.02), _rect(lw, ld, 0, 0.02), lz - 0.02, lz, lid, cap=False, gloss=0.25)
    y0, y1 = -ld / 2 + 0.02, ld / 2 + 0.02
    ridge = lz + 0.025
    m.face([(-lw / 2, y0, lz), (lw / 2, y0, lz), (lw / 2, 0.02, ridge), (-lw / 2, 0.02, ridge)], lid, gloss=0.25)
    m.face([(-lw / 2, 0.02, ridge), (lw / 2, 0.02, ridge), (lw / 2, y1, lz), (-lw / 2, y1, lz)], lid * 0.92,
           gloss=0.25)
    m.face([(-lw / 2, y1, lz - 0.06), (lw / 2, y1, lz - 0.06), (lw / 2, y1, lz), (-lw / 2, y1, lz)][::-1],
           lid * 0.85)
    _rod(m, (-bw * 0.45, -bd / 2 - 0.05, h - 0.1), (bw * 0.45, -bd / 2 - 0.05, h - 0.1), 0.02, lid * 0.8, 6)
    for s in (-1.0, 1.0):
        _rod(m, (s * bw * 0.4, -bd / 2, h - 0.1), (s * bw * 0.4, -bd / 2 - 0.05, h - 0.1), 0.015, lid * 0.8, 5)
        _rod(m, (s * (bw * 0.42), -bd * 0.36, 0.1), (s * (bw * 0.42 + 0.06), -bd * 0.36, 0.1), 0.1,
             _rgb(25, 25, 25), 12, caps=True)
    # a moulded rim round the lid keeps it from reading as a flat slab
    for (ax, ay), (bx, by) in (((-lw / 2, y0), (lw / 2, y0)), ((lw / 2, y1), (-lw / 2, y1))):
        _rod(m, (ax, ay, lz + 0.004), (bx, by, lz + 0.004), 0.012, lid * 0.7, 4)
    for sx in (-1.0, 1.0):
        _path_rods(m, np.array([(sx * lw / 2, y0, lz + 0.004), (sx * lw / 2, 0.02, ridge + 0.004),
                                (sx * lw / 2, y1, lz + 0.004)]), 0.012, lid * 0.7, n=4)
    return m


def _b_small_bin(rng):
    r, h = rng.uniform(0.15, 0.25), rng.uniform(0.38, 0.72)
    metal = rng.random() < 0.45
    col = _vary(rng, _rgb(170, 172, 175) if metal else _rgb(*_pick(rng, _PLASTIC)), 0.05)
    m = _Mesh("bin", r * 1.1)
    _frustum(m, r * 0.9, r, 0.0, h, col, n=18, bands=3, cap=False, gloss=0.5 if metal else 0.2)
    if rng.random() < 0.6:
        _ellipsoid(m, (0, 0, h), (r * 1.03, r * 1.03, r * 0.35), col, nu=18, nv=6,
                   flat_bottom=h, gloss=0.5 if metal else 0.2)
        _ellipsoid(m, (0, 0, h + r * 0.35), (0.025, 0.025, 0.02), col * 0.5, nu=8, nv=4)
    else:
        _frustum(m, r * 1.03, r * 1.03, h, h + 0.03, col * 0.9, n=18, gloss=0.3)
    return m


def _plant(m, rng, r, z, kind):
    greens = [_vary(rng, g, 0.05) for g in _GREENS]
    if kind == "grass":
        for _ in range(int(rng.integers(25, 60))):
            a = rng.uniform(0, 2 * math.pi)
            bx, by = r * 0.6 * rng.uniform(0, 1) * math.cos(a), r * 0.6 * rng.uniform(0, 1) * math.sin(a)
            ln = rng.uniform(0.2, 0.55)
            out = rng.uniform(0.1, 0.6)
            tip = (bx + out * ln * math.cos(a), by + out * ln * math.sin(a), z + ln * (1 - out * 0.5))
            wv = 0.008
            m.face([(bx - wv * math.sin(a), by + wv * math.cos(a), z),
                    (bx + wv * math.sin(a), by - wv * math.cos(a), z), tip],
                   _vary(rng, greens[int(rng.integers(len(greens)))], 0.1), two=True, veg=1.0)
    elif kind == "topiary":
        _rod(m, (0, 0, z), (0, 0, z + r * 2.0), 0.015, _rgb(90, 70, 50), 5)
        c = (0, 0, z + r * 2.0 + r)
        _ellipsoid(m, c, (r * 0.85, r * 0.85, r * 0.85), greens[2] * 0.7, nu=10, nv=6)
        _leaves(m, rng, c, (r, r, r), 160, greens, 0.025, lift=-0.5)
    elif kind == "succulent":
        for _ in range(int(rng.integers(8, 20))):
            a, q = rng.uniform(0, 2 * math.pi), rng.uniform(0, 0.8)
            m.blob((r * q * math.cos(a), r * q * math.sin(a), z + 0.03), rng.uniform(0.025, 0.05),
                   _vary(rng, _rgb(110, 150, 120), 0.1), (math.cos(a) * q, math.sin(a) * q, 1), 1.0,
                   rng.uniform(0.5, 0.9), rng.uniform(0, 180))
    else:
        ph = r * rng.uniform(1.0, 2.5)
        flowers = _rgb(*_pick(rng, ((220, 40, 60), (240, 140, 180), (250, 220, 50), (150, 80, 200),
                                    (250, 250, 245)))) if kind == "flowers" else None
        c = (0, 0, z + ph * 0.45)
        _ellipsoid(m, c, (r * 1.0, r * 1.0, ph * 0.4), greens[2] * 0.55, nu=10, nv=5)
        _leaves(m, rng, c, (r * 1.35, r * 1.35, ph * 0.55), int(rng.integers(80, 220)), greens,
                rng.uniform(0.018, 0.04), flowers=flowers)


def _b_pot(rng):
    R, H = rng.uniform(0.1, 0.3), rng.uniform(0.15, 0.5)
    square = rng.random() < 0.3
    # Square planters keep to colours no one would take for cardboard.
    cols = ((40, 80, 140), (60, 110, 90), (235, 230, 220), (30, 30, 32), (120, 120, 118), (90, 92, 96)) \
        if square else ((180, 95, 60), (170, 88, 56), (40, 80, 140), (60, 110, 90), (235, 230, 220),
                        (30, 30, 32), (120, 120, 118))
    col = _vary(rng, _rgb(*_pick(rng, cols)), 0.05)
    gloss = 0.45 if rng.random() < 0.35 else 0.05
    m = _Mesh("planter" if square else "plant pot", R * 1.4)
    if square:
        _loft(m, _rect(1.5 * R, 1.5 * R), _rect(1.8 * R, 1.8 * R), 0.0, H, col, bands=3, cap=False,
              gloss=gloss)
        m.face([(p[0], p[1], H - 0.02) for p in _rect(1.7 * R, 1.7 * R)], _rgb(60, 45, 35))
    else:
        _frustum(m, R * 0.72, R, 0.0, H - 0.03, col, n=18, bands=2, cap=False, gloss=gloss)
        _frustum(m, R * 1.06, R * 1.06, H - 0.03, H, col * 1.03, n=18, cap=False, gloss=gloss)
        _disc(m, R * 1.02, H - 0.015, _rgb(60, 45, 35), n=18)
    kind = _pick(rng, ("bush", "grass", "flowers", "succulent", "topiary", "none"),
                 (0.35, 0.2, 0.2, 0.1, 0.08, 0.07))
    if kind != "none":
        _plant(m, rng, R, H - 0.015, kind)
    m.kind += " with " + kind
    return m


def _b_shrub(rng):
    r, h = rng.uniform(0.25, 0.7), rng.uniform(0.35, 1.2)
    m = _Mesh("shrub", r)
    greens = [_vary(rng, g, 0.06) for g in _GREENS]
    dark = greens[2] * 0.5
    _ellipsoid(m, (0, 0, h * 0.45), (r * 0.85, r * 0.85, h * 0.45), dark, nu=12, nv=6, flat_bottom=0.0)
    n = int(_clip(900 * r * h, 120, 700))
    flowers = _rgb(*_pick(rng, ((220, 40, 60), (240, 140, 180), (250, 250, 245)))) \
        if rng.random() < 0.2 else None
    _leaves(m, rng, (0, 0, h * 0.45), (r, r, h * 0.55), n, greens, rng.uniform(0.02, 0.045),
            flowers=flowers, lift=-0.2)
    return m


def _b_hose(rng):
    col = _vary(rng, _rgb(*_pick(rng, ((40, 130, 60), (230, 190, 40), (30, 30, 32), (40, 80, 160),
                                       (220, 110, 40)))), 0.05)
    m = _Mesh("garden hose", 0.3, convex=False)
    if rng.random() < 0.6:
        turns = rng.uniform(3.0, 5.0)
        t = np.linspace(0.0, turns * 2 * math.pi, int(turns * 20))
        rr = rng.uniform(0.08, 0.12) + t / t[-1] * rng.uniform(0.08, 0.14)
        pts = np.stack([rr * np.cos(t), rr * np.sin(t), 0.011 + 0.006 * np.sin(t * 0.5) ** 2], 1)
        m.radius = float(rr[-1])
    else:
        n = 40
        a = np.cumsum(rng.normal(0, 0.25, n)) + rng.uniform(0, 2 * math.pi)
        step = rng.uniform(0.05, 0.1)
        xy = np.cumsum(np.stack([np.cos(a), np.sin(a)], 1) * step, 0)
        xy -= xy.mean(0)
        pts = np.concatenate([xy, np.full((n, 1), 0.011)], 1)
        m.radius = float(np.abs(xy).max())
        m.kind = "garden hose loose"
    _path_rods(m, pts, 0.011, col, n=5, gloss=0.3)
    _rod(m, pts[-1], pts[-1] + (pts[-1] - pts[-2]) * 2.0, 0.016, _rgb(60, 60, 60), 6)
    return m


def _b_watering_can(rng):
    r, h = rng.uniform(0.08, 0.12), rng.uniform(0.2, 0.28)
    col = _vary(rng, _rgb(*_pick(rng, ((40, 130, 60), (170, 172, 175), (40, 80, 160), (200, 50, 40)))))
    m = _Mesh("watering can", r + 0.2)
    _frustum(m, r * 1.05, r * 0.95, 0.0, h, col, n=14, bands=2, gloss=0.35)
    _rod(m, (r * 0.8, 0, 0.05), (r + 0.22, 0, h + 0.04), 0.012, col, 6)
    _rod(m, (r + 0.21, 0, h + 0.03), (r + 0.25, 0, h + 0.07), 0.03, col * 0.9, 8, caps=True)
    arc = _arc((-r * 0.2, 0, h), (1, 0, 0), (0, 0, 1), r * 0.75, 0.0, math.pi, 7)
    _path_rods(m, arc, 0.012, col, n=5)
    return m


def _b_bike(rng, scooter=False):
    col = _vary(rng, _rgb(*_pick(rng, _PLASTIC + ((20, 20, 22), (200, 200, 205)))))
    m = _Mesh("scooter" if scooter else "bicycle", 0.6, convex=False)
    tyre = _rgb(25, 25, 25)
    if scooter:
        L = rng.uniform(0.55, 0.75)
        _loft(m, _rect(L, 0.12), _rect(L, 0.12), 0.06, 0.09, col, top=_rgb(40, 40, 40))
        for x in (-L / 2, L / 2):
            _rod(m, (x, -0.012, 0.06), (x, 0.012, 0.06), 0.06, tyre, 10, caps=True)
        top = (L / 2 - 0.03, 0, rng.uniform(0.75, 0.95))
        _rod(m, (L / 2, 0, 0.08), top, 0.016, _rgb(170, 170, 175), 6)
        _rod(m, (top[0], -0.18, top[2]), (top[0], 0.18, top[2]), 0.016, _rgb(30, 30, 30), 6)
        m.radius = L / 2 + 0.05
        lean = rng.uniform(-0.1, 0.1)
        if rng.random() < 0.4:
            m.transform(_rot_x(math.pi / 2 * 0.96), (0.0, 0.0, 0.02))
            m.settle()
            m.kind = "scooter lying"
        else:
            m.transform(_rot_x(lean), (0, 0, 0))
            m.settle()
        return m
    R = rng.uniform(0.3, 0.35) if rng.random() < 0.75 else rng.uniform(0.2, 0.25)
    wb = R * 3.2
    hr, hf = np.array([-wb / 2, 0, R]), np.array([wb / 2, 0, R])
    bb = np.array([-wb * 0.05, 0, R * 0.9])
    st = np.array([-wb * 0.2, 0, R * 2.6])
    ht = np.array([wb * 0.36, 0, R * 2.55])
    hb = np.array([wb * 0.4, 0, R * 2.1])
    for c in (hr, hf):
        ring = _arc(c, (1, 0, 0), (0, 0, 1), R, 0.0, 2 * math.pi, 19)
        _path_rods(m, ring, 0.02, tyre, n=5)
        for a in np.linspace(0, math.pi, 5, endpoint=False):
            d = np.array([math.cos(a), 0, math.sin(a)]) * R * 0.95
            _rod(m, c - d, c + d, 0.003, _rgb(170, 170, 170), 3)
    for a, b in ((bb, st), (st, ht), (bb, hb), (hb, ht), (hr, bb), (hr, st), (hb, hf)):
        _rod(m, a, b, 0.017, col, 6, gloss=0.4)
    _ellipsoid(m, st + (0, 0, 0.06), (0.13, 0.06, 0.03), _rgb(25, 25, 25), nu=8, nv=4)
    _rod(m, st, st + (0, 0, 0.06), 0.012, _rgb(150, 150, 150), 5)
    bar = ht + (-0.03, 0, 0.1)
    _rod(m, ht, bar, 0.014, _rgb(150, 150, 150), 5)
    _rod(m, bar + (0, -0.28, 0), bar + (0, 0.28, 0), 0.012, _rgb(40, 40, 40), 5)
    m.radius = wb / 2 + R
    if rng.random() < 0.35:
        m.transform(_rot_x(math.pi / 2 * 0.95), (0.0, 0.0, 0.03))
        m.settle()
        m.kind = "bicycle lying"
    else:
        m.transform(_rot_x(rng.uniform(-0.15, 0.15)), (0, 0, 0))
        m.settle()
    return m


def _b_chair(rng, bench=False):
    wood = rng.random() < 0.5
    col = _vary(rng, _rgb(*_pick(rng, _DECK)) if wood else
                _rgb(*_pick(rng, ((240, 240, 236), (40, 40, 42), (60, 100, 70), (150, 150, 150)))), 0.05)
    W = rng.uniform(1.1, 1.6) if bench else rng.uniform(0.42, 0.55)
    D, zs = rng.uniform(0.4, 0.5), rng.uniform(0.42, 0.47)
    m = _Mesh("bench" if bench else "chair", math.hypot(W, D) / 2, convex=False)
    leg = 0.035 if wood else 0.022
    for x in (-W / 2 + leg, W / 2 - leg):
        for y in (-D / 2 + leg, D / 2 - leg):
            r = _rect(leg, leg, x, y)
            _loft(m, r, r, 0.0, zs, col * 0.9, cap=False)
    slats = int(rng.integers(3, 5)) if wood else 1
    sw = D / slats
    for k in range(slats):
        r = _rect(W, sw * 0.85, 0, -D / 2 + (k + 0.5) * sw)
        _loft(m, r, r, zs, zs + 0.03, col, gloss=0.1)
    hb = rng.uniform(0.35, 0.5)
    for k in range(2 if wood else 1):
        z0 = zs + 0.08 + k * hb * 0.5
        z1 = z0 + (hb * 0.35 if wood else hb)
        r = _rect(W, 0.025, 0, D / 2 - 0.02)
        _loft(m, r, r, z0, z1, col, gloss=0.1)
    for x in (-W / 2 + leg, W / 2 - leg):
        r = _rect(leg, leg, x, D / 2 - 0.02)
        _loft(m, r, r, zs, zs + 0.08 + hb, col * 0.9, cap=True)
    return m


def _b_umbrella(rng):
    col = _vary(rng, _rgb(*_pick(rng, _FABRIC)))
    m = _Mesh("umbrella", 0.5, convex=False)
    if rng.random() < 0.5:
        L = rng.uniform(0.6, 0.95)
        _frustum(m, 0.04, 0.008, 0.0, L * 0.8, col, n=8, bands=2, cap=False)
        _rod(m, (0, 0, -0.12), (0, 0, 0.0), 0.01, _rgb(60, 50, 40), 5)
        hook = _arc((0.035, 0, -0.12), (-1, 0, 0), (0, 0, -1), 0.035, 0.0, math.pi, 6)
        _path_rods(m, hook, 0.01, _rgb(60, 50, 40), n=5)
        m.transform(_rot_y(math.pi / 2), (-L * 0.3, 0.0, 0.045))
        m.settle()
        m.radius = L * 0.6
        m.kind = "umbrella closed"
        return m
    R, n = rng.uniform(0.42, 0.55), 8
    apex = np.array([0.0, 0.0, 0.55])
    rim = [np.array([R * math.cos(a), R * math.sin(a), 0.25]) for a in np.linspace(0, 2 * math.pi, n + 1)]
    mid = [(apex * 0.45 + p * 0.55) + (0, 0, 0.06) for p in rim]
    alt = _vary(rng, _rgb(*_pick(rng, _FABRIC)))
    for k in range(n):
        c = col if (k % 2 or rng.random() < 0.5) else alt
        m.face([apex, mid[k], mid[k + 1]], c, two=True)
        m.face([mid[k], rim[k], rim[k + 1], mid[k + 1]], c, two=True)
    _rod(m, apex, (0, 0, -0.15), 0.008, _rgb(60, 60, 60), 4)
    m.transform(_rot_y(rng.uniform(0.9, 1.25)), (0.0, 0.0, 0.2))
    m.settle()
    m.radius = R * 1.2
    return m


def _b_pet_bowls(rng):
    m = _Mesh("pet bowl", 0.2)
    steel = rng.random() < 0.5
    col = _rgb(190, 192, 196) if steel else _vary(rng, _rgb(*_pick(rng, _PLASTIC)))
    for k in range(int(rng.integers(1, 3))):
        r, h = rng.uniform(0.08, 0.13), rng.uniform(0.045, 0.07)
        x = k * (r * 2.3)
        _frustum(m, r * 0.85, r, 0.0, h, col, n=16, cx=x, cap=False, gloss=0.6 if steel else 0.2)
        inner = _pick(rng, (_rgb(60, 70, 80), _rgb(120, 80, 45), col * 0.7))
        _disc(m, r * 0.88, h * 0.75, inner, n=16, cx=x, gloss=0.6)
        m.radius = x / 2 + r * 1.3
    return m


def _b_newspaper(rng):
    """Rolled newspaper with a rubber band, or a folded one lying open with
    columns of print, a headline and photos."""
    m = _Mesh("newspaper", 0.2)
    paper = _vary(rng, _rgb(215, 212, 202), 0.04)
    if rng.random() < 0.7:
        L, r = rng.uniform(0.26, 0.34), rng.uniform(0.025, 0.04)
        _rod(m, (-L / 2, 0, r), (L / 2, 0, r), r, paper, 10, caps=True)
        for x in np.linspace(-L * 0.4, L * 0.4, 5):
            _rod(m, (x, 0, r), (x + 0.012, 0, r), r * 1.02, paper * 0.75, 10)
        band = _pick(rng, (_rgb(200, 40, 40), _rgb(40, 40, 40), _rgb(40, 120, 200)))
        _rod(m, (0, 0, r), (0.008, 0, r), r * 1.05, band, 10)
        m.radius = L / 2
        return m
    w, d = rng.uniform(0.29, 0.33), rng.uniform(0.37, 0.41)
    fold = rng.uniform(0.01, 0.03)          # the sheets spring up along the fold
    pts = [(-w / 2, -d / 2, 0.004), (w / 2, -d / 2, 0.004), (w / 2, 0.0, fold), (-w / 2, 0.0, fold)]
    m.face(pts, paper)
    m.face([(-w / 2, 0.0, fold), (w / 2, 0.0, fold), (w / 2, d / 2, 0.004), (-w / 2, d / 2, 0.004)], paper * 0.97)
    ink = paper * 0.55

    def on_paper(x, y):
        return (x, y, 0.006 + fold * (1.0 - abs(y) / (d / 2)))

    m.face([on_paper(*p) for p in _rect(w * 0.86, 0.035, 0, -d * 0.42)], paper * 0.2)
    for c in range(4):
        cx = -w * 0.43 + (c + 0.5) * w * 0.86 / 4
        for k in range(14):
            y = -d * 0.34 + k * d * 0.055
            if -d * 0.3 < y < -d * 0.05 and c < 2:
                continue
            m.face([on_paper(*p) for p in _rect(w * 0.86 / 4 * 0.85, 0.006, cx, y)], ink)
    m.face([on_paper(*p) for p in _rect(w * 0.4, d * 0.24, -w * 0.21, -d * 0.17)],
           _vary(rng, _rgb(120, 110, 100), 0.2))
    m.radius = 0.26
    m.kind = "newspaper open"
    return m


def _b_gnome(rng):
    m = _Mesh("garden ornament", 0.12)
    body = _vary(rng, _rgb(*_pick(rng, ((40, 80, 160), (40, 130, 60), (150, 60, 40)))))
    _frustum(m, 0.07, 0.05, 0.0, 0.16, body, n=12)
    _ellipsoid(m, (0, 0, 0.2), (0.045, 0.045, 0.045), _rgb(235, 190, 160), nu=10, nv=6)
    _frustum(m, 0.04, 0.035, 0.13, 0.19, _rgb(240, 240, 240), n=10, cy=-0.02)
    _frustum(m, 0.05, 0.003, 0.22, 0.36, _rgb(200, 30, 35), n=12, cap=False)
    return m


_CLUTTER = (
    (_b_shoes, 0.15), (_b_paper_bag, 0.05), (_b_plastic_bag, 0.06), (_b_tote, 0.04),
    (_b_backpack, 0.04), (_b_ball, 0.05), (_b_toy, 0.05), (_b_wheelie_bin, 0.045),
    (_b_small_bin, 0.04), (_b_pot, 0.13), (_b_shrub, 0.06), (_b_hose, 0.04),
    (_b_watering_can, 0.03), (_b_bike, 0.03), (lambda r: _b_bike(r, scooter=True), 0.03),
    (_b_chair, 0.04), (lambda r: _b_chair(r, bench=True), 0.02), (_b_umbrella, 0.03),
    (_b_pet_bowls, 0.03), (_b_newspaper, 0.03), (_b_gnome, 0.02),
)
# Kinds that people tend to park against the house wall.
_NEAR_WALL = ("wheelie bin", "bin", "plant pot", "planter", "bicycle", "bench", "chair", "shrub",
              "scooter")


def _railings(rng, lay):
    """Posts, rails and balusters along the open edges of a raised porch, as
    many small meshes so that painting them back to front stays right."""
    wood = rng.random() < 0.55
    col = _vary(rng, _pick(rng, (_rgb(240, 240, 236), _rgb(150, 110, 75), _rgb(110, 80, 55)))
                if wood else _pick(rng, (_rgb(30, 30, 32), _rgb(70, 70, 72), _rgb(220, 220, 220))), 0.04)
    H = rng.uniform(0.85, 1.05)
    gap = rng.uniform(0.1, 0.14)
    runs = []
    y = lay.yp - 0.05
    if lay.sx0 - lay.px0 > 0.3:
        runs.append(((lay.px0 + 0.05, y), (lay.sx0, y)))
    if lay.px1 - lay.sx1 > 0.3:
        runs.append(((lay.sx1, y), (lay.px1 - 0.05, y)))
    side = lay.side
    if side is None or side["x"] != lay.px0:
        runs.append(((lay.px0 + 0.05, 0.25), (lay.px0 + 0.05, y)))
    if side is None or side["x"] != lay.px1:
        runs.append(((lay.px1 - 0.05, 0.25), (lay.px1 - 0.05, y)))
    meshes = []
    post = 0.09 if wood else 0.05
    bal = 0.038 if wood else 0.012
    for (x0, y0), (x1, y1) in runs:
        a, b = np.array([x0, y0]), np.array([x1, y1])
        ln = float(np.linalg.norm(b - a))
        if ln < 0.2:
            continue
        u = (b - a) / ln
        ang = math.atan2(u[1], u[0])
        for t in np.linspace(0.0, ln, max(2, int(ln / 1.8) + 2)):
            p = a + u * t
            m = _Mesh("railing post", post)
            _loft(m, _rect(post, post), _rect(post, post), 0.0, H + 0.05, col, bands=2)
            meshes.append(m.place(p[0], p[1], 0.0, ang))
        for t in np.arange(gap / 2, ln, gap):
            p = a + u * t
            m = _Mesh("baluster", bal)
            if wood:
                _loft(m, _rect(bal, bal), _rect(bal, bal), 0.05, H - 0.05, col, cap=False)
            else:
                _rod(m, (0, 0, 0.05), (0, 0, H - 0.04), bal, col, 5)
            meshes.append(m.place(p[0], p[1], 0.0, ang))
        for t0 in np.arange(0.0, ln, 0.5):
            t1 = min(ln, t0 + 0.5)
            p = a + u * (t0 + t1) / 2
            for z0, z1, wd in ((H - 0.05, H, 0.09 if wood else 0.04), (0.05, 0.09, 0.06 if wood else 0.03)):
                m = _Mesh("rail", (t1 - t0) / 2)
                r = _rect(t1 - t0, wd)
                _loft(m, r, r, z0, z1, col, gloss=0.1)
                meshes.append(m.place(p[0], p[1], 0.0, ang))
    return meshes


def _columns(rng, lay, cam):
    col = _vary(rng, _pick(rng, (_rgb(240, 240, 236), _rgb(150, 110, 75), _rgb(170, 90, 70))), 0.04)
    w = rng.uniform(0.14, 0.26)
    round_ = rng.random() < 0.35
    out = []
    xs = [lay.px0 + w, lay.px1 - w]
    if lay.px1 - lay.px0 > 5.0:
        xs.append(0.5 * (lay.px0 + lay.px1))
    top = min(lay.eave_h, cam.C[2] + 0.5)
    for x in xs:
        m = _Mesh("porch column", w)
        if round_:
            _frustum(m, w / 2, w * 0.45, 0.0, top, col, n=14, bands=4, cap=False)
        else:
            _loft(m, _rect(w, w), _rect(w, w), 0.0, top, col, bands=4, cap=False)
        out.append(m.place(x, lay.yp - w, 0.0, 0.0))
    return out


def _person_limbs(rng, x, y, z, yaw):
    """Point clouds of a standing person's limbs, for a cast shadow only."""
    c, s = math.cos(yaw), math.sin(yaw)
    R = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1.0]])
    h = rng.uniform(1.55, 1.9)
    stride = rng.uniform(0.0, 0.3)
    limbs = []

    def box(cx, cy, z0, z1, w, d):
        pts = np.array([(cx + sx * w / 2, cy + sy * d / 2, zz) for sx in (-1, 1) for sy in (-1, 1)
                        for zz in (z0, z1)])
        limbs.append(pts @ R.T + (x, y, z))

    for sx in (-1, 1):
        box(sx * stride * 0.5, sx * 0.1, 0.0, 0.5 * h, 0.13, 0.12)
    box(0.0, 0.0, 0.48 * h, 0.82 * h, 0.22, 0.42)
    t = np.linspace(0, 2 * math.pi, 10)
    head = np.stack([0.1 * np.cos(t), 0.085 * np.sin(t), np.full_like(t, 0.9 * h)], 1)
    limbs.append(np.concatenate([head, head + (0, 0, 0.12)]) @ R.T + (x, y, z))
    for sy in (-1, 1):
        box(rng.uniform(-0.15, 0.15), sy * 0.27, 0.45 * h, 0.8 * h, 0.09, 0.09)
    return limbs


def _face_normals(P, starts, counts):
    """Unit normals (Newell's method, relative to each face's first vertex for
    precision) and centroids of polygons stored back to back in P."""
    F = len(starts)
    face_of = np.repeat(np.arange(F), counts)
    nxt = np.arange(len(P)) + 1
    nxt[starts + counts - 1] = starts
    Pl = P - P[starts][face_of]
    nrm = np.add.reduceat(np.cross(Pl, Pl[nxt]), starts, axis=0)
    nrm /= np.maximum(np.linalg.norm(nrm, axis=1, keepdims=True), 1e-12)
    return nrm, np.add.reduceat(P, starts, axis=0) / counts[:, None]


def _sample(tex, tx, ty):
    """Bilinear lookup of tex (h,w,C) at flat texel coordinates -> (N, C)."""
    n = int(tx.size)
    if n == 0:
        return np.zeros((0, tex.shape[2] if tex.ndim == 3 else 1), _F32)
    cols = 1024
    rows = -(-n // cols)
    mx = np.zeros(rows * cols, _F32)
    my = np.zeros(rows * cols, _F32)
    mx[:n], my[:n] = tx, ty
    out = cv2.remap(tex, mx.reshape(rows, cols), my.reshape(rows, cols), cv2.INTER_LINEAR,
                    borderMode=cv2.BORDER_REPLICATE)
    return out.reshape(rows * cols, -1)[:n]


def _ir_reflectance(col, veg):
    """Near-infrared reflectance (grey) from visible albedo: living plants
    reflect NIR strongly, so vegetation turns bright."""
    g = col[..., 0] * 0.2 + col[..., 1] * 0.42 + col[..., 2] * 0.38
    return g + (_clip(0.62 + 0.3 * g, 0.0, 1.0) - g) * veg


# ---------------------------------------------------------------------------
# parcels
# ---------------------------------------------------------------------------

_BOARD = ((176, 134, 90), (190, 150, 105), (160, 118, 78), (200, 164, 118), (168, 128, 88),
          (150, 110, 72), (184, 140, 96))
_WHITE_BOARD = ((232, 230, 224), (220, 218, 210), (238, 236, 232))
_PRINT_BOARD = ((40, 60, 120), (200, 60, 40), (30, 30, 32), (60, 120, 70), (230, 180, 40), (240, 240, 240))
_INKS = ((30, 30, 32), (200, 40, 40), (30, 70, 150), (240, 150, 30), (40, 120, 70), (90, 40, 120),
         (20, 150, 200), (230, 200, 40))
_MAILERS = (  # colour, gloss, kind
    ((150, 152, 158), 0.35, "poly"), ((236, 236, 232), 0.3, "poly"), ((28, 28, 30), 0.4, "poly"),
    ((230, 120, 160), 0.35, "poly"), ((60, 110, 190), 0.35, "poly"), ((120, 120, 124), 0.3, "poly"),
    ((205, 176, 122), 0.05, "padded"), ((238, 234, 222), 0.05, "padded"), ((190, 150, 100), 0.04, "paper"))
_TAPE_W = 0.048      # packing tape, metres
_LABEL_COLS = ((244, 244, 240), (250, 250, 250), (245, 238, 215), (236, 236, 236))


class _ParcelMesh(_Mesh):
    """A parcel.  Each face has a layer: tape, print and labels lie a hair above
    the face they are stuck on and must be painted after it whatever their
    depth, so faces sort by layer first."""

    def __init__(self, kind, radius):
        super().__init__(kind, radius, convex=True)
        self.layer = []

    def face(self, pts, col, two=False, gloss=0.0, veg=0.0, layer=0):
        super().face(pts, col, two, gloss, veg)
        self.layer.append(layer)

    def base_points(self):
        return np.concatenate([p for p, l in zip(self.polys, self.layer) if l == 0])


class _Frame:
    """A flat box face: corner o, unit axes eu, ev spanning lu x lv metres; the
    outward normal is eu x ev."""

    def __init__(self, o, eu, ev, lu, lv):
        self.o, self.eu, self.ev = (np.asarray(v, float) for v in (o, eu, ev))
        self.lu, self.lv = float(lu), float(lv)
        self.n = np.cross(self.eu, self.ev)

    def at(self, a, b, lift=0.0):
        a, b = np.asarray(a, float), np.asarray(b, float)
        return self.o + a[..., None] * self.eu + b[..., None] * self.ev + lift * self.n


def _decal(m, fr, pts_ab, col, layer, gloss=0.0, lift=None):
    """A flat sticker on frame fr, outline in frame metres, clipped to the face."""
    p = np.asarray(pts_ab, float)
    p = np.stack([_clip(p[:, 0], 0.0, fr.lu), _clip(p[:, 1], 0.0, fr.lv)], 1)
    if np.ptp(p[:, 0]) < 1e-4 or np.ptp(p[:, 1]) < 1e-4:
        return
    m.face(fr.at(p[:, 0], p[:, 1], 0.0012 * layer if lift is None else lift), col, gloss=gloss, layer=layer)


def _rect_ab(a0, a1, b0, b1, pieces=1, along=0):
    """Rectangle outlines in frame metres; long strips come in pieces so that
    they bend with the lens like the faces under them."""
    out = []
    for k in range(pieces):
        if along == 0:
            x0, x1 = a0 + (a1 - a0) * k / pieces, a0 + (a1 - a0) * (k + 1) / pieces
            out.append([(x0, b0), (x1, b0), (x1, b1), (x0, b1)])
        else:
            y0, y1 = b0 + (b1 - b0) * k / pieces, b0 + (b1 - b0) * (k + 1) / pieces
            out.append([(a0, y0), (a1, y0), (a1, y1), (a0, y1)])
    return out


def _blob_ab(rng, ca, cb, r, n=10):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    rr = r * (1.0 + rng.uniform(-0.35, 0.35, n))
    return np.stack([ca + rr * np.cos(t), cb + rr * np.sin(t)], 1)


def _label_on(m, rng, fr, layer, col=None, small=False):
    """A shipping label with text lines and a barcode, anywhere on face fr."""
    w = min(rng.uniform(0.05, 0.08) if small else rng.uniform(0.09, 0.16), 0.85 * fr.lu)
    h = min(rng.uniform(0.04, 0.06) if small else rng.uniform(0.06, 0.11), 0.85 * fr.lv)
    if w < 0.02 or h < 0.015:
        return
    if rng.random() < 0.4 and not small:
        w, h = min(h * 1.3, 0.85 * fr.lu), min(w, 0.85 * fr.lv)
    a0, b0 = rng.uniform(0.05 * fr.lu, fr.lu - w - 0.05 * fr.lu + 1e-9), rng.uniform(0.05 * fr.lv, fr.lv - h - 0.05 * fr.lv + 1e-9)
    col = _vary(rng, _rgb(*_pick(rng, _LABEL_COLS)), 0.03) if col is None else col
    _decal(m, fr, _rect_ab(a0, a0 + w, b0, b0 + h)[0], col, layer, gloss=0.1)
    ink = _rgb(25, 25, 28)
    pad = 0.08 * min(w, h)
    # text lines across the top half
    for k in range(int(rng.integers(2, 5))):
        y = b0 + pad + k * h * 0.11
        if y + h * 0.04 > b0 + h * 0.55:
            break
        ln = w * rng.uniform(0.25, 0.75)
        _decal(m, fr, _rect_ab(a0 + pad, a0 + pad + ln, y, y + h * 0.04)[0], ink * 2.5 + 0.15, layer + 1)
    if small:
        return
    # barcode: bars of random width in the lower part
    x, x1 = a0 + pad, a0 + w * rng.uniform(0.55, 0.8)
    y0, y1 = b0 + h * 0.66, b0 + h - pad
    unit = (x1 - x) / rng.uniform(45, 70)
    while x < x1:
        bw = unit * rng.integers(1, 3)
        if x + bw > x1:
            break
        _decal(m, fr, _rect_ab(x, x + bw, y0, y1)[0], ink, layer + 1)
        x += bw + unit * rng.integers(1, 4)


def _grid_faces(m, fr, col, nu, nv, rng, jitter=0.03, bulge=0.0, gloss=0.0):
    """Face fr as nu x nv quads with slightly varying tone; interior corners
    may be pushed along the normal (a dented or bulging panel)."""
    A = np.linspace(0.0, fr.lu, nu + 1)
    B = np.linspace(0.0, fr.lv, nv + 1)
    P = fr.at(A[:, None] + 0 * B[None, :], B[None, :] + 0 * A[:, None])
    if bulge != 0.0 and nu > 1 and nv > 1:
        off = bulge * rng.uniform(0.3, 1.0, (nu - 1, nv - 1))
        P[1:-1, 1:-1] += off[..., None] * fr.n
    for i in range(nu):
        for j in range(nv):
            c = _clip(np.asarray(col, _F32) * _F32(1.0 + rng.normal(0.0, jitter)), 0.0, 1.0)
            m.face([P[i, j], P[i + 1, j], P[i + 1, j + 1], P[i, j + 1]], c, gloss=gloss)


def _fix_out(pts, centre):
    """Order a convex face counter-clockwise seen from outside the box."""
    pts = np.asarray(pts, float)
    n = np.cross(pts[1] - pts[0], pts[2] - pts[0])
    return pts if np.dot(n, pts.mean(0) - centre) > 0 else pts[::-1]


def _box_style(rng):
    u = rng.random()
    if u < 0.55:
        board, base = "brown", _vary(rng, _rgb(*_pick(rng, _BOARD)), 0.07)
    elif u < 0.7:
        board, base = "white", _vary(rng, _rgb(*_pick(rng, _WHITE_BOARD)), 0.03)
    elif u < 0.84:
        board, base = "printed", _vary(rng, _rgb(*_pick(rng, _PRINT_BOARD)), 0.05)
    elif u < 0.93:
        board, base = "dark", _vary(rng, _rgb(*_pick(rng, _BOARD)) * _F32(0.6), 0.08)
    else:
        board, base = "wet", _vary(rng, _rgb(*_pick(rng, _BOARD)) * _F32(0.8), 0.06)
    return dict(seed=int(rng.integers(1, 1 << 62)), board=board, base=base)


def _build_box(style, L, D, H):
    """A corrugated box L x D x H (metres) standing on z = 0 round the origin:
    bevelled edges, flaps' seam, tape, labels, print, wear, stains, dents."""
    rng = np.random.default_rng(style["seed"])
    base, board = style["base"], style["board"]
    a, b = L / 2, D / 2
    e = min(0.012, 0.1 * min(L, D, H))
    a2, b2, H2 = a - e, b - e, H - 2 * e
    ctr = np.array([0.0, 0.0, H / 2])
    m = _ParcelMesh("parcel box", math.hypot(a, b))
    r2 = 1.0 / math.sqrt(2.0)
    F = dict(
        top=_Frame((-a2, -b2, H), (1, 0, 0), (0, 1, 0), 2 * a2, 2 * b2),
        py=_Frame((-a2, b, H - e), (1, 0, 0), (0, 0, -1), 2 * a2, H2),
        ny=_Frame((a2, -b, H - e), (-1, 0, 0), (0, 0, -1), 2 * a2, H2),
        px=_Frame((a, b2, H - e), (0, -1, 0), (0, 0, -1), 2 * b2, H2),
        nx=_Frame((-a, -b2, H - e), (0, 1, 0), (0, 0, -1), 2 * b2, H2),
        cpy=_Frame((-a2, b2, H), (1, 0, 0), (0, r2, -r2), 2 * a2, e * 2 ** 0.5),
        cny=_Frame((a2, -b2, H), (-1, 0, 0), (0, -r2, -r2), 2 * a2, e * 2 ** 0.5),
        cpx=_Frame((a2, b2, H), (0, -1, 0), (r2, 0, -r2), 2 * b2, e * 2 ** 0.5),
        cnx=_Frame((-a2, -b2, H), (0, 1, 0), (-r2, 0, -r2), 2 * b2, e * 2 ** 0.5),
    )
    crushed = rng.random() < 0.3
    bulge = rng.random() < 0.25
    wear = rng.random() < 0.6
    gloss = 0.12 if board == "wet" else 0.03
    side_col = base * _F32(rng.uniform(0.94, 1.0))
    ns = lambda l: int(min(4, max(1, math.ceil(l / 0.2))))
    _grid_faces(m, F["top"], base, max(2, ns(F["top"].lu)), max(2, ns(F["top"].lv)), rng,
                bulge=-rng.uniform(0.004, 0.02) if crushed else 0.0, gloss=gloss)
    for k in ("py", "ny", "px", "nx"):
        fr = F[k]
        _grid_faces(m, fr, side_col, max(2 if bulge else 1, ns(fr.lu)), max(2 if bulge else 1, ns(fr.lv)),
                    rng, bulge=rng.uniform(0.003, 0.012) if bulge else 0.0, gloss=gloss)
    edge_cols = []
    for k in ("cpy", "cny", "cpx", "cnx"):
        c = base * _F32(rng.uniform(1.05, 1.18) if wear and rng.random() < 0.6 else rng.uniform(0.92, 1.02))
        edge_cols.append(_clip(c, 0, 1))
        fr = F[k]
        _grid_faces(m, fr, edge_cols[-1], ns(fr.lu), 1, rng, jitter=0.05, gloss=gloss)
    dirt = base * _F32(0.82 if wear else 0.95)
    for sx in (-1.0, 1.0):
        for sy in (-1.0, 1.0):
            m.face(_fix_out([(sx * a2, sy * b, e), (sx * a, sy * b2, e), (sx * a, sy * b2, H - e),
                             (sx * a2, sy * b, H - e)], ctr), dirt)
            m.face(_fix_out([(sx * a2, sy * b2, H), (sx * a, sy * b2, H - e), (sx * a2, sy * b, H - e)], ctr), dirt)
            m.face(_fix_out([(sx * a2, sy * b2, 0.0), (sx * a, sy * b2, e), (sx * a2, sy * b, e)], ctr), dirt)
        m.face(_fix_out([(sx * a2, -b2, 0.0), (sx * a2, b2, 0.0), (sx * a, b2, e), (sx * a, -b2, e)], ctr), dirt)
        m.face(_fix_out([(-a2, sx * b2, 0.0), (a2, sx * b2, 0.0), (a2, sx * b, e), (-a2, sx * b, e)], ctr), dirt)
    m.face(_fix_out([(-a2, -b2, 0.0), (a2, -b2, 0.0), (a2, b2, 0.0), (-a2, b2, 0.0)], ctr), dirt)

    top, pieces = F["top"], max(1, int(math.ceil(L / 0.2)))
    # print and stains (layer 1)
    if board in ("white", "printed") or rng.random() < 0.3:
        ink = _vary(rng, _rgb(*_pick(rng, _INKS)), 0.05)
        if np.abs(ink - base).sum() < 0.3:
            ink = _clip(1.0 - base, 0, 1)
        kind = _pick(rng, ("band", "logo", "arc", "text"))
        band = rng.uniform(0.1, 0.5)     # one height all round, as a printed band is
        for k in ("py", "ny", "px", "nx") if kind == "band" else _pick(rng, (("py", "ny"), ("px", "nx"), ("py",))):
            fr = F[k]
            if kind == "band":
                t0 = band * fr.lv
                for q in _rect_ab(0, fr.lu, t0, t0 + 0.25 * fr.lv, pieces=max(1, int(fr.lu / 0.2))):
                    _decal(m, fr, q, ink, 1)
            elif kind == "logo":
                w, h = fr.lu * rng.uniform(0.15, 0.4), fr.lv * rng.uniform(0.12, 0.3)
                a0, b0 = rng.uniform(0, fr.lu - w), rng.uniform(0, fr.lv - h)
                _decal(m, fr, _rect_ab(a0, a0 + w, b0, b0 + h)[0], ink, 1)
            elif kind == "arc":
                cx, cy, R = fr.lu * 0.5, fr.lv * rng.uniform(0.2, 0.45), fr.lu * rng.uniform(0.15, 0.3)
                t = np.linspace(0.25 * math.pi, 0.75 * math.pi, 9)
                th = max(0.004, 0.12 * R)
                outer = np.stack([cx + R * np.cos(t), cy + R * np.sin(t)], 1)
                inner = np.stack([cx + (R - th) * np.cos(t[::-1]), cy + (R - th) * np.sin(t[::-1])], 1)
                _decal(m, fr, np.concatenate([outer, inner]), ink, 1)
                ww = R * 1.4
                _decal(m, fr, _rect_ab(cx - ww / 2, cx + ww / 2, cy - 0.3 * R, cy - 0.05 * R)[0], ink, 1)
            else:
                for r in range(int(rng.integers(1, 4))):
                    y = fr.lv * (0.15 + 0.12 * r)
                    _decal(m, fr, _rect_ab(fr.lu * 0.1, fr.lu * rng.uniform(0.3, 0.8), y, y + 0.012)[0], ink, 1)
                ax = fr.lu * 0.85
                _decal(m, fr, [(ax - 0.015, 0.1 * fr.lv + 0.02), (ax, 0.1 * fr.lv), (ax + 0.015, 0.1 * fr.lv + 0.02)],
                       ink, 1)
    if board == "wet":
        for k in ("py", "ny", "px", "nx"):
            fr = F[k]
            n = 9
            aa = np.linspace(0, fr.lu, n)
            bb = fr.lv - fr.lv * rng.uniform(0.15, 0.5) * (1 + 0.3 * rng.normal(0, 1, n))
            _decal(m, fr, np.concatenate([np.stack([aa, bb], 1), [(fr.lu, fr.lv), (0.0, fr.lv)]]),
                   base * _F32(0.7), 1, gloss=0.2)
    if board in ("dark", "wet") or rng.random() < 0.15:
        for _ in range(int(rng.integers(1, 4))):
            fr = F[_pick(rng, ("top", "py", "ny", "px", "nx"))]
            r = min(fr.lu, fr.lv) * rng.uniform(0.1, 0.3)
            _decal(m, fr, _blob_ab(rng, rng.uniform(0, fr.lu), rng.uniform(0, fr.lv), r),
                   base * _F32(rng.uniform(0.65, 0.85)), 1)
    # the flaps' seam along the top, and the slot it ends in on each end
    seam = max(0.0015, 0.01 * D)
    for q in _rect_ab(0, top.lu, top.lv / 2 - seam, top.lv / 2 + seam, pieces):
        _decal(m, top, q, base * _F32(0.45), 1)
    # tape (layer 2)
    u = rng.random()
    if u > 0.1:
        tw = min(_TAPE_W if rng.random() < 0.8 else 0.072, 0.6 * D, 0.6 * L)
        tk = _pick(rng, ("clear", "brown", "printed"), (0.45, 0.32, 0.23))
        if tk == "clear":
            tcol, tg = _clip(base * _F32(1.06) + _F32(0.025), 0, 1), 0.6
        elif tk == "brown":
            tcol, tg = _vary(rng, _rgb(158, 106, 58), 0.06), 0.35
        else:
            tcol, tg = _vary(rng, _rgb(*_pick(rng, ((228, 228, 222), (200, 40, 40), (40, 80, 160), (235, 200, 40)))), 0.03), 0.2
        pattern = _pick(rng, ("seam", "seam", "H", "cross"))
        drop = lambda fr: min(fr.lv, rng.uniform(0.05, 0.16))
        strips = [(top, (0, top.lu, top.lv / 2 - tw / 2, top.lv / 2 + tw / 2), pieces, 0)]
        for k in ("cpx", "cnx"):
            strips.append((F[k], (F[k].lu / 2 - tw / 2, F[k].lu / 2 + tw / 2, 0, F[k].lv), 1, 0))
        for k in ("px", "nx"):
            strips.append((F[k], (F[k].lu / 2 - tw / 2, F[k].lu / 2 + tw / 2, 0, drop(F[k])), 1, 0))
        if pattern in ("H", "cross"):
            acs = (top.lu / 2,) if pattern == "cross" else (tw / 2 + 0.005, top.lu - tw / 2 - 0.005)
            for ac in acs:
                strips.append((top, (ac - tw / 2, ac + tw / 2, 0, top.lv), max(1, int(D / 0.2)), 1))
                for k, sgn in (("cpy", 1), ("cny", -1)):
                    fr = F[k]
                    c = ac if sgn > 0 else fr.lu - ac
                    strips.append((fr, (c - tw / 2, c + tw / 2, 0, fr.lv), 1, 0))
                    fr = F[k[1:]]
                    strips.append((fr, (c - tw / 2, c + tw / 2, 0, drop(fr)), 1, 0))
        for fr, (a0, a1, b0, b1), pc, along in strips:
            for q in _rect_ab(a0, a1, b0, b1, pc, along):
                _decal(m, fr, q, tcol, 2, gloss=tg)
        if tk == "printed":
            mark = _clip(1.0 - tcol * 0.8, 0, 1)
            x = 0.02
            while x + 0.03 < top.lu:
                _decal(m, top, _rect_ab(x, x + 0.03, top.lv / 2 - tw * 0.25, top.lv / 2 + tw * 0.25)[0], mark, 3)
                x += 0.09
    # labels (layer 4 and up, over the tape)
    if rng.random() < 0.8:
        _label_on(m, rng, top if rng.random() < 0.75 else F[_pick(rng, ("py", "ny", "px", "nx"))], 4)
    if rng.random() < 0.25:
        _label_on(m, rng, F[_pick(rng, ("top", "py", "px"))], 6,
                  col=_vary(rng, _rgb(*_pick(rng, ((240, 160, 40), (240, 220, 60), (220, 60, 50), (250, 250, 250))))),
                  small=True)
    return m


def _mailer_style(rng):
    col, gloss, kind = _MAILERS[int(rng.integers(len(_MAILERS)))]
    if kind == "poly":
        T = rng.uniform(0.006, 0.02) if rng.random() < 0.5 else rng.uniform(0.02, 0.07)
    elif kind == "padded":
        T = rng.uniform(0.008, 0.03)
    else:
        T = rng.uniform(0.004, 0.015)
    return dict(seed=int(rng.integers(1, 1 << 62)), col=_vary(rng, _rgb(*col), 0.04), gloss=gloss,
                kind=kind, T=T)


def _grid_z(xs, ys, Z, x, y):
    i = int(_clip(np.searchsorted(xs, x) - 1, 0, len(xs) - 2))
    j = int(_clip(np.searchsorted(ys, y) - 1, 0, len(ys) - 2))
    tx = (x - xs[i]) / (xs[i + 1] - xs[i])
    ty = (y - ys[j]) / (ys[j + 1] - ys[j])
    return (Z[i, j] * (1 - tx) * (1 - ty) + Z[i + 1, j] * tx * (1 - ty)
            + Z[i, j + 1] * (1 - tx) * ty + Z[i + 1, j + 1] * tx * ty)


def _build_mailer(style, L, D):
    """A soft mailer, padded envelope or poly bag L x D lying on z = 0: a
    pillow-shaped top (flat or bulging, with creases), a thin rim, seals and a
    label that follows the surface."""
    rng = np.random.default_rng(style["seed"])
    col, kind, gl = style["col"], style["kind"], style["gloss"]
    T = min(style["T"], 0.25 * D)
    a, b = L / 2, D / 2
    t0 = min(0.003, 0.3 * T)
    m = _ParcelMesh("parcel mailer", math.hypot(a, b))
    fu = np.array([-1, -0.94, -0.75, -0.4, 0.0, 0.4, 0.75, 0.94, 1.0])
    fv = np.array([-1, -0.9, -0.5, 0.0, 0.5, 0.9, 1.0])
    xs, ys = a * fu, b * fv
    k = 3.0 if T > 0.02 else 6.0
    pu = np.sqrt(np.maximum(1 - np.abs(fu) ** k, 0))
    pv = np.sqrt(np.maximum(1 - np.abs(fv) ** k, 0))
    Z = t0 + (T - t0) * pu[:, None] * pv[None, :]
    Z[1:-1, 1:-1] *= 1.0 + rng.normal(0.0, 0.12 if kind == "poly" else 0.05, (len(fu) - 2, len(fv) - 2))
    if kind == "poly":                       # flat heat-sealed ends
        Z[np.abs(fu) > 0.9] = t0
    Z = np.maximum(Z, t0)
    P = np.stack([xs[:, None] + 0 * ys[None, :], ys[None, :] + 0 * xs[:, None], Z], -1)
    for i in range(len(xs) - 1):
        for j in range(len(ys) - 1):
            c = _clip(col * _F32(1.0 + rng.normal(0.0, 0.035)), 0.0, 1.0)
            m.face([P[i, j], P[i + 1, j], P[i + 1, j + 1], P[i, j + 1]], c, gloss=gl)
    ctr = np.array([0.0, 0.0, -1.0])
    rim = col * _F32(0.85)
    ring = [(i, 0) for i in range(len(xs) - 1)] + [(len(xs) - 1, j) for j in range(len(ys) - 1)] + \
        [(i, len(ys) - 1) for i in range(len(xs) - 1, 0, -1)] + [(0, j) for j in range(len(ys) - 1, 0, -1)]
    for n, (i, j) in enumerate(ring):
        i2, j2 = ring[(n + 1) % len(ring)]
        p, q = P[i, j], P[i2, j2]
        m.face(_fix_out([(p[0], p[1], 0.0), (q[0], q[1], 0.0), q, p], ctr + (0, 0, 1.0 + T)), rim, gloss=gl)
    m.face([(-a, b, 0.0), (a, b, 0.0), (a, -b, 0.0), (-a, -b, 0.0)], rim)

    def sticker(pts, c, layer, gloss=0.0):
        pts = np.asarray(pts, float)
        z = [_grid_z(xs, ys, Z, x, y) + 0.0015 * layer for x, y in pts]
        m.face(np.column_stack([pts, z]), c, gloss=gloss, layer=layer)

    def rect(x0, x1, y0, y1, c, layer, nx=1, ny=1, gloss=0.0):
        for i in range(nx):
            for j in range(ny):
                u0, u1 = x0 + (x1 - x0) * i / nx, x0 + (x1 - x0) * (i + 1) / nx
                v0, v1 = y0 + (y1 - y0) * j / ny, y0 + (y1 - y0) * (j + 1) / ny
                sticker([(u0, v0), (u1, v0), (u1, v1), (u0, v1)], c, layer, gloss)

    if kind == "poly":
        for s in (-1, 1):
            x = s * a * 0.93
            rect(x - 0.002, x + 0.002, -b * 0.98, b * 0.98, _clip(col * 1.15 + 0.03, 0, 1), 1, ny=2)
    else:
        x = a * rng.uniform(0.7, 0.85)
        rect(x, x + 0.004, -b * 0.97, b * 0.97, col * _F32(0.7), 1, ny=2)
    if rng.random() < 0.35:
        ink = _vary(rng, _rgb(*_pick(rng, _INKS)), 0.05)
        w, h = L * rng.uniform(0.15, 0.35), D * rng.uniform(0.1, 0.25)
        x0, y0 = rng.uniform(-a * 0.8, a * 0.8 - w), rng.uniform(-b * 0.8, b * 0.8 - h)
        rect(x0, x0 + w, y0, y0 + h, ink, 1)
    if rng.random() < 0.9:
        lw, lh = min(rng.uniform(0.09, 0.15), 0.7 * L), min(rng.uniform(0.06, 0.1), 0.7 * D)
        x0, y0 = rng.uniform(-a * 0.75, a * 0.75 - lw), rng.uniform(-b * 0.75, b * 0.75 - lh)
        rect(x0, x0 + lw, y0, y0 + lh, _vary(rng, _rgb(*_pick(rng, _LABEL_COLS)), 0.03), 2, 2, 2, gloss=0.1)
        ink = _rgb(25, 25, 28)
        pad = 0.08 * min(lw, lh)
        for r in range(int(rng.integers(2, 4))):
            y = y0 + pad + r * lh * 0.13
            rect(x0 + pad, x0 + pad + lw * rng.uniform(0.3, 0.8), y, y + lh * 0.05, ink * 1.6 + 0.1, 3)
        x, x1 = x0 + pad, x0 + lw - pad
        unit = (x1 - x) / rng.uniform(40, 60)
        while x < x1:
            bw = unit * rng.integers(1, 4)
            if x + bw > x1:
                break
            rect(x, x + bw, y0 + lh * 0.6, y0 + lh - pad, ink, 3)
            x += bw + unit * rng.integers(1, 4)
    return m


def _clip_poly_rect(p, W, H):
    """Sutherland-Hodgman clip of polygon p (n,2) to [0, W] x [0, H]."""
    pts = [tuple(q) for q in np.asarray(p, float)]
    for axis, lim, keep_lo in ((0, 0.0, False), (0, float(W), True), (1, 0.0, False), (1, float(H), True)):
        if not pts:
            break
        out = []
        for i in range(len(pts)):
            cur, prev = pts[i], pts[i - 1]
            cin = cur[axis] <= lim if keep_lo else cur[axis] >= lim
            pin = prev[axis] <= lim if keep_lo else prev[axis] >= lim
            if cin != pin:
                t = (lim - prev[axis]) / (cur[axis] - prev[axis])
                out.append(tuple(prev[k] + t * (cur[k] - prev[k]) for k in range(2)))
            if cin:
                out.append(cur)
        pts = out
    return np.array(pts, float).reshape(-1, 2)


def _label_parcels(W, H, sils, occluders, min_in=0.4, max_hidden=0.5):
    """Ground-truth boxes from parcel silhouettes.

    sils[k] is parcel k's whole silhouette as polygons (continuous pixel
    coordinates, pixel i spanning [i, i+1)); occluders[k] = (polygons, ellipses
    (cx, cy, ax, ay, angle_deg)) of everything painted after it.  A parcel is
    labelled when at most `max_hidden` of its silhouette is covered and at
    least `min_in` of it lies in the frame; its box is the tight box of the
    in-frame part.  Returns (boxes (N,4) float32, per-parcel stats)."""
    boxes, stats = [], []
    for polys, (opolys, oells) in zip(sils, occluders):
        allp = np.concatenate(polys)
        x0, y0 = allp.min(0)
        x1, y1 = allp.max(0)
        st = dict(area=0.0, hidden=1.0, inside=0.0, box=None)
        stats.append(st)
        big = max(x1 - x0, y1 - y0)
        if not big > 0:
            continue
        s = float(min(4.0, max(0.25, 256.0 / big)))
        ox, oy = math.floor(x0) - 2.0, math.floor(y0) - 2.0
        cw, ch = int(math.ceil((x1 - ox) * s)) + 3, int(math.ceil((y1 - oy) * s)) + 3
        mask = np.zeros((ch, cw), np.uint8)

        def loc(p):
            return np.round(((np.asarray(p, float) - (ox, oy)) * s - 0.5) * 16).astype(np.int32)

        for p in polys:      # one call per face: fillPoly leaves overlaps of a list unfilled
            cv2.fillPoly(mask, [loc(p)], 1, cv2.LINE_8, shift=4)
        area = float(np.count_nonzero(mask))
        if area == 0:
            continue
        gx = ox + (np.arange(cw) + 0.5) / s
        gy = oy + (np.arange(ch) + 0.5) / s
        inside = float(np.count_nonzero(mask[(gy >= 0) & (gy < H)][:, (gx >= 0) & (gx < W)]))
        lim = 4.0 * max(cw, ch)
        for p in opolys:
            q = np.asarray(p, float)
            if q[:, 0].max() < x0 or q[:, 0].min() > x1 or q[:, 1].max() < y0 or q[:, 1].min() > y1:
                continue
            cv2.fillPoly(mask, [_clip(loc(q), -lim * 16, lim * 16).astype(np.int32)], 0, cv2.LINE_8, shift=4)
        for cx, cy, ax, ay, ang in oells:
            if cx + ax < x0 or cx - ax > x1 or cy + ax < y0 or cy - ax > y1:
                continue
            c = loc([(cx, cy)])[0]
            cv2.ellipse(mask, (int(c[0]), int(c[1])), (max(1, int(ax * s * 16)), max(1, int(ay * s * 16))),
                        float(ang), 0, 360, 0, -1, cv2.LINE_8, shift=4)
        st.update(area=area / s / s, hidden=1.0 - np.count_nonzero(mask) / area, inside=inside / area)
        if st["hidden"] > max_hidden or st["inside"] < min_in:
            continue
        clipped = [c for c in (_clip_poly_rect(p, W, H) for p in polys) if len(c)]
        if not clipped:
            continue
        c = np.concatenate(clipped)
        bx = [max(0.0, c[:, 0].min()), max(0.0, c[:, 1].min()), min(float(W), c[:, 0].max()),
              min(float(H), c[:, 1].max())]
        if bx[2] - bx[0] < 2.0 or bx[3] - bx[1] < 2.0:
            continue
        st["box"] = bx
        boxes.append(bx)
    return np.array(boxes, np.float32).reshape(-1, 4), stats


# ---------------------------------------------------------------------------
# the scene
# ---------------------------------------------------------------------------

_HARD_ZONES = (Z_PORCH, Z_STEP, Z_PATH, Z_WALK, Z_KERB, Z_ROAD, Z_FAR)


def _fill_px(img, q, v):
    """Fills polygon q, given in continuous pixel coordinates, with v."""
    cv2.fillPoly(img, [np.round((_clip(q, -1e5, 1e5) - 0.5) * 16).astype(np.int32)], v, cv2.LINE_8, shift=4)


def _hull(pts2):
    p = np.asarray(pts2, np.float32).reshape(-1, 1, 2)
    return cv2.convexHull(p).reshape(-1, 2).astype(np.float64)


class _Scene:
    def __init__(self, rng, width, height, px_scale, look, parcels=None, debug=False):
        seeds = [int(s) for s in rng.integers(0, 2 ** 62, 6)]
        # Parcels draw from a stream of their own, taken after the scene's, so
        # that a parcel scene is the parcel-free scene of the same seed plus
        # its parcels (and parcel-free frames stay as they always were).
        self.parcel_request = parcels
        self.parcel_rng = None if parcels is None else np.random.default_rng(int(rng.integers(0, 2 ** 62)))
        self.parcels = None
        self.boxes = np.zeros((0, 4), np.float32)
        self.want_debug, self.debug = debug, None
        sub = [np.random.default_rng(s) for s in seeds]
        self.cam = _Camera(sub[0], width, height, px_scale)
        self.look = _Look(sub[1], look, self.cam)
        self.lay = _Layout(sub[2], self.cam)
        self.back = _Backdrop(sub[2], self.lay)
        self.ns = _Noise(seeds[3] % (1 << 30))
        self.dapple_bias = float(sub[3].uniform(-0.35, 0.15))
        for m in self.lay.mats.values():
            if isinstance(m, _Painted):
                m.traffic_x = 0.5 * (self.lay.door[0] + self.lay.door[1])
            if isinstance(m, _Asphalt) and m.road:
                m.centre = 0.5 * (self.lay.road0 + self.lay.road1)
        self._cast()
        self._populate(sub[4])
        self.rng_post = sub[5]

    # --- geometry -------------------------------------------------------------

    def _cast(self):
        """Which surface every pixel sees, and where on it."""
        cam, lay = self.cam, self.lay
        (dx, dy, dz), mag = cam.pixel_rays()
        dx, dy, dz, mag = dx.ravel(), dy.ravel(), dz.ravel(), mag.ravel()
        n = dx.size
        C = cam.C.astype(_F32)
        self.dirs = (dx, dy, dz)
        best = np.full(n, np.inf, _F32)
        surf = np.zeros(n, np.uint8)
        rem = np.flatnonzero(dz < -1e-5)
        hits = []
        for k, (z, rect) in enumerate(lay.levels):
            if rem.size == 0:
                break
            t = (_F32(z) - C[2]) / dz[rem]
            X, Y = C[0] + t * dx[rem], C[1] + t * dy[rem]
            ok = (Y >= 0.0) & (Y < lay.yb)
            if rect is not None:
                ok &= (X >= rect[0]) & (X < rect[1]) & (Y >= rect[2]) & (Y < rect[3])
            hits.append((rem[ok], X[ok], Y[ok], t[ok]))
            rem = rem[~ok]
        gi = np.concatenate([h[0] for h in hits])
        self.g_idx = gi
        self.g_X = np.concatenate([h[1] for h in hits])
        self.g_Y = np.concatenate([h[2] for h in hits])
        gt = np.concatenate([h[3] for h in hits])
        best[gi], surf[gi] = gt, 1
        self.g_fp = self._footprint(gt, dx[gi], dy[gi], dz[gi], mag[gi])

        cw = np.flatnonzero(dy < -1e-6)
        t = -C[1] / dy[cw]
        Z, X = C[2] + t * dz[cw], C[0] + t * dx[cw]
        ok = (Z >= lay.z_low - 0.02) & (Z <= lay.wall_top) & (t < best[cw])
        self.w_idx, self.w_X, self.w_Z = cw[ok], X[ok], Z[ok]
        best[self.w_idx], surf[self.w_idx] = t[ok], 2

        self.s_idx = np.zeros(0, np.int64)
        if lay.side is not None:
            sd = lay.side
            sgn = 1.0 if sd["x"] > C[0] else -1.0
            cs = np.flatnonzero(dx * sgn > 1e-6)
            t = (_F32(sd["x"]) - C[0]) / dx[cs]
            Y, Z = C[1] + t * dy[cs], C[2] + t * dz[cs]
            ok = (Y >= 0) & (Y <= sd["y1"]) & (Z >= sd["z0"]) & (Z <= sd["z1"]) & (t < best[cs])
            self.s_idx, self.s_Y, self.s_Z = cs[ok], Y[ok], Z[ok]
            best[self.s_idx], surf[self.s_idx] = t[ok], 3

        cb = np.flatnonzero(dy > 1e-6)
        t = (_F32(lay.yb) - C[1]) / dy[cb]
        Z, X = C[2] + t * dz[cb], C[0] + t * dx[cb]
        ok = (Z >= lay.z_low - 0.05) & (Z < 40.0) & (t < best[cb])
        self.b_idx, self.b_X, self.b_Z = cb[ok], X[ok], Z[ok]
        best[self.b_idx], surf[self.b_idx] = t[ok], 4
        self.surf = surf
        self.k_idx = np.flatnonzero(surf == 0)
        self.dist = best * np.sqrt(dx * dx + dy * dy + dz * dz)

    def _footprint(self, t, dx, dy, dz, mag):
        """Ground metres covered by one image pixel along the two image axes,
        combined so that foreshortened floor is neither smeared nor aliased."""
        cam = self.cam
        k = t * mag / _F32(cam.f)
        out = []
        for ax in (cam.right, cam.down):
            q = _F32(ax[2]) / dz
            ex, ey, ez = ax[0] - dx * q, ax[1] - dy * q, ax[2] - dz * q
            out.append(k * np.sqrt(ex * ex + ey * ey + ez * ez))
        a, b = np.maximum(out[0], out[1]), np.minimum(out[0], out[1])
        # Leaning toward the short axis keeps foreshortened floor from turning
        # blocky across the view; the long axis then aliases a little, which the
        # lens blur hides.
        return _F32(0.9) * a ** 0.4 * np.maximum(b, 1e-6) ** 0.6

    def _visible_region(self, max_dist=11.0):
        near = self.dist[self.g_idx] < max_dist
        if near.sum() < 10:
            return (-1.5, 1.5, 0.0, 2.0)
        X, Y = self.g_X[near], self.g_Y[near]
        return (float(X.min()), float(X.max()), float(Y.min()), float(Y.max()))

    # --- contents --------------------------------------------------------------

    def _populate(self, rng):
        lay, cam = self.lay, self.cam
        region = self._visible_region()
        self.overlays = _Overlays(rng, lay, region, self.look)
        self.mats = self._sample_mats(rng)
        self.threshold = None
        if rng.random() < 0.8:
            self.threshold = (rng.uniform(0.05, 0.16),
                              _pick(rng, (_rgb(185, 185, 180), _rgb(205, 198, 185), _rgb(150, 110, 70),
                                          _rgb(60, 60, 62))))
        self.nosing = (rng.uniform(0.02, 0.05), _pick(rng, ("dark", "light", "light", "yellow", "none")))
        self.objects = []
        if lay.n >= 1 and rng.random() < 0.3:
            self.objects += _railings(rng, lay)
        if lay.covered and rng.random() < 0.7:
            self.objects += _columns(rng, lay, cam)
        self.clutter = self._place_clutter(rng)
        self.objects += self.clutter
        # Something reaching behind the lens cannot be drawn; leave it out
        # altogether so that it casts no shadow either.
        self.objects = [m for m in self.objects if self.cam.project(m.points())[1].min() > 0.08]
        if self.parcel_request is not None:
            count, lo, hi = self.parcel_request
            if count is None:
                count = int(_pick(self.parcel_rng, (0, 1, 2, 3, 4), (0.15, 0.33, 0.25, 0.15, 0.12)))
            self._place_parcels(self.parcel_rng, count, lo, hi)
        self._build_casters(rng)

    def _sample_mats(self, rng):
        lay = self.lay
        mats = []
        dc = 0.5 * (lay.door[0] + lay.door[1])
        if rng.random() < 0.65:
            m = _Mat(rng, dc + rng.normal(0, 0.05), 0.0, rng.normal(0, 0.04))
            m.cy = 0.05 + m.W / 2 + rng.uniform(0.0, 0.15)
            mats.append(m)
        if rng.random() < 0.2:
            if lay.n >= 1 and rng.random() < 0.5:
                m = _Mat(rng, 0.5 * (lay.sx0 + lay.sx1), 0.0, rng.normal(0, 0.05))
                m.cy = lay.front + m.W / 2 + rng.uniform(0.05, 0.3)
            else:
                m = _Mat(rng, rng.uniform(lay.px0 + 0.6, lay.px1 - 0.6), 0.0, rng.normal(0, 0.3), rug=True)
                m.cy = rng.uniform(0.3, max(0.35, lay.yp - 0.3))
            mats.append(m)
        for m in mats:
            r = math.hypot(m.L, m.W) / 2 + 0.05
            m.bbox = (m.cx - r, m.cx + r, m.cy - r, m.cy + r)
        return mats

    def _place_clutter(self, rng):
        lay = self.lay
        u = rng.random()
        count = 0 if u < 0.18 else int(rng.integers(1, 5)) if u < 0.7 else int(rng.integers(4, 11))
        near = np.flatnonzero((self.dist[self.g_idx] < 9.0))
        if count == 0 or near.size == 0:
            return []
        weights = np.array([w for _, w in _CLUTTER])
        taken = [(m.xy, m.radius) for m in self.objects]
        placed = []
        for _ in range(count):
            build = _CLUTTER[int(rng.choice(len(_CLUTTER), p=weights / weights.sum()))][0]
            mesh = build(rng)
            for _attempt in range(12):
                k = near[int(rng.integers(near.size))]
                x, y = float(self.g_X[k]), float(self.g_Y[k])
                wall = mesh.kind.split(" ")[0] in [w.split(" ")[0] for w in _NEAR_WALL] \
                    and rng.random() < 0.6
                if wall:
                    y = mesh.radius + rng.uniform(0.02, 0.15)
                if self._fits(x, y, mesh.radius, taken):
                    break
            else:
                continue
            z, _ = lay.level_at(x, y)
            yaw = (_pick(rng, (0.0, math.pi)) + rng.normal(0, 0.1)) if wall else rng.uniform(0, 2 * math.pi)
            mesh.place(x, y, z, yaw)
            placed.append(mesh)
            taken.append(((x, y), mesh.radius))
        return placed

    def _fits(self, x, y, r, taken):
        lay = self.lay
        if y - r < 0.02:
            return False
        _, k = lay.level_at(x, y)
        for a in np.linspace(0, 2 * math.pi, 8, endpoint=False):
            if lay.level_at(x + r * math.cos(a), y + r * math.sin(a))[1] != k:
                return False
        sd = lay.side
        if sd is not None and y < sd["y1"] + r and abs(x - sd["x"]) < r:
            return False
        for (ox, oy), orad in taken:
            if math.hypot(x - ox, y - oy) < r + orad + 0.03:
                return False
        return True

    def _build_casters(self, rng):
        """Shadow polygons on the ground (world xy) from the house, porch roof,
        side wall, step edges, people, railings and clutter; contact patches."""
        lk, lay = self.look, self.lay
        self.casters, self.circles, self.contacts = [], [], []
        if lk.sun is not None:
            s = lk.sun_dir

            def proj(P, zg):
                P = np.asarray(P, float)
                return P[:, :2] - s[None, :2] * ((P[:, 2] - zg) / s[2])[:, None]

            hh = lay.eave_h + rng.uniform(1.0, 4.0)
            X = 150.0
            house = [(-X, 0, 0), (X, 0, 0), (-X, 0, hh), (X, 0, hh), (-X, 0, lay.eave_h),
                     (X, 0, lay.eave_h), (-X, lay.eave_d, lay.eave_h), (X, lay.eave_d, lay.eave_h)]
            self._add_caster(_hull(proj(house, 0.0)))
            if lay.side is not None:
                sd = lay.side
                q = [(sd["x"], y, z) for y in (0.0, sd["y1"]) for z in (sd["z0"], sd["z1"])]
                self._add_caster(_hull(proj(q, 0.0)))
            for (ey, x0, x1, zt) in lay.step_edges():
                q = [(x0, ey, zt), (x1, ey, zt)]
                zb = zt - lay.s
                self._add_caster(_hull(np.concatenate([proj(q, zt), proj(q, zb)])))
            if rng.random() < 0.22:
                self._people(rng, proj)
            self.static_count = len(self.casters)
            for m in self.objects:
                m.sun_vis = self._sun_visibility(m.xy)
                if m.convex:
                    self._add_caster(_hull(proj(m.points(), m.z0)))
                else:
                    for p in m.polys:
                        self._add_caster(proj(p, m.z0))
                for (c, r, col, nrm, v, a, ang) in m.blobs:
                    g = proj(c[None], m.z0)[0]
                    self.circles.append((g[0], g[1], r * 0.8))
        for m in self.objects:
            if not hasattr(m, "sun_vis"):
                m.sun_vis = 1.0
            P = m.points()
            low = P[P[:, 2] < m.z0 + max(0.08, 0.3 * (P[:, 2].max() - m.z0))]
            if len(low) >= 3 and not m.kind.startswith(("rail", "baluster")):
                hull = _hull(low[:, :2])
                c = hull.mean(0)
                self.contacts.append((c + (hull - c) * 1.15, 0.55 if m.convex else 0.3))
        self.circles = np.array(self.circles, float).reshape(-1, 3)

    def _add_caster(self, poly):
        poly = np.asarray(poly, float)
        if len(poly) >= 3:
            self.casters.append((poly, (poly[:, 0].min(), poly[:, 0].max(),
                                        poly[:, 1].min(), poly[:, 1].max())))

    def _people(self, rng, proj):
        s = self.look.sun_dir
        sxy = s[:2] / max(1e-6, float(np.linalg.norm(s[:2])))
        length = 1.7 * math.sqrt(1 - s[2] ** 2) / s[2]
        for _ in range(int(rng.integers(1, 3))):
            if not self.g_idx.size:
                return
            k = int(rng.integers(self.g_idx.size))
            q = np.array([self.g_X[k], self.g_Y[k]])
            b = q + sxy * rng.uniform(0.2, 0.9) * length
            z, _ = self.lay.level_at(b[0], b[1])
            pix, dep = self.cam.project(np.array([(b[0], b[1], z), (b[0], b[1], z + 1.7)]))
            inside = (dep > 0) & (pix[:, 0] > -20) & (pix[:, 0] < self.cam.W + 20) & \
                (pix[:, 1] > -20) & (pix[:, 1] < self.cam.H + 20)
            if inside.any() or b[1] < 0.1:
                continue
            for limb in _person_limbs(rng, b[0], b[1], z, rng.uniform(0, 2 * math.pi)):
                self._add_caster(_hull(proj(limb, z)))

    def _sun_visibility(self, xy):
        x, y = xy
        for poly, bb in self.casters[:self.static_count]:
            if bb[0] <= x <= bb[1] and bb[2] <= y <= bb[3]:
                if cv2.pointPolygonTest(poly.astype(np.float32).reshape(-1, 1, 2), (x, y), False) >= 0:
                    return 0.0
        if self.look.dapple:
            return float(1.0 - self._dapple_at(x, y))
        return 1.0

    def _dapple_at(self, x, y):
        cv = _Canvas(x - 0.005, y - 0.005, 1, 1, 100.0)
        return float(self._dapple(cv)[0, 0])

    def _dapple(self, cv):
        """Tree shade: blotchy canopy regions with bright holes."""
        edge = self.ns.field(cv, 3.0, 901) + 0.35 * self.ns.field(cv, 0.4, 903)
        region = _smoothstep(-0.05, 0.15, edge + self.dapple_bias)
        flecks = _smoothstep(0.42, 0.6, self.ns.fbm(cv, 0.08, 2, 902))  # sun through gaps
        return (region * (1.0 - flecks) * 0.92).astype(_F32)

    # --- parcels ---------------------------------------------------------------

    def _place_parcels(self, rng, count, lo, hi):
        """Up to `count` parcels on the floor, mats, steps, against the door or
        wall, stacked, side by side or behind clutter; each is sized so that
        its whole silhouette's longer side is lo..hi network pixels."""
        self.parcels = []
        if count == 0:
            return
        # ground the side wall stands in front of is out of sight
        near = np.flatnonzero((self.dist[self.g_idx] < 10.0) & (self.surf[self.g_idx] == 1))
        if near.size == 0:
            return
        lay = self.lay
        X, Y = self.g_X[near].astype(float), self.g_Y[near].astype(float)
        zone = lay.zone_map(X, Y)
        # couriers leave parcels at the door, seldom in the garden and never on the road
        pref = np.select([zone == Z_PORCH, zone == Z_STEP, zone == Z_PATH, (zone == Z_LEFT) | (zone == Z_RIGHT),
                          zone == Z_WALK], [5.0, 3.0, 2.0, 0.4, 0.05], 0.0)
        keep = pref > 0
        X, Y, pref, zone = X[keep], Y[keep], pref[keep], zone[keep]
        near = near[keep]
        if near.size == 0:
            return
        dist = self.dist[self.g_idx][near].astype(float)
        self._hulls = [(_hull(m.points()[:, :2]) if len(m.points()) >= 3 else None) for m in self.objects]
        ground = (X, Y, pref, dist)
        # clutter still in the scene and tall enough to hide a parcel behind it
        tall = [m for m in self.objects if m in self.clutter and m.points()[:, 2].max() - m.z0 > 0.2]
        for _ in range(count):
            m = self._one_parcel(rng, ground, tall, lo, hi)
            if m is not None:
                self.parcels.append(m)
                self.objects.append(m)
                self._hulls.append(_hull(m.base_points()[:, :2]))

    def _parcel_size(self, m):
        pix, dep = self.cam.project(m.base_points())
        if dep.min() <= 0.08:
            return None
        return float(np.ptp(pix, 0).max()) / self.cam.ps

    def _one_parcel(self, rng, ground, clutter, lo, hi):
        cam, lay = self.cam, self.lay
        box = rng.random() < 0.68
        style = _box_style(rng) if box else _mailer_style(rng)
        if box:
            u = rng.random()
            if u < 0.25:
                prop = (1.0, rng.uniform(0.75, 1.0), rng.uniform(0.7, 1.0))      # cube-ish
            elif u < 0.5:
                prop = (1.0, rng.uniform(0.5, 0.9), rng.uniform(0.12, 0.3))     # flat
            elif u < 0.65:
                prop = (1.0, rng.uniform(0.2, 0.4), rng.uniform(0.2, 0.4))      # long
            else:
                prop = (1.0, rng.uniform(0.45, 0.85), rng.uniform(0.35, 0.75))
            smin, smax = 0.12, 1.2
        else:
            prop = (1.0, rng.uniform(0.55, 0.85), 0.0)
            smin, smax = 0.16, 0.6

        def build(S):
            if box:
                return _build_box(style, S * prop[0], S * prop[1], max(0.03, S * prop[2]))
            return _build_mailer(style, S * prop[0], S * prop[1])

        if rng.random() < 0.45:
            target = rng.uniform(lo, max(lo, min(hi, 60.0)))
        else:
            target = math.exp(rng.uniform(math.log(lo), math.log(hi)))
        others = [p for p in self.parcels]
        boxes_below = [p for p in others if p.kind == "parcel box" and not getattr(p, "leaning", False)]
        modes = ["floor", "door", "wall", "mat", "step", "stack", "beside", "behind", "lean"]
        w = [0.3, 0.22, 0.08, 0.1 if self.mats else 0.0, 0.1 if lay.n >= 2 else 0.0,
             0.25 if boxes_below else 0.0, 0.2 if others else 0.0, 0.12 if clutter else 0.0,
             0.1 if box and prop[1] < 0.8 or not box else 0.03]
        mode = _pick(rng, modes, w)
        X, Y, pref, dist = ground
        wall_pts = np.flatnonzero(Y < 0.6)
        if mode in ("door", "wall", "lean") and wall_pts.size == 0:
            mode = "floor"
        f = cam.f_net
        for _attempt in range(8):
            base = None
            yaw = rng.uniform(0.0, 2 * math.pi)
            if mode == "floor":
                S_pix = target * dist / f / 1.15
                ok = np.flatnonzero((S_pix > smin) & (S_pix < smax))
                if ok.size == 0:
                    return None
                p = pref[ok] / pref[ok].sum()
                k = ok[int(rng.choice(ok.size, p=p))]
                x, y = X[k], Y[k]
            elif mode in ("door", "wall", "lean"):
                x = float(X[wall_pts[int(rng.integers(wall_pts.size))]])
                if mode != "wall" and rng.random() < 0.7:
                    x = float(_clip(x, lay.door[0] - 0.25, lay.door[1] + 0.25))
                y = 0.3
                yaw = rng.normal(0.0, 0.05) if mode == "lean" else _pick(rng, (0.0, math.pi / 2)) + rng.normal(0, 0.08)
            elif mode == "mat":
                mt = _pick(rng, self.mats)
                du, dv = rng.uniform(-0.3, 0.3) * mt.L, rng.uniform(-0.3, 0.3) * mt.W
                x = mt.cx + du * math.cos(mt.angle) - dv * math.sin(mt.angle)
                y = mt.cy + du * math.sin(mt.angle) + dv * math.cos(mt.angle)
                if rng.random() < 0.5:
                    yaw = mt.angle + rng.normal(0, 0.1)
            elif mode == "step":
                zt, rect = lay.levels[int(rng.integers(1, len(lay.levels) - 1))] if len(lay.levels) > 2 \
                    else lay.levels[0]
                x = rng.uniform(rect[0] + 0.2, rect[1] - 0.2)
                y = rng.uniform(rect[2] + 0.05, rect[3] - 0.05)
                if rng.random() < 0.6:
                    yaw = rng.normal(0, 0.1) + _pick(rng, (0.0, math.pi / 2))
            elif mode == "stack":
                base = _pick(rng, boxes_below)
                x, y = base.xy[0] + rng.normal(0, 0.03), base.xy[1] + rng.normal(0, 0.03)
                yaw = base.yaw + rng.normal(0, 0.15) + _pick(rng, (0.0, 0.0, math.pi / 2))
            elif mode == "beside":
                nb = _pick(rng, others)
                ang = rng.uniform(0, 2 * math.pi)
                r = 0.5 * nb.size_m + 0.2
                x, y = nb.xy[0] + r * math.cos(ang), nb.xy[1] + r * math.sin(ang)
                if rng.random() < 0.6:
                    yaw = nb.yaw + rng.normal(0, 0.2)
            else:  # behind
                c = _pick(rng, clutter)
                d = np.array(c.xy) - cam.C[:2]
                d /= max(1e-6, float(np.linalg.norm(d)))
                r = c.radius * 0.8 + rng.uniform(0.1, 0.4)
                x, y = c.xy[0] + d[0] * r, c.xy[1] + d[1] * r
            z = lay.level_at(x, y)[0]
            if base is not None:
                z = float(base.points()[:, 2].max())
            D = math.dist((x, y, z), cam.C)
            S = target * D / f / (1.15 if box else 1.0)
            if base is not None:
                S = min(S, 0.9 * base.size_m * min(1.0, base.prop[1] / prop[1]))
            m = None
            for _ in range(3):
                S = float(_clip(S, smin, smax))
                m = self._pose(build(S), mode, x, y, z, yaw, rng, base)
                size = self._parcel_size(m)
                if size is None:
                    m = None
                    break
                if lo <= size <= hi:
                    break
                S *= target / size
            else:
                m = None
            if m is None or not self._parcel_fits(m, base) or not self._in_view(m):
                continue
            m.size_m, m.prop, m.yaw = S, prop, yaw
            m.on_top = base is not None
            return m
        return None

    def _in_view(self, m):
        """Most of a parcel's box must be in the frame; only some are cut."""
        pix, _ = self.cam.project(m.base_points())
        (x0, y0), (x1, y1) = pix.min(0), pix.max(0)
        ix = max(0.0, min(x1, self.cam.W) - max(x0, 0.0))
        iy = max(0.0, min(y1, self.cam.H) - max(y0, 0.0))
        return ix * iy >= 0.35 * max(1e-9, (x1 - x0) * (y1 - y0))

    def _pose(self, m, mode, x, y, z, yaw, rng, base):
        ang = rng.uniform(0.0, 1.0)
        if mode == "lean":
            if m.kind == "parcel mailer":
                tilt = _rot_x(-math.radians(55 + 25 * ang))
            else:
                tilt = _rot_x(math.radians(6 + 16 * ang))
            m.place(x, y, z, yaw, tilt)
            P = m.points()
            m.transform(np.eye(3), (0.0, 0.004 - P[:, 1].min(), z - P[:, 2].min()))
            m.leaning = True
        else:
            m.place(x, y, z, yaw)
            if mode in ("door", "wall"):
                m.transform(np.eye(3), (0.0, rng.uniform(0.004, 0.05) - m.points()[:, 1].min(), 0.0))
        c = m.base_points().mean(0)
        m.xy = (float(c[0]), float(c[1]))
        m.order_pt = (float(c[0]), float(c[1]), z)
        # a parcel on another casts its shadow onto the ground, not onto a plane
        # at its own base
        m.z0 = z if base is None else base.z0
        return m

    def _parcel_fits(self, m, base):
        lay = self.lay
        P = m.points()
        if self.cam.project(P)[1].min() <= 0.08:
            return False
        hull = _hull(m.base_points()[:, :2])
        if hull[:, 1].min() < 0.002 or hull[:, 1].max() > lay.yb - 0.2:
            return False
        if base is None:
            _, k = lay.level_at(*m.xy)
            if any(lay.level_at(px, py)[1] != k for px, py in hull):
                return False
        else:
            inside = cv2.pointPolygonTest(self._hulls[self.objects.index(base)].astype(np.float32).reshape(-1, 1, 2),
                                          m.xy, False)
            if inside < 0:
                return False
        sd = lay.side
        if sd is not None:
            if hull[:, 1].min() < sd["y1"] and hull[:, 0].min() < sd["x"] < hull[:, 0].max():
                return False
            # beyond the side wall it would be painted over the wall
            beyond = (hull[:, 0] - sd["x"]) * (self.cam.C[0] - sd["x"]) < 0
            if np.any(beyond & (hull[:, 1] < sd["y1"] + 1.5)):
                return False
        h32 = hull.astype(np.float32)
        for o, oh in zip(self.objects, self._hulls):
            if o is base or oh is None:
                continue
            area, _ = cv2.intersectConvexConvex(h32, oh.astype(np.float32))
            # overlapping footprints are fine only for a parcel lying wholly above
            if area > 1e-5 and float(o.points()[:, 2].max()) > P[:, 2].min() + 1e-6:
                return False
        return True

    # --- ground ----------------------------------------------------------------

    def _ground_bands(self):
        """Ground radiance+gloss for every ground pixel, blending the two
        canvases whose density matches the pixel's footprint."""
        X, Y = self.g_X, self.g_Y
        need = 0.6 / (self.g_fp * self.cam.ps)           # texels/m: a texel per 1.7 network px
        # A band spans one octave of footprint; its density matches the
        # footprint in the middle of the octave (a texel per network pixel).
        d0 = float(min(_DMAX, need.max() / math.sqrt(2.0)))
        lev = np.maximum(np.log2(d0 / need) + 0.5, 0.0)
        K = int(max(1, min(math.ceil(math.log2(d0 / _DMIN)) + 1, math.floor(lev.max()) + 1)))
        k = np.minimum(np.floor(lev), K - 1).astype(np.int32)
        wn = np.minimum(np.maximum((lev - k - 0.7) / 0.3, 0.0), 1.0).astype(_F32)
        wn[k == K - 1] = 0.0
        # Work in band order so that every band's pixels form one slice.
        order = np.argsort(k, kind="stable")
        ks, Xs, Ys, ws = k[order], X[order], Y[order], wn[order]
        bounds = np.searchsorted(ks, np.arange(K + 1))
        acc = np.zeros((X.size, 4), _F32)
        for b in range(K):
            own = slice(bounds[b], bounds[b + 1])
            prev = np.zeros(0, np.int64)
            if b > 0:
                prev = bounds[b - 1] + np.flatnonzero(ws[bounds[b - 1]:bounds[b]] > 0)
            if own.start == own.stop and prev.size == 0:
                continue
            xs = np.concatenate([Xs[own], Xs[prev]])
            ys = np.concatenate([Ys[own], Ys[prev]])
            x0, x1, y0, y1 = float(xs.min()), float(xs.max()), float(ys.min()), float(ys.max())
            d = min(d0 / 2 ** b, math.sqrt(_BAND_TEXELS / ((x1 - x0 + 0.1) * (y1 - y0 + 0.1))))
            cv = _Canvas.covering(x0, x1, y0, y1, d)
            s = _sample(self._ground_texture(cv), (xs - cv.x0) * cv.d - 0.5, (ys - cv.y0) * cv.d - 0.5)
            n_own = own.stop - own.start
            acc[own] += s[:n_own] * (1.0 - ws[own])[:, None]
            acc[prev] += s[n_own:] * ws[prev][:, None]
        out = np.empty_like(acc)
        out[order] = acc
        return out

    def _ground_texture(self, cv):
        lay = self.lay
        zone = lay.zone_map(cv.U, cv.V)
        alb = np.empty((cv.h, cv.w, 3), _F32)
        gloss = np.empty((cv.h, cv.w), _F32)
        veg = np.zeros((cv.h, cv.w), _F32)
        hard_lut = np.zeros(16, _F32)
        present = np.flatnonzero(np.bincount(zone.ravel(), minlength=16))
        for zid in present:
            mat = lay.mats.get(int(zid), lay.mats[Z_PATH])
            hard_lut[zid] = 1.0 if (mat.hard and zid in _HARD_ZONES) else 0.0
            if len(present) == 1:
                a, g, v = mat.paint(cv, self.ns)
                alb[:], gloss[:], veg[:] = a, g, v
                break
            m = zone == zid
            rows, cols = np.flatnonzero(m.any(1)), np.flatnonzero(m.any(0))
            r0, r1, c0, c1 = rows[0], rows[-1] + 1, cols[0], cols[-1] + 1
            a, g, v = mat.paint(cv.sub(r0, r1, c0, c1), self.ns)
            mm = m[r0:r1, c0:c1]
            np.copyto(alb[r0:r1, c0:c1], a, where=mm[..., None])
            np.copyto(gloss[r0:r1, c0:c1], g, where=mm)
            np.copyto(veg[r0:r1, c0:c1], v, where=mm)
        self._trims(cv, zone, alb)
        ao = np.ones((cv.h, cv.w), _F32)
        self.overlays.draw(cv, hard_lut[zone], alb, gloss, self.ns)
        for m in self.mats:
            m.draw(cv, self.ns, alb, gloss, ao)
            if self.look.mono and cv.overlaps(*m.bbox):
                veg *= 1.0 - _rect_cover(cv.U, cv.V, m.cx - m.L / 2, m.cx + m.L / 2,
                                         m.cy - m.W / 2, m.cy + m.W / 2, cv.px)
        E = self._ground_light(cv, zone, ao)
        tex = np.empty((cv.h, cv.w, 4), _F32)
        if self.look.mono:
            np.multiply(_ir_reflectance(alb, veg)[..., None], E, out=tex[..., :3])
        else:
            np.multiply(alb, E, out=tex[..., :3])
        tex[..., 3] = gloss
        return tex

    def _trims(self, cv, zone, alb):
        lay = self.lay
        if self.threshold is not None:
            depth, col = self.threshold
            x0, x1 = lay.door[0] - 0.04, lay.door[1] + 0.04
            if cv.overlaps(x0, x1, -0.01, depth):
                c = _rect_cover(cv.U, cv.V, x0, x1, -0.05, depth, cv.px)
                alb += (col - alb) * c[..., None]
        w, mode = self.nosing
        if mode == "none":
            return
        for (ey, x0, x1, zt) in lay.step_edges():
            if not cv.overlaps(x0, x1, ey - w, ey):
                continue
            c = _rect_cover(cv.U, cv.V, x0, x1, ey - w, ey, cv.px)[..., None]
            if mode == "yellow":
                alb += (_rgb(230, 190, 40) - alb) * c * 0.9
            else:
                alb *= 1.0 + (0.75 if mode == "dark" else 1.2) * c - c

    def _ground_light(self, cv, zone, ao):
        lk, lay = self.look, self.lay
        U, V = cv.U, cv.V
        sky = 1.0 - 0.3 * np.exp(-np.maximum(V, 0.0) / 0.4)
        under = _smoothstep(-0.4, 0.2, lay.eave_d - V)
        sky = sky * (1.0 - (0.5 if lay.covered else 0.2) * under)
        ao *= 1.0 - 0.22 * np.exp(-np.maximum(V, 0.0) / 0.05)
        for (ey, x0, x1, zt) in lay.step_edges():
            if cv.overlaps(x0, x1, ey, ey + 0.4):
                inside = ((U >= x0) & (U <= x1)).astype(_F32)
                ao *= 1.0 - 0.35 * inside * np.where(V > ey, np.exp(-np.maximum(V - ey, 0.0) / 0.06), 0.0)
        self._contact_shadows(cv, ao)
        # Irradiance = amb * A + sun * S (+ lamp and IR), A and S grey maps.
        A = sky * ao
        if lk.sun is not None:
            shade = self._shadow_map(cv)
            if lk.dapple:
                shade = np.maximum(shade, self._dapple(cv))
            S = (_F32(lk.sun_dir[2]) * (1.0 - shade)) * np.sqrt(ao)
            E = np.empty((cv.h, cv.w, 3), _F32)
            for c in range(3):
                E[..., c] = A * lk.amb[c] + S * lk.sun[c]
        else:
            E = A[..., None] * lk.amb
        if lk.lamp is not None or lk.ir > 0:
            Z = lay.level_z(U, V, zone)
            if lk.lamp is not None:
                lp, col = lk.lamp
                ddx, ddy, ddz = lp[0] - U, lp[1] - V, lp[2] - Z
                r2 = np.maximum(ddx * ddx + ddy * ddy + ddz * ddz, 0.04)
                c = _clip(ddz / np.sqrt(r2), 0.0, 1.0)
                E = E + col * (c * np.sqrt(c) / r2 * np.sqrt(ao))[..., None]
            if lk.ir > 0:
                Cc, fw = self.cam.C, self.cam.fwd
                ddx, ddy, ddz = Cc[0] - U, Cc[1] - V, Cc[2] - Z
                r2 = np.maximum(ddx * ddx + ddy * ddy + ddz * ddz, 0.04)
                r = np.sqrt(r2)
                off = np.arccos(_clip(-(ddx * fw[0] + ddy * fw[1] + ddz * fw[2]) / r, -1, 1))
                ir = lk.ir * np.exp(-(off / lk.ir_beam) ** 2) * _clip(ddz / r, 0, 1) / r2
                E = E + (ir * np.sqrt(ao))[..., None].astype(_F32)
        return E.astype(_F32)

    def _raster_polys(self, cv, polys, scale, values):
        hs, ws = max(1, int(round(cv.h * scale))), max(1, int(round(cv.w * scale)))
        mask = np.zeros((hs, ws), np.uint8)
        x0, x1, y0, y1 = cv.bounds()
        for (poly, bb), val in zip(polys, values):
            if bb[1] < x0 or bb[0] > x1 or bb[3] < y0 or bb[2] > y1:
                continue
            t = _clip((cv.tex(poly) + 0.5) * scale - 0.5, -1e5, 1e5)
            cv2.fillPoly(mask, [np.round(t * 16).astype(np.int32)], int(val), cv2.LINE_AA, shift=4)
        return mask

    def _shadow_map(self, cv):
        scale = 0.5 if cv.w * cv.h > 250_000 else 1.0
        mask = self._raster_polys(cv, self.casters, scale, [255] * len(self.casters))
        x0, x1, y0, y1 = cv.bounds()
        for x, y, r in self.circles:
            if r * cv.d * scale < 0.3 or not (x0 - r < x < x1 + r and y0 - r < y < y1 + r):
                continue
            c = (cv.tex([(x, y)])[0] + 0.5) * scale - 0.5
            cv2.circle(mask, (int(c[0] * 16), int(c[1] * 16)), max(1, int(r * cv.d * scale * 16)), 255,
                       -1, cv2.LINE_AA, shift=4)
        sh = mask.astype(_F32) * _F32(1.0 / 255.0)
        if mask.any():
            sh = cv2.GaussianBlur(sh, (0, 0), max(0.5, self.look.penumbra * cv.d * scale))
        if scale != 1.0:
            sh = cv2.resize(sh, (cv.w, cv.h), interpolation=cv2.INTER_LINEAR)
        return sh

    def _contact_shadows(self, cv, ao):
        if not self.contacts:
            return
        polys = [(p, (p[:, 0].min(), p[:, 0].max(), p[:, 1].min(), p[:, 1].max())) for p, _ in self.contacts]
        mask = self._raster_polys(cv, polys, 1.0, [int(255 * s) for _, s in self.contacts])
        if mask.any():
            m = cv2.GaussianBlur(mask.astype(_F32) * _F32(1.0 / 255.0), (0, 0), max(0.5, 0.035 * cv.d))
            ao *= 1.0 - m

    # --- walls, backdrop, sky ---------------------------------------------------

    def _vertical(self, idx, a, z, mat, door, plane):
        """Radiance+gloss for pixels on a vertical wall.  `a` is the horizontal
        coordinate along the wall, z the height; plane is 'wall' (y = 0) or
        'side' (x = const)."""
        lk, lay = self.look, self.lay
        # About two texels per network pixel that sees the wall: its view is
        # strongly foreshortened, so a density from distance alone would waste.
        area = float((a.max() - a.min() + 0.05) * (z.max() - z.min() + 0.05))
        d = float(_clip(math.sqrt(2.0 * idx.size / self.cam.ps ** 2 / area), 10.0, 200.0))
        cv = _Canvas.covering(float(a.min()), float(a.max()), float(-z.max()), float(-z.min()), d)
        alb, g, _ = mat.paint(cv, self.ns)
        alb = np.array(np.broadcast_to(alb, (cv.h, cv.w, 3)))
        gloss = np.array(np.broadcast_to(np.asarray(g, _F32), (cv.h, cv.w)))
        if door is not None:
            alb, gloss = door.paint_over(cv, alb, gloss)
        H = -cv.V
        alb = alb * (1.0 - 0.25 * np.exp(-np.maximum(H - lay.z_low, 0.0) / 0.12))[..., None]
        if plane == "wall":
            nrm = np.array([0.0, 1.0, 0.0])
            PX, PY = cv.U, np.zeros_like(cv.U)
        else:
            nrm = np.array([lay.side["normal"], 0.0, 0.0])
            PX, PY = np.full_like(cv.U, lay.side["x"]), cv.U
        ao = 1.0 - 0.3 * np.exp(-np.maximum(H - lay.z_low, 0.0) / 0.1)
        E = lk.amb * (0.55 * ao)[..., None]
        if lk.sun is not None:
            ns_ = float(nrm @ lk.sun_dir)
            if ns_ > 0:
                lit = np.ones_like(H)
                if plane == "wall":
                    lit = _smoothstep(0.05, -0.05, H + lay.eave_d * lk.sun_dir[2] / ns_ - lay.eave_h)
                E = E + lk.sun * (ns_ * lit)[..., None]
        if lk.lamp is not None or lk.ir > 0:
            PXb, PYb = np.broadcast_to(PX, (cv.h, cv.w)), np.broadcast_to(PY, (cv.h, cv.w))
            P = np.stack([PXb.ravel(), PYb.ravel(), np.broadcast_to(H, (cv.h, cv.w)).ravel()], 1)
            N = np.broadcast_to(nrm, P.shape)
            E = E + lk.point_light(P, N, self.cam.C, self.cam.fwd).reshape(cv.h, cv.w, 3)
        if lk.mono:
            rad = _ir_reflectance(alb, 0.0)[..., None] * E
        else:
            rad = alb * E
        tex = np.dstack([rad, gloss]).astype(_F32)
        return _sample(tex, (a - cv.x0) * cv.d - 0.5, (-z - cv.y0) * cv.d - 0.5)

    def _backdrop(self):
        lk = self.look
        X, Z = self.b_X, self.b_Z
        area = float((X.max() - X.min() + 0.5) * (Z.max() - Z.min() + 0.5))
        d = float(_clip(math.sqrt(2.0 * X.size / self.cam.ps ** 2 / area), 2.0, 40.0))
        cv = _Canvas.covering(float(X.min()), float(X.max()), float(-Z.max()), float(-Z.min()), d)
        img, emit = self.back.paint(cv, lk, self.ns)
        alb, alpha = img[..., :3], img[..., 3]
        E = lk.amb * _F32(0.85)
        if lk.sun is not None and lk.sun_dir[1] < 0:
            E = E + lk.sun * _F32(-lk.sun_dir[1] * 0.9)
        if lk.mono:
            rad = _ir_reflectance(alb, 0.0)[..., None] * lk.amb[0]
        else:
            rad = alb * E + emit
        hor = lk.sky[1] * _F32(lk.sky_level)
        rad = rad + (hor - rad) * _F32(0.15 if not lk.mono else 0.0)
        s = _sample(np.dstack([rad, alpha]).astype(_F32), (X - cv.x0) * cv.d - 0.5, (-Z - cv.y0) * cv.d - 0.5)
        sky = self._sky(self.b_idx)
        a = s[:, 3:4]
        return s[:, :3] * a + sky * (1.0 - a)

    def _sky(self, idx, dirs=None):
        lk = self.look
        dx, dy, dz = dirs if dirs is not None else (self.dirs[0][idx], self.dirs[1][idx], self.dirs[2][idx])
        ln = np.sqrt(dx * dx + dy * dy + dz * dz)
        el = dz / ln
        zen, hor = lk.sky
        t = _clip(el / 0.45, 0.0, 1.0) ** 0.6
        col = hor + (zen - hor) * t[:, None]
        if lk.sun is not None:
            c = (dx * lk.sun_dir[0] + dy * lk.sun_dir[1] + dz * lk.sun_dir[2]) / ln
            col = col + lk.sun * (0.5 * np.exp((c - 1.0) / 0.003) + 0.1 * np.exp((c - 1.0) / 0.08))[:, None]
        if lk.name in ("noon", "overcast", "evening") and idx is not None and idx.size:
            cloud = self._clouds(idx)
            amt = 0.25 if lk.name == "overcast" else 0.6
            col = col + (hor * 1.15 - col) * (cloud * amt)[:, None]
        return (col * _F32(lk.sky_level)).astype(_F32)

    def _clouds(self, idx):
        W, H = self.cam.W, self.cam.H
        r = np.random.default_rng(self.ns.seed + 17)
        g = r.random((6, 9)).astype(_F32)
        big = cv2.resize(g, (W, H), interpolation=cv2.INTER_CUBIC).ravel()[idx]
        return _clip((big - 0.45) * 2.5, 0.0, 1.0)

    # --- composition --------------------------------------------------------------

    def _surfaces(self):
        lay = self.lay
        n = self.cam.W * self.cam.H
        rad = np.zeros((n, 3), _F32)
        gloss = np.zeros(n, _F32)
        if self.g_idx.size:
            s = self._ground_bands()
            rad[self.g_idx], gloss[self.g_idx] = s[:, :3], s[:, 3]
        if self.w_idx.size:
            s = self._vertical(self.w_idx, self.w_X, self.w_Z, lay.wall_mat, lay.door_mat, "wall")
            rad[self.w_idx], gloss[self.w_idx] = s[:, :3], s[:, 3]
        if self.s_idx.size:
            s = self._vertical(self.s_idx, self.s_Y, self.s_Z, lay.side["mat"], None, "side")
            rad[self.s_idx], gloss[self.s_idx] = s[:, :3], s[:, 3]
        if self.b_idx.size:
            rad[self.b_idx] = self._backdrop()
        if self.k_idx.size:
            rad[self.k_idx] = self._sky(self.k_idx)
        self._sheen(rad, gloss)
        return rad

    def _sheen(self, rad, gloss):
        """Glazed tiles, paint and water reflect the sky, more at grazing
        angles (Schlick's Fresnel), plus a highlight of the sun or lamp."""
        lk = self.look
        idx = np.flatnonzero(gloss > 0.04)
        if idx.size == 0:
            return
        dx, dy, dz = (d[idx] for d in self.dirs)
        ln = np.sqrt(dx * dx + dy * dy + dz * dz)
        cosi = _clip(-dz / ln, 0.0, 1.0)
        fres = 0.05 + 0.95 * (1.0 - cosi) ** 5
        refl = self._sky(None, (dx, dy, -dz))
        w = (gloss[idx] * fres)[:, None]
        out = rad[idx] * (1.0 - w) + refl * w
        if lk.sun is not None:
            c = _clip((dx * lk.sun_dir[0] + dy * lk.sun_dir[1] - dz * lk.sun_dir[2]) / ln, 0, 1)
            out += lk.sun * (gloss[idx] * (2.5 * c ** 300 + 0.15 * c ** 12))[:, None]
        if lk.lamp is not None:
            lp, col = lk.lamp
            i = idx
            P = self.cam.C + (self.dist[i] / ln)[:, None] * np.stack([dx, dy, dz], 1)
            L = lp - P
            Ln = np.linalg.norm(L, axis=1)
            c = _clip((dx * L[:, 0] + dy * L[:, 1] - dz * L[:, 2]) / (ln * Ln), 0, 1)
            out += col * (gloss[idx] * 1.5 * c ** 60 / np.maximum(Ln, 0.5) ** 2)[:, None]
        rad[idx] = out

    def _expose(self, rad):
        lk = self.look
        lum = _lum(rad[::7])
        p55, p97 = np.percentile(lum, [55, 97])
        # Night cameras meter for their bright spot so that it does not burn out.
        hot = {"ir_night": 0.5, "lamp_night": 0.3}.get(lk.name, 0.22)
        key = max(float(p55), hot * float(p97), 1e-5)
        self.exposure = min(0.45 * 2 ** lk.ev_bias / key, lk.max_gain)

    def _tone(self, rad):
        """Linear-ish radiance -> display values in [0, 1]."""
        lk = self.look
        shape = rad.shape
        v = np.ascontiguousarray(rad, _F32).reshape(-1, 1, 3)
        # exposure, white balance and saturation as one colour matrix
        w = np.array([0.11, 0.59, 0.30])
        sat = 1.0 if lk.mono else lk.saturation
        M = sat * np.eye(3) + (1.0 - sat) * np.tile(w, (3, 1))
        M = (M * (np.ones(3) if lk.mono else lk.wb)[None, :]) * self.exposure
        v = cv2.transform(v, M).reshape(shape)
        v = cv2.pow(np.maximum(v, 0.0), float(lk.gamma))
        over = np.maximum(v - 0.8, 0.0)                  # soft shoulder up to 1.0
        return (np.minimum(v, 0.8) + over / (1.0 + 5.0 * over)).astype(_F32)

    # --- clutter -----------------------------------------------------------------

    def _draw_objects(self, img):
        """Paint all meshes back to front onto the 8-bit display image: objects
        farthest first, and within an object its faces and sprites by depth."""
        objs = [m for m in self.objects if m.polys or m.blobs]
        if not objs:
            return
        items = [[] for _ in objs]
        faces = self._face_items(objs, items)
        blobs = self._blob_items(objs, items)
        cam = self.cam
        lim = 8.0 * max(cam.W, cam.H)
        odist = [math.dist(getattr(m, "order_pt", None) or (*m.xy, m.z0), cam.C) for m in objs]
        order = sorted(range(len(objs)), key=lambda k: -odist[k])
        for k in order:
            items[k] = sorted(items[k], key=lambda it: -it[0])
            # Clutter is painted with OpenCV's pixel-centre convention; parcels
            # go half a pixel up-left so that they sit in the same continuous
            # coordinates as the ray-cast ground and their boxes.
            parcel = isinstance(objs[k], _ParcelMesh)
            for _, typ, i in items[k]:
                if typ == 0:
                    pix, starts, counts, shade = faces
                    p = pix[starts[i]:starts[i] + counts[i]]
                    if parcel:
                        p = p - 0.5
                    q = np.round(_clip(p, -lim, lim) * 16).astype(np.int32)
                    cv2.fillPoly(img, [q], tuple(int(c) for c in shade[i]), cv2.LINE_AA, shift=4)
                else:
                    bpix, brad, shade, sprites = blobs
                    c = _clip(bpix[i], -lim, lim)
                    ax = (max(1, int(brad[i] * 16)), max(1, int(brad[i] * sprites[i][5] * 16)))
                    cv2.ellipse(img, (int(c[0] * 16), int(c[1] * 16)), ax, float(sprites[i][6]), 0, 360,
                                tuple(int(v) for v in shade[i]), -1, cv2.LINE_AA, shift=4)
        if self.parcels:
            self._label(objs, order, items, faces, blobs)

    def _label(self, objs, order, items, faces, blobs):
        """Boxes of the parcels from their silhouettes and what was painted
        over them, in the painting order just used."""
        cam = self.cam
        pix, starts, counts, _ = faces
        first = np.concatenate([[0], np.cumsum([len(m.polys) for m in objs])])
        rank = {k: r for r, k in enumerate(order)}
        drawn = []
        for k in order:
            sh = 0.0 if isinstance(objs[k], _ParcelMesh) else 0.5
            polys, ells = [], []
            for _, typ, i in items[k]:
                if typ == 0:
                    polys.append(pix[starts[i]:starts[i] + counts[i]] + sh)
                else:
                    bpix, brad, _, sprites = blobs
                    ells.append((bpix[i][0] + sh, bpix[i][1] + sh, brad[i], brad[i] * sprites[i][5], sprites[i][6]))
            drawn.append((k, polys, ells))
        sils, occ, ks = [], [], []
        for p in self.parcels:
            k = next(j for j, o in enumerate(objs) if o is p)
            f0 = first[k]
            sils.append([pix[starts[f]:starts[f] + counts[f]] for f in range(f0, first[k + 1])
                         if p.layer[f - f0] == 0])
            later = drawn[rank[k] + 1:]
            occ.append(([q for _, ps_, _ in later for q in ps_], [e for _, _, es in later for e in es]))
            ks.append(k)
        self.boxes, stats = _label_parcels(cam.W, cam.H, sils, occ)
        if not self.want_debug:
            return
        ids = np.zeros((cam.H, cam.W), np.int32)
        pid = {k: n + 1 for n, k in enumerate(ks)}
        for k, polys, ells in drawn:
            v = pid.get(k, 0)
            for q in polys:
                _fill_px(ids, q, v)
            for cx, cy, ax, ay, ang in ells:
                cv2.ellipse(ids, (int((cx - 0.5) * 16), int((cy - 0.5) * 16)), (max(1, int(ax * 16)), max(1, int(ay * 16))),
                            float(ang), 0, 360, v, -1, cv2.LINE_8, shift=4)
        masks = []
        for polys in sils:
            mk = np.zeros((cam.H, cam.W), np.uint8)
            for q in polys:
                _fill_px(mk, q, 1)
            masks.append(mk)
        self.debug = dict(ids=ids, silhouettes=masks, stats=stats,
                          sizes=[self._parcel_size(p) for p in self.parcels], kinds=[p.kind for p in self.parcels])

    def _face_items(self, objs, items):
        """Project and shade every polygon; queue the visible ones per object."""
        cam = self.cam
        polys = [p for m in objs for p in m.polys]
        if not polys:
            return None
        counts = np.array([len(p) for p in polys], np.int64)
        starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
        P = np.concatenate(polys)
        pix, dep = cam.project(P)
        nrm, cen = _face_normals(P, starts, counts)
        obj_of = np.repeat(np.arange(len(objs)), [len(m.polys) for m in objs])
        cols = np.array([c for m in objs for c in m.cols], _F32).reshape(-1, 3)
        two = np.array([t for m in objs for t in m.two], bool)
        gloss = np.array([g for m in objs for g in m.gloss], _F32)
        veg = np.array([v for m in objs for v in m.veg], _F32)
        z0 = np.array([m.z0 for m in objs])[obj_of]
        vis = np.array([getattr(m, "sun_vis", 1.0) for m in objs])[obj_of]
        view = cam.C - cen
        facing = np.sum(view * nrm, 1) > 0
        nrm = np.where((two & ~facing)[:, None], -nrm, nrm)       # two-sided: light the seen side
        shade = self._shade_points(cen, nrm, cols, gloss, veg, cen[:, 2] - z0, vis)
        on = ((np.maximum.reduceat(pix[:, 0], starts) > -2) & (np.minimum.reduceat(pix[:, 0], starts) < cam.W + 2)
              & (np.maximum.reduceat(pix[:, 1], starts) > -2) & (np.minimum.reduceat(pix[:, 1], starts) < cam.H + 2))
        keep = (facing | two) & on & (np.minimum.reduceat(dep, starts) > 0.05)
        depth = np.linalg.norm(view, axis=1)
        if any(isinstance(m, _ParcelMesh) for m in objs):
            layer = np.array([v for m in objs for v in getattr(m, "layer", [0] * len(m.polys))], float)
            depth = depth - 100.0 * layer
        for f in np.flatnonzero(keep):
            items[obj_of[f]].append((depth[f], 0, f))
        return pix, starts, counts, shade

    def _blob_items(self, objs, items):
        """Project and shade leaf sprites; queue the ones big enough to see."""
        cam = self.cam
        sprites = [b for m in objs for b in m.blobs]
        if not sprites:
            return None
        bobj = np.repeat(np.arange(len(objs)), [len(m.blobs) for m in objs])
        bc = np.array([b[0] for b in sprites])
        bn = np.array([b[3] for b in sprites])
        bpix, bdep = cam.project(bc)
        edge, _ = cam.project(bc + cam.right[None] * np.array([b[1] for b in sprites])[:, None])
        brad = np.linalg.norm(edge - bpix, axis=1)
        z0 = np.array([m.z0 for m in objs])[bobj]
        vis = np.array([getattr(m, "sun_vis", 1.0) for m in objs])[bobj]
        shade = self._shade_points(bc, bn, np.array([b[2] for b in sprites], _F32), np.zeros(len(bc), _F32),
                                   np.array([b[4] for b in sprites], _F32), bc[:, 2] - z0, vis)
        dist = np.linalg.norm(bc - cam.C, axis=1)
        for i in np.flatnonzero((bdep > 0.05) & (brad >= 0.25)):
            items[bobj[i]].append((dist[i], 1, i))
        return bpix, brad, shade, sprites

    def _shade_points(self, P, N, albedo, gloss, veg, height, vis):
        """Display colours (uint8 (n,3)) of surface patches lit like the ground."""
        lk = self.look
        ao = 1.0 - 0.4 * np.exp(-np.maximum(height, 0.0) / 0.05)
        sky = 0.55 + 0.45 * N[:, 2]
        E = lk.amb[None] * (sky * ao)[:, None]
        if lk.sun is not None:
            E = E + lk.sun[None] * (np.maximum(N @ lk.sun_dir, 0.0) * vis)[:, None]
        E = E + lk.point_light(P, N, self.cam.C, self.cam.fwd)
        if lk.mono:
            rad = _ir_reflectance(albedo, veg)[:, None] * E
        else:
            rad = albedo * E
        if lk.sun is not None:
            v = P - self.cam.C
            v /= np.linalg.norm(v, axis=1, keepdims=True)
            r = v - 2.0 * np.sum(v * N, 1, keepdims=True) * N
            c = np.maximum(r @ lk.sun_dir, 0.0)
            rad = rad + lk.sun[None] * (gloss * (1.5 * c ** 40 * vis))[:, None]
        d = self._tone(rad.astype(_F32))
        return _clip(d * 255.0 + 0.5, 0, 255).astype(np.uint8)

    # --- camera processing -----------------------------------------------------------

    def _camera_effects(self, disp):
        """Vignetting, blur, noise, sharpening, quantisation and compression on
        the display image; noise grain and blur scale with px_scale."""
        lk, cam, rng = self.look, self.cam, self.rng_post
        W, H, ps = cam.W, cam.H, cam.ps
        img = disp[..., :1].astype(_F32) if lk.mono else disp.astype(_F32)
        img *= _F32(1.0 / 255.0)
        u = ((np.arange(W) + 0.5 - cam.cx) / cam.rmax).astype(_F32)[None, :]
        v = ((np.arange(H) + 0.5 - cam.cy) / cam.rmax).astype(_F32)[:, None]
        img *= (1.0 - lk.vignette * np.minimum(u * u + v * v, 1.5))[..., None]
        sig = lk.blur * ps
        if sig > 0.3:
            img = cv2.GaussianBlur(img, (0, 0), sig).reshape(img.shape)
        if lk.motion > 0:
            n = max(3, int(round(lk.motion * ps)) | 1)
            k = np.zeros((n, n), np.uint8)
            a = math.radians(lk.motion_angle)
            c = n // 2
            cv2.line(k, (int(round(c - c * math.cos(a))), int(round(c - c * math.sin(a)))),
                     (int(round(c + c * math.cos(a))), int(round(c + c * math.sin(a)))), 1, 1)
            k = k.astype(_F32) / max(1.0, float(k.sum()))
            img = cv2.filter2D(img, -1, k).reshape(img.shape)
        img = self._noise(img, rng)
        if lk.sharpen > 0:
            soft = cv2.GaussianBlur(img, (0, 0), max(0.6, ps)).reshape(img.shape)
            img = img + (img - soft) * _F32(lk.sharpen)
        out = _clip(img * 255.0 + 0.5, 0, 255).astype(np.uint8)
        out = self._compress(out, rng)
        if lk.mono:
            out = np.repeat(out.reshape(H, W, 1), 3, axis=2)
        return np.ascontiguousarray(out)

    def _noise(self, img, rng):
        lk, cam = self.look, self.cam
        H, W, C = img.shape
        s = max(1.0, cam.ps)
        nh, nw = max(1, int(math.ceil(H / s))), max(1, int(math.ceil(W / s)))

        def field(ch, shrink=1.0):
            hh, ww = max(1, int(nh / shrink)), max(1, int(nw / shrink))
            n = rng.standard_normal((hh, ww, ch), dtype=_F32)
            if (hh, ww) != (H, W):
                n = cv2.resize(n, (W, H), interpolation=cv2.INTER_LINEAR).reshape(H, W, ch)
                n *= _F32(min(2.0, math.sqrt(s * shrink)))     # keep the per-net-pixel strength
            return n

        lum = img[..., :1] if C == 1 else _lum(img)[..., None]
        sigma = np.sqrt(_F32(lk.read_noise ** 2) + _F32(lk.shot_noise ** 2) * _clip(lum, 0.0, 1.0))
        n = field(1)
        if C == 3:
            n = n + _F32(0.6) * field(3, 2.0)
        return img + sigma * n

    def _compress(self, img, rng):
        lk, cam = self.look, self.cam
        H, W = img.shape[:2]
        work = img[..., 0] if img.shape[2] == 1 else img
        small = lk.low_res_codec and cam.ps > 1.2
        if small:
            work = cv2.resize(img, (max(8, int(W / cam.ps)), max(8, int(H / cam.ps))),
                              interpolation=cv2.INTER_AREA)
        if lk.codec_blocks:
            work = self._macroblocks(work)
        ok, buf = cv2.imencode(".jpg", work, [cv2.IMWRITE_JPEG_QUALITY, lk.jpeg_q])
        work = cv2.imdecode(buf, cv2.IMREAD_UNCHANGED if work.ndim == 2 else cv2.IMREAD_COLOR)
        if small:
            work = cv2.resize(work, (W, H), interpolation=cv2.INTER_LINEAR)
        return work.reshape(img.shape)

    @staticmethod
    def _macroblocks(img):
        """Video-codec look: flat-ish 16x16 blocks collapse toward their mean."""
        H, W = img.shape[:2]
        b = 16
        hh, ww = max(1, H // b), max(1, W // b)
        f = img.astype(_F32)
        mean = cv2.resize(cv2.resize(f, (ww, hh), interpolation=cv2.INTER_AREA), (W, H),
                          interpolation=cv2.INTER_NEAREST).reshape(f.shape)
        sq = cv2.resize(cv2.resize(f * f, (ww, hh), interpolation=cv2.INTER_AREA), (W, H),
                        interpolation=cv2.INTER_NEAREST).reshape(f.shape)
        var = np.maximum(sq - mean * mean, 0.0)
        if var.ndim == 3:
            var = var.mean(2, keepdims=True)
        t = _clip(1.0 - var / 60.0, 0.0, 1.0) * 0.85
        return _clip(f + (mean - f) * t + 0.5, 0, 255).astype(np.uint8)

    def render(self):
        rad = self._surfaces()
        self._expose(rad)
        disp = self._tone(rad.reshape(self.cam.H, self.cam.W, 3))
        disp = _clip(disp * 255.0 + 0.5, 0, 255).astype(np.uint8)
        self._draw_objects(disp)
        return self._camera_effects(disp)


# ---------------------------------------------------------------------------
# public interface
# ---------------------------------------------------------------------------

def random_scene(rng, width, height, px_scale=1.0, count=None, *, look=None):
    """Returns (img, boxes): img uint8 HxWx3 BGR, boxes float32 array of shape (0, 4).

    A random parcel-free doorstep frame drawn only from `rng`'s state and the
    arguments.  `count` is the number of parcels, which must be None or 0.
    `look` forces one of LOOKS (e.g. "ir_night"); None picks one at random.
    """
    if count is not None and count != 0:
        raise ValueError("doorstep scenes hold no parcels: count must be None or 0, got %r" % (count,))
    width, height, px_scale = _check_common(width, height, px_scale, look)
    img = _Scene(rng, width, height, px_scale, look).render()
    return img, np.zeros((0, 4), np.float32)


def _check_common(width, height, px_scale, look):
    if look is not None and look not in LOOKS:
        raise ValueError("unknown look %r; expected one of %s" % (look, ", ".join(LOOKS)))
    width, height = int(width), int(height)
    if width < 1 or height < 1:
        raise ValueError("image size must be positive, got %dx%d" % (width, height))
    if not px_scale > 0:
        raise ValueError("px_scale must be positive, got %r" % (px_scale,))
    return width, height, float(px_scale)


def _parcel_scene(rng, width, height, px_scale=1.0, count=None, look=None, min_size=24, max_size=240,
                  debug=False):
    """random_parcel_scene, plus (with debug) a dict holding the painted parcel
    id of every pixel ('ids', 0 = no parcel), each parcel's whole silhouette
    mask, and its labelling stats (area, hidden and inside fractions)."""
    width, height, px_scale = _check_common(width, height, px_scale, look)
    if count is not None:
        if isinstance(count, (bool, np.bool_)) or not isinstance(count, (int, np.integer)):
            raise ValueError("count must be None or a whole number, got %r" % (count,))
        if count < 0:
            raise ValueError("count must not be negative, got %r" % (count,))
        count = int(count)
    try:
        lo, hi = float(min_size), float(max_size)
    except (TypeError, ValueError):
        raise ValueError("min_size and max_size must be numbers, got %r, %r" % (min_size, max_size)) from None
    if not (lo > 0 and math.isfinite(hi)):
        raise ValueError("min_size must be positive and max_size finite, got %r, %r" % (min_size, max_size))
    if lo > hi:
        raise ValueError("min_size %r exceeds max_size %r" % (min_size, max_size))
    sc = _Scene(rng, width, height, px_scale, look, parcels=(count, lo, hi), debug=debug)
    img = sc.render()
    return img, sc.boxes.astype(np.float32).reshape(-1, 4), sc.debug


def random_parcel_scene(rng, width, height, px_scale=1.0, count=None, *, look=None, min_size=24, max_size=240):
    """Returns (img, boxes): a doorstep frame with parcels, and their boxes.

    img is uint8 HxWx3 BGR; boxes is a float32 (N, 4) array of (x0, y0, x1, y1)
    in continuous image coordinates (pixel i spans [i, i+1)).  `count` None
    draws 0-4 parcels; an int is the number of parcels tried (some may not
    fit).  Each parcel's whole silhouette is min_size..max_size network pixels
    (image pixels / px_scale) along its longer side.  A parcel more than half
    hidden by things in front of it, or with less than 40 % of it inside the
    frame, stays in the picture but gets no box; a cut parcel's box is the
    part inside the frame.  The scene without its parcels is the one
    random_scene draws from the same rng state.
    """
    img, boxes, _ = _parcel_scene(rng, width, height, px_scale, count, look, min_size, max_size)
    return img, boxes


def _main(argv=None):
    ap = argparse.ArgumentParser(description="Write random parcel-free doorstep scenes as PNG files.")
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--count", type=int, default=16)
    ap.add_argument("--width", type=int, default=352)
    ap.add_argument("--height", type=int, default=352)
    ap.add_argument("--px-scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--look", choices=LOOKS, default=None)
    ap.add_argument("--parcels", action="store_true",
                    help="draw parcels; writes boxes to scene_N.txt and an outlined copy scene_N_boxes.png")
    ap.add_argument("--min-size", type=float, default=24.0)
    ap.add_argument("--max-size", type=float, default=240.0)
    a = ap.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    for i in range(a.count):
        rng = np.random.default_rng([a.seed, i])
        name = os.path.join(a.out, "scene_%05d" % i)
        if not a.parcels:
            img, _ = random_scene(rng, a.width, a.height, a.px_scale, look=a.look)
            cv2.imwrite(name + ".png", img)
            continue
        img, boxes = random_parcel_scene(rng, a.width, a.height, a.px_scale, look=a.look,
                                         min_size=a.min_size, max_size=a.max_size)
        cv2.imwrite(name + ".png", img)
        with open(name + ".txt", "w") as f:
            for b in boxes:
                f.write("%.2f %.2f %.2f %.2f\n" % tuple(b))
        vis = img.copy()
        for b in boxes:
            cv2.rectangle(vis, (int(round(b[0] * 16)), int(round(b[1] * 16))),
                          (int(round((b[2] - 1) * 16)), int(round((b[3] - 1) * 16))), (0, 255, 255), 1, cv2.LINE_AA, 4)
        cv2.imwrite(name + "_boxes.png", vis)


if __name__ == "__main__":
    _main()
