"""Tests for scenes3: the public contract, and the geometric and procedural
invariants the renderer relies on."""

import math

import cv2
import numpy as np
import pytest

import scenes3
from scenes3 import LOOKS, random_scene


def scene(seed, w=160, h=120, ps=1.0, **kw):
    return random_scene(np.random.default_rng(seed), w, h, ps, **kw)


# ---------------------------------------------------------------------------
# public contract
# ---------------------------------------------------------------------------

class TestContract:
    @pytest.mark.parametrize("w,h,ps", [
        (352, 352, 1.0),
        (1280, 720, 2.0),
        (640, 360, 1.0),
        (200, 120, 1.0),
        (321, 177, 1.5),      # odd sizes, fractional scale
        (96, 64, 0.5),        # image pixels smaller than network pixels
        (33, 17, 1.0),
    ])
    def test_shape_dtype_and_empty_boxes(self, w, h, ps):
        img, boxes = scene(7, w, h, ps)
        assert img.shape == (h, w, 3)
        assert img.dtype == np.uint8
        assert img.flags["C_CONTIGUOUS"]
        assert boxes.shape == (0, 4) and boxes.dtype == np.float32

    @pytest.mark.parametrize("count", [None, 0])
    def test_accepted_counts(self, count):
        img, boxes = scene(1, count=count)
        assert boxes.shape == (0, 4) and boxes.dtype == np.float32

    @pytest.mark.parametrize("count", [1, 2, 5, -1, 0.5])
    def test_other_counts_raise(self, count):
        with pytest.raises(ValueError):
            scene(1, count=count)

    def test_unknown_look_raises(self):
        with pytest.raises(ValueError):
            scene(1, look="sunset-ish")

    @pytest.mark.parametrize("look", LOOKS)
    def test_every_look_renders(self, look):
        img, _ = scene(3, look=look)
        assert img.shape == (120, 160, 3)


class TestDeterminism:
    @pytest.mark.parametrize("seed,w,h,ps", [(11, 352, 352, 1.0), (12, 320, 180, 2.0), (13, 160, 120, 1.0)])
    def test_same_seed_is_byte_identical(self, seed, w, h, ps):
        a, _ = scene(seed, w, h, ps)
        b, _ = scene(seed, w, h, ps)
        assert a.tobytes() == b.tobytes()

    def test_depends_only_on_generator_state(self):
        r1 = np.random.default_rng(99)
        r1.random(5)
        r2 = np.random.default_rng(99)
        r2.random(5)
        np.random.seed(1)
        cv2.setRNGSeed(1)
        a, _ = random_scene(r1, 160, 120)
        np.random.seed(2)
        cv2.setRNGSeed(2)
        np.random.random(100)
        b, _ = random_scene(r2, 160, 120)
        assert a.tobytes() == b.tobytes()

    def test_leaves_global_random_state_alone(self):
        np.random.seed(5)
        before = np.random.get_state()[1].copy()
        scene(4)
        assert np.array_equal(np.random.get_state()[1], before)

    def test_different_seeds_differ(self):
        imgs = [scene(s)[0].astype(np.int16) for s in range(8)]
        for i in range(len(imgs)):
            for j in range(i + 1, len(imgs)):
                assert np.abs(imgs[i] - imgs[j]).mean() > 8.0, (i, j)

    def test_generator_advances(self):
        rng = np.random.default_rng(3)
        a, _ = random_scene(rng, 160, 120)
        b, _ = random_scene(rng, 160, 120)
        assert a.tobytes() != b.tobytes()


class TestImages:
    def test_ir_night_is_grey(self):
        for seed in range(6):
            img, _ = scene(seed, 200, 150, look="ir_night")
            d = img.astype(np.int16)
            assert np.abs(d[..., 0] - d[..., 1]).max() <= 2
            assert np.abs(d[..., 1] - d[..., 2]).max() <= 2

    @pytest.mark.parametrize("look", [l for l in LOOKS if l != "ir_night"])
    def test_colour_looks_have_colour(self, look):
        sat = []
        for seed in range(4):
            img, _ = scene(seed, 200, 150, look=look)
            hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
            sat.append(float(hsv[..., 1].mean()))
        assert max(sat) > 12.0

    def test_not_degenerate_across_seeds(self):
        for seed in range(36):
            img, _ = scene(1000 + seed, 352, 352)
            g = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
            assert g.std() > 4.0, seed
            assert len(np.unique(g)) > 24, seed
            clipped = np.mean((g <= 2) | (g >= 253))
            assert clipped < 0.6, (seed, clipped)
            # some structure beyond noise: edges survive a blur
            lap = cv2.Laplacian(cv2.GaussianBlur(g, (0, 0), 1.5), cv2.CV_32F)
            assert np.abs(lap).mean() > 0.05, seed

    def test_night_darker_than_noon(self):
        noon = np.mean([scene(s, look="noon")[0].mean() for s in range(5)])
        night = np.mean([scene(s, look="lamp_night")[0].mean() for s in range(5)])
        assert night < noon

    def test_noise_grain_follows_px_scale(self):
        # A flat-ish region's high-frequency energy per image pixel is lower when
        # a network pixel spans two image pixels.
        def hf(ps):
            vals = []
            for s in range(4):
                img, _ = scene(50 + s, 320, 240, ps, look="ir_night")
                g = img[..., 0].astype(np.float32)
                vals.append(np.abs(np.diff(g, axis=1)).mean())
            return np.mean(vals)
        assert hf(2.0) < hf(1.0)


# ---------------------------------------------------------------------------
# camera
# ---------------------------------------------------------------------------

class TestCamera:
    def test_pixel_rays_project_back_to_their_pixels(self):
        for seed in range(5):
            cam = scenes3._Camera(np.random.default_rng(seed), 320, 200, 1.0)
            (dx, dy, dz), _ = cam.pixel_rays()
            rr = np.random.default_rng(seed)
            v, u = rr.integers(0, 200, 50), rr.integers(0, 320, 50)
            d = np.stack([dx[v, u], dy[v, u], dz[v, u]], 1).astype(float)
            P = cam.C + d * rr.uniform(0.5, 6.0, (50, 1))
            pix, depth = cam.project(P)
            assert np.all(depth > 0)
            assert np.allclose(pix, np.stack([u + 0.5, v + 0.5], 1), atol=0.02)

    def test_frame_geometry_is_in_network_pixels(self):
        # The same generator state gives the same camera in network pixels
        # whether the frame is drawn at 640x360 or at 1280x720 with px_scale 2.
        a = scenes3._Camera(np.random.default_rng(8), 640, 360, 1.0)
        b = scenes3._Camera(np.random.default_rng(8), 1280, 720, 2.0)
        assert np.allclose(a.C, b.C) and np.allclose(a.R, b.R)
        assert math.isclose(a.f_net, b.f_net)
        assert math.isclose(a.cx * 2, b.cx) and math.isclose(a.cy * 2, b.cy)

    @pytest.mark.parametrize("w,h,ps", [(352, 352, 1.0), (200, 100, 1.0), (1280, 720, 2.0)])
    def test_crop_lies_inside_the_frame(self, w, h, ps):
        for seed in range(10):
            cam = scenes3._Camera(np.random.default_rng(seed), w, h, ps)
            fw = max(scenes3._FRAME_W, w / ps, h / ps * 16 / 9) * ps
            fh = fw * 9 / 16
            # principal point = frame centre, seen from the crop
            x0, y0 = fw / 2 - cam.cx, fh / 2 - cam.cy
            assert -1e-6 <= x0 <= fw - w + 1e-6
            assert -1e-6 <= y0 <= fh - h + 1e-6

    def test_mounting_ranges(self):
        for seed in range(40):
            cam = scenes3._Camera(np.random.default_rng(seed), 352, 352, 1.0)
            assert 1.8 <= cam.C[2] <= 3.2
            assert 20 <= cam.pitch <= 90 and abs(cam.roll) <= 6
            assert np.allclose(cam.R @ cam.R.T, np.eye(3), atol=1e-9)
            assert cam.fwd[2] < 0      # looking down


# ---------------------------------------------------------------------------
# procedural patterns
# ---------------------------------------------------------------------------

def _grid(n=400, span=3.0, seed=0):
    r = np.random.default_rng(seed)
    return (r.uniform(-span, span, n).astype(np.float32),
            r.uniform(-span, span, n).astype(np.float32))


class TestPatterns:
    def test_herringbone_halves_are_complementary(self):
        # every point is in exactly one horizontal or one vertical brick
        u, v = _grid(5000, 20.0)
        r = np.floor(v)
        is_h = np.mod(u - r, 4.0) < 2.0
        is_v = np.mod(v - np.floor(u) + 3.0, 4.0) < 2.0
        assert np.all(is_h ^ is_v)

    @pytest.mark.parametrize("cells,size", [
        (lambda A, B: scenes3._cells_herringbone(A, B, 0.1), 0.1),
        (lambda A, B: scenes3._cells_basket(A, B, 0.1), 0.1),
        (lambda A, B: scenes3._cells_running(A, B, 0.1, 0.21, 0.5), 0.1),
        (lambda A, B: scenes3._cells_running(A, B, 0.3, 0.3, 0.0), 0.3),
        (lambda A, B: scenes3._cells_hex(A, B, 0.15), 0.15 * math.sqrt(3)),
    ])
    def test_cells_are_consistent(self, cells, size):
        A, B = _grid(3000, 5.0)
        i, j, e = cells(A, B)
        assert np.all(e >= -1e-5) and np.all(e <= size / 2 + 1e-5)
        # moving less than the distance to the border stays in the same cell
        ang = np.random.default_rng(1).uniform(0, 2 * np.pi, A.size)
        step = 0.9 * e
        i2, j2, _ = cells(A + step * np.cos(ang), B + step * np.sin(ang))
        same = (i == i2) & (j == j2)
        assert same.mean() > 0.995

    def test_stripes_match_exact_coverage(self):
        x = np.linspace(-1.0, 1.0, 301)
        for px in (0.001, 0.004, 0.03, 0.2):
            cov = scenes3._stripes(x, 0.12, 0.01, px, phase=0.03)
            fine = np.linspace(-0.5, 0.5, 2001)[None, :] * px + x[:, None]
            exact = (np.mod(fine - 0.03, 0.12) < 0.01).mean(1)
            assert np.all((cov >= -1e-6) & (cov <= 1 + 1e-6))
            assert np.abs(cov - exact).max() < 0.02

    def test_hash_is_deterministic_and_uniform(self):
        i = np.arange(-5000, 5000)
        a = scenes3._hash01(i, 7, 123)
        assert np.array_equal(a, scenes3._hash01(i, 7, 123))
        assert a.min() >= 0.0 and a.max() < 1.0
        assert abs(a.mean() - 0.5) < 0.02
        assert not np.array_equal(a, scenes3._hash01(i, 7, 124))
        hist = np.histogram(a, 10, (0, 1))[0]
        assert hist.min() > 0.8 * hist.mean()

    def test_noise_agrees_between_canvases(self):
        # The same world point must get the same value from any canvas, or
        # near and far floor renderings would disagree where they blend.
        ns = scenes3._Noise(42)
        a = scenes3._Canvas(-1.0, 2.0, 120, 90, 60.0)
        b = scenes3._Canvas(-0.5, 2.5, 80, 60, 60.0)
        for cell in (0.05, 0.3, 1.0):
            fa, fb = ns.field(a, cell, 5), ns.field(b, cell, 5)
            da, db = 30, 30     # b's origin is 30 texels into a
            assert np.allclose(fa[db:db + 40, da:da + 40], fb[:40, :40], atol=1e-4)

    def test_noise_agrees_across_densities(self):
        ns = scenes3._Noise(7)
        fine = scenes3._Canvas(0.0, 0.0, 200, 200, 100.0)
        coarse = scenes3._Canvas(0.0, 0.0, 50, 50, 25.0)
        f = ns.field(fine, 0.5, 3)
        c = ns.field(coarse, 0.5, 3)
        small = cv2.resize(f, (50, 50), interpolation=cv2.INTER_AREA)
        assert np.corrcoef(small.ravel(), c.ravel())[0, 1] > 0.97

    def test_voronoi_agrees_between_canvases(self):
        a = scenes3._Canvas(0.0, 0.0, 150, 150, 50.0)
        b = scenes3._Canvas(1.0, 1.0, 100, 100, 50.0)
        ia, ea, _ = scenes3._voronoi(a, 0.4, 9)
        ib, eb, _ = scenes3._voronoi(b, 0.4, 9)
        inner = eb[:100 - 50, :100 - 50] > 0.03     # away from borders, ids must match
        assert np.array_equal(ia[50:100, 50:100][inner], ib[:50, :50][inner])
        assert len(np.unique(ia)) > 10


# ---------------------------------------------------------------------------
# layout and meshes
# ---------------------------------------------------------------------------

class TestLayout:
    def test_levels_and_zones_agree(self):
        for seed in range(20):
            rng = np.random.default_rng(seed)
            cam = scenes3._Camera(rng, 352, 352, 1.0)
            lay = scenes3._Layout(rng, cam)
            # the camera stands above the top level, so every riser faces away
            z, k = lay.level_at(cam.C[0], max(cam.C[1], 0.01))
            assert k == 0
            pts = np.random.default_rng(seed).uniform((-4, 0), (4, 8), (500, 2)).astype(np.float32)
            zone = lay.zone_map(pts[:, 0:1].T, pts[:, 1:2])   # (500, 500) grid of x by y
            diag = zone[np.arange(500), np.arange(500)]
            for (x, y), zid in zip(pts, diag):
                lz, _ = lay.level_at(x, y)
                if zid == scenes3.Z_PORCH and lay.n:
                    assert lz == 0.0
                if zid == scenes3.Z_STEP:
                    assert lay.z_low < lz < 0.0
            assert all(int(z) in lay.mats for z in np.unique(zone))


def _all_builders():
    return [b for b, _ in scenes3._CLUTTER]


class TestMeshes:
    @pytest.mark.parametrize("build", _all_builders())
    def test_builders_make_sane_meshes(self, build):
        for seed in range(6):
            m = build(np.random.default_rng(seed))
            P = m.points()
            assert len(P) > 0 and np.all(np.isfinite(P))
            assert P[:, 2].min() > -0.02            # rests on the ground, not in it
            assert all(len(p) >= 3 for p in m.polys)
            assert m.radius > 0
            for c in m.cols:
                assert np.all((c >= 0) & (c <= 1.0 + 1e-6))

    @pytest.mark.parametrize("make", [
        lambda m: scenes3._loft(m, scenes3._rect(0.4, 0.3), scenes3._rect(0.5, 0.35), 0.0, 0.6,
                                scenes3._rgb(9, 9, 9), bands=2),
        lambda m: scenes3._frustum(m, 0.2, 0.3, 0.0, 0.4, scenes3._rgb(9, 9, 9), n=12, bands=3),
        lambda m: scenes3._ellipsoid(m, (0.0, 0.0, 0.3), (0.3, 0.2, 0.3), scenes3._rgb(9, 9, 9)),
        lambda m: scenes3._ellipsoid(m, (0.0, 0.0, 0.3), (0.3, 0.2, 0.3), scenes3._rgb(9, 9, 9), power=0.55),
        lambda m: scenes3._rod(m, (0.0, 0.0, 0.1), (0.5, 0.2, 0.6), 0.05, scenes3._rgb(9, 9, 9), caps=True),
        lambda m: scenes3._path_rods(m, np.array([(0, 0, 0.1), (0.3, 0.1, 0.2)]), 0.03, scenes3._rgb(9, 9, 9)),
    ])
    def test_convex_primitives_face_outward(self, make):
        # back-face culling and shading need outward normals
        m = scenes3._Mesh("probe", 1.0)
        make(m)
        counts = np.array([len(p) for p in m.polys])
        P = np.concatenate(m.polys)
        starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
        nrm, cen = scenes3._face_normals(P, starts, counts)
        centre = np.unique(P.round(9), axis=0).mean(0)
        assert np.all(np.sum(nrm * (cen - centre), 1) > 0)

    def test_placed_clutter_stays_on_one_level_and_apart(self):
        for seed in range(12):
            sc = scenes3._Scene(np.random.default_rng(seed), 352, 352, 1.0, None)
            items = sc.clutter
            for a in range(len(items)):
                m = items[a]
                _, k = sc.lay.level_at(*m.xy)
                assert abs(m.z0 - sc.lay.levels[k][0]) < 1e-9
                for b in range(a + 1, len(items)):
                    o = items[b]
                    assert math.dist(m.xy, o.xy) >= m.radius + o.radius

    @pytest.mark.parametrize("build", [scenes3._b_paper_bag, scenes3._b_tote, scenes3._b_wheelie_bin,
                                       scenes3._b_pot, scenes3._b_toy, scenes3._b_backpack])
    def test_boxy_clutter_never_looks_like_cardboard(self, build):
        # Compact boxy things must not be mostly kraft-brown: a brown box is a parcel.
        for seed in range(40):
            m = build(np.random.default_rng(seed))
            area = {}
            for p, c in zip(m.polys, m.cols):
                a = 0.5 * np.linalg.norm(np.sum(np.cross(p, np.roll(p, -1, 0)), 0))
                key = tuple(np.round(c, 2))
                area[key] = area.get(key, 0.0) + a
            dom = np.array(max(area, key=area.get), np.float32)
            h, s_, v = cv2.cvtColor((dom[None, None] * 255).astype(np.uint8), cv2.COLOR_BGR2HSV)[0, 0]
            kraft = 8 <= h <= 22 and 60 <= s_ <= 170 and 90 <= v <= 220
            box_like = m.kind.startswith(("paper bag", "planter", "wheelie bin", "tote bag", "toy truck"))
            assert not (kraft and box_like), (m.kind, dom)

    def test_no_parcel_like_kinds(self):
        kinds = set()
        for seed in range(30):
            for build in _all_builders():
                kinds.add(build(np.random.default_rng(seed)).kind)
        banned = ("box", "parcel", "package", "mailer", "envelope", "carton", "polybag")
        assert not [k for k in kinds if any(b in k for b in banned)]


def _materials():
    out = []
    for k in ("deck", "composite", "concrete", "slabs", "aggregate", "pavers", "brick", "tiles", "flag",
              "gravel", "mulch", "lawn", "astroturf", "asphalt", "painted"):
        for seed in range(4):
            out.append((k, seed))
    for bond in ("running", "stack", "herringbone", "herringbone45", "basket", "ashlar"):
        out.append(("pavers:" + bond, 0))
    return out


class TestMaterials:
    @pytest.mark.parametrize("kind,seed", _materials())
    def test_albedo_is_finite_and_in_range_near_and_far(self, kind, seed):
        rng = np.random.default_rng(seed)
        if kind.startswith("pavers:"):
            mat = scenes3._Pavers(rng, bond=kind.split(":")[1])
        else:
            mat = scenes3._make_material(rng, kind)
        ns = scenes3._Noise(seed)
        for cv in (scenes3._Canvas(-0.5, 0.0, 90, 70, 150.0),      # next to the camera
                   scenes3._Canvas(-120.0, 80.0, 60, 40, 2.5),     # far down the street
                   scenes3._Canvas(70.0, -1.0, 30, 30, 10.0)):
            with np.errstate(over="raise", invalid="raise"):
                alb, gloss, veg = mat.paint(cv, ns)
            alb = np.broadcast_to(alb, (cv.h, cv.w, 3))
            assert np.all(np.isfinite(alb)), kind
            assert alb.min() >= -1e-3 and alb.max() <= 1.6, (kind, alb.min(), alb.max())
            for m in (gloss, veg):
                m = np.asarray(m)
                assert np.all(np.isfinite(m)) and m.min() >= -1e-3 and m.max() <= 1.0 + 1e-3

    def test_far_canvas_fades_tile_detail(self):
        # A coarse canvas must not show a paver's own colour per texel, or far
        # floors turn into coloured static.
        rng = np.random.default_rng(3)
        mat = scenes3._Pavers(rng, bond="running")
        ns = scenes3._Noise(1)
        near = mat.paint(scenes3._Canvas(0, 0, 200, 200, 200.0), ns)[0]
        far = mat.paint(scenes3._Canvas(0, 0, 60, 60, 3.0), ns)[0]
        assert far.std(axis=(0, 1)).mean() < 0.5 * near.std(axis=(0, 1)).mean()
