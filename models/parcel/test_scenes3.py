"""Tests for scenes3: the public contract, and the geometric and procedural
invariants the renderer relies on."""

import hashlib
import math

import cv2
import numpy as np
import pytest

import scenes3
from scenes3 import LOOKS, random_parcel_scene, random_scene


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


# ---------------------------------------------------------------------------
# parcel scenes
# ---------------------------------------------------------------------------

# sha256 prefixes of random_scene frames made before parcels existed: data sets
# drawn with it must stay reproducible.
_FROZEN = [
    (1000, 352, 352, 1.0, None, '0ef9ddb18e01dd87'),
    (1001, 352, 352, 1.0, 'noon', 'b677eddd91e44127'),
    (1002, 352, 352, 1.0, 'overcast', '34d7d05165c5097a'),
    (1003, 1280, 720, 2.0, 'evening', '472b1e6c47623cfc'),
    (1004, 352, 352, 1.0, 'dusk', '5d73a34cd2e39d8a'),
    (1005, 352, 352, 1.0, 'lamp_night', 'e6e9b243ff94542f'),
    (1006, 352, 352, 1.0, 'ir_night', 'cf89dd525f3fb484'),
    (1007, 1280, 720, 2.0, None, '063234b90f744cf0'),
    (1008, 352, 352, 1.0, 'noon', '90a4ffd44d74a092'),
    (1009, 352, 352, 1.0, 'overcast', 'c8ec1044e05aa368'),
    (1010, 352, 352, 1.0, 'evening', 'ede3d2c3f4c65ed6'),
    (1011, 1280, 720, 2.0, 'dusk', '3c1f42c8b7697533'),
    (1012, 352, 352, 1.0, 'lamp_night', 'c4ab77622e8d3daa'),
    (1013, 352, 352, 1.0, 'ir_night', '0fda516f33676695'),
    (1014, 352, 352, 1.0, None, 'cd32bc821af2f8a7'),
    (1015, 1280, 720, 2.0, 'noon', '48e83809c696454e'),
    (1016, 352, 352, 1.0, 'overcast', 'e01aa6acf69389df'),
    (1017, 352, 352, 1.0, 'evening', '2796ccc232dc194b'),
    (1018, 352, 352, 1.0, 'dusk', '80df23846dbbd3ef'),
    (1019, 1280, 720, 2.0, 'lamp_night', '4d0ecce48b23cbdd'),
    (1020, 352, 352, 1.0, 'ir_night', 'c59811095d0f230d'),
    (1021, 352, 352, 1.0, None, '706fea96d131eb42'),
    (1022, 352, 352, 1.0, 'noon', '1e08a3c4f003794b'),
    (1023, 1280, 720, 2.0, 'overcast', '0ad91f6f612063cf'),
    (1024, 352, 352, 1.0, 'evening', '5c64bb4326c526b8'),
    (1025, 352, 352, 1.0, 'dusk', '632a4fec9588c7f7'),
    (1026, 352, 352, 1.0, 'lamp_night', '1fd820046a07f290'),
    (1027, 1280, 720, 2.0, 'ir_night', '8d2cbf9513ba171e'),
    (1028, 352, 352, 1.0, None, '78f0c95178f5cc9c'),
    (1029, 352, 352, 1.0, 'noon', 'baf6b87bc987a9ee'),
    (1030, 352, 352, 1.0, 'overcast', 'ffec253aac5409c9'),
    (1031, 1280, 720, 2.0, 'evening', '1cb602846b4d19e7'),
    (1032, 352, 352, 1.0, 'dusk', '2562ef8df6565cb3'),
    (1033, 352, 352, 1.0, 'lamp_night', '58bd4b2f096af166'),
    (1034, 352, 352, 1.0, 'ir_night', '5afd5f1d6ffd4660'),
    (1035, 1280, 720, 2.0, None, '19df00ab9ea5564a'),
    (1036, 352, 352, 1.0, 'noon', '579ba93147e47f17'),
    (1037, 352, 352, 1.0, 'overcast', '91e2d9138b24b154'),
    (1038, 352, 352, 1.0, 'evening', '51f58a24940ea1c5'),
    (1039, 1280, 720, 2.0, 'dusk', 'd33dd6d659fbb00a'),
]


@pytest.mark.parametrize("seed,w,h,ps,look,digest", _FROZEN)
def test_random_scene_frames_are_unchanged(seed, w, h, ps, look, digest):
    img, boxes = random_scene(np.random.default_rng(seed), w, h, ps, look=look)
    assert hashlib.sha256(img.tobytes()).hexdigest()[:16] == digest
    assert boxes.shape == (0, 4)


def pscene(seed, w=352, h=352, ps=1.0, count=3, **kw):
    return scenes3._parcel_scene(np.random.default_rng(seed), w, h, ps, count, debug=True, **kw)


def _check_boxes(boxes, w, h):
    assert boxes.dtype == np.float32 and boxes.ndim == 2 and boxes.shape[1] == 4
    assert np.all(boxes[:, :2] >= 0) and np.all(boxes[:, 2] <= w) and np.all(boxes[:, 3] <= h)
    assert np.all(boxes[:, 2] - boxes[:, 0] >= 2) and np.all(boxes[:, 3] - boxes[:, 1] >= 2)


class TestParcelContract:
    @pytest.mark.parametrize("w,h,ps,seed", [
        (352, 352, 1.0, 1), (1280, 720, 2.0, 2), (200, 120, 1.0, 3), (321, 177, 1.5, 4),
        (96, 64, 0.5, 5), (33, 17, 1.0, 6)])
    def test_shape_dtype_and_boxes_in_frame(self, w, h, ps, seed):
        img, boxes = random_parcel_scene(np.random.default_rng(seed), w, h, ps, count=4)
        assert img.shape == (h, w, 3) and img.dtype == np.uint8 and img.flags["C_CONTIGUOUS"]
        _check_boxes(boxes, w, h)

    @pytest.mark.parametrize("count", [0, 1, 2, 5])
    def test_count_is_never_exceeded(self, count):
        for seed in range(4):
            img, boxes, dbg = pscene(seed, 200, 150, count=count)
            placed = 0 if dbg is None else len(dbg["stats"])
            assert len(boxes) <= placed <= count

    @pytest.mark.parametrize("seed,look", [(21, None), (22, "noon"), (23, "ir_night")])
    def test_without_parcels_it_is_the_parcel_free_scene(self, seed, look):
        a, _ = random_scene(np.random.default_rng(seed), 200, 150, look=look)
        b, boxes = random_parcel_scene(np.random.default_rng(seed), 200, 150, count=0, look=look)
        assert a.tobytes() == b.tobytes() and boxes.shape == (0, 4)

    def test_parcels_change_the_picture_where_the_id_map_says(self):
        img, boxes, dbg = pscene(30, count=3, look="overcast")
        base, _ = random_scene(np.random.default_rng(30), 352, 352, look="overcast")
        assert len(boxes) > 0
        diff = np.abs(img.astype(int) - base.astype(int)).max(2)
        assert (diff[dbg["ids"] > 0] > 12).mean() > 0.5

    @pytest.mark.parametrize("seed,w,h,ps", [(31, 352, 352, 1.0), (32, 640, 360, 2.0)])
    def test_deterministic(self, seed, w, h, ps):
        a = random_parcel_scene(np.random.default_rng(seed), w, h, ps)
        b = random_parcel_scene(np.random.default_rng(seed), w, h, ps)
        assert a[0].tobytes() == b[0].tobytes() and np.array_equal(a[1], b[1])

    def test_default_count_mixes_empty_and_busy_scenes(self):
        placed = [len((pscene(s, 96, 96, count=None)[2] or {"stats": []})["stats"]) for s in range(40)]
        assert max(placed) <= 4
        assert 1 <= placed.count(0) <= 20 and sum(n >= 2 for n in placed) >= 5

    @pytest.mark.parametrize("kw", [
        dict(width=0), dict(height=-3), dict(px_scale=0.0), dict(px_scale=-1.0), dict(look="sunset"),
        dict(count=-1), dict(count=1.5), dict(count="2"), dict(count=True), dict(min_size=0),
        dict(min_size=-5), dict(min_size=100, max_size=50), dict(max_size=float("inf")),
        dict(min_size=float("nan")), dict(min_size="big")])
    def test_bad_arguments_raise(self, kw):
        args = dict(width=160, height=120, px_scale=1.0)
        args.update(kw)
        w, h, ps = args.pop("width"), args.pop("height"), args.pop("px_scale")
        with pytest.raises(ValueError):
            random_parcel_scene(np.random.default_rng(0), w, h, ps, **args)

    def test_numpy_integer_count_is_accepted(self):
        _, boxes = random_parcel_scene(np.random.default_rng(0), 160, 120, count=np.int64(2))
        assert len(boxes) <= 2

    def test_script_writes_frames_and_boxes(self, tmp_path):
        scenes3._main(["--out", str(tmp_path), "--count", "2", "--width", "160", "--height", "120",
                       "--seed", "3", "--parcels"])
        for i in range(2):
            img = cv2.imread(str(tmp_path / ("scene_%05d.png" % i)))
            assert img.shape == (120, 160, 3)
            assert (tmp_path / ("scene_%05d_boxes.png" % i)).exists()
            text = (tmp_path / ("scene_%05d.txt" % i)).read_text().split()
            rows = np.array(text, float).reshape(-1, 4)
            _, boxes = random_parcel_scene(np.random.default_rng([3, i]), 160, 120)
            np.testing.assert_allclose(rows, boxes, atol=0.01)


# scenes with plenty of parcels, in every look and a few sizes
_BUSY = [(s, 352, 352, 1.0, lk) for s, lk in zip(range(40, 52), LOOKS * 2)] + \
        [(60, 1280, 720, 2.0, "noon"), (61, 1280, 720, 2.0, "lamp_night"), (62, 640, 360, 1.0, "evening")]


class TestParcelLabels:
    @pytest.mark.parametrize("seed,w,h,ps,look", _BUSY)
    def test_boxes_fit_the_painted_parcels(self, seed, w, h, ps, look):
        img, boxes, dbg = pscene(seed, w, h, ps, count=4, look=look)
        _check_boxes(boxes, w, h)
        if dbg is None:
            return
        labelled = [k for k, st in enumerate(dbg["stats"]) if st["box"] is not None]
        assert len(labelled) == len(boxes)
        for k, box in zip(labelled, boxes):
            x0, y0, x1, y1 = box
            ys, xs = np.nonzero(dbg["ids"] == k + 1)
            assert xs.size > 0
            # every painted pixel of the parcel lies in its box ...
            assert xs.min() >= math.floor(x0) - 1 and xs.max() + 1 <= math.ceil(x1) + 1
            assert ys.min() >= math.floor(y0) - 1 and ys.max() + 1 <= math.ceil(y1) + 1
            # ... and the box is tight round the in-frame silhouette
            ys, xs = np.nonzero(dbg["silhouettes"][k])
            # (OpenCV's polygon fill takes in pixels that edges only graze)
            assert abs(xs.min() - x0) <= 1.6 and abs(xs.max() + 1 - x1) <= 1.6
            assert abs(ys.min() - y0) <= 1.6 and abs(ys.max() + 1 - y1) <= 1.6

    @pytest.mark.parametrize("seed,w,h,ps,look", _BUSY)
    def test_labelling_rule_holds_for_every_parcel(self, seed, w, h, ps, look):
        img, boxes, dbg = pscene(seed, w, h, ps, count=4, look=look)
        if dbg is None:
            return
        for k, st in enumerate(dbg["stats"]):
            sil = dbg["silhouettes"][k].astype(bool)
            if st["inside"] > 0.999 and sil.sum() > 60:
                # fully in frame: the frame-sized maps tell the hidden share too
                seen = np.count_nonzero(dbg["ids"][sil] == k + 1) / sil.sum()
                assert abs((1.0 - seen) - st["hidden"]) < 0.08
            ok = st["hidden"] <= 0.5 and st["inside"] >= 0.4
            if st["box"] is not None:
                assert ok
            elif ok:     # otherwise only a sliver in the frame may lose its box
                assert sil.sum() < 40

    @pytest.mark.parametrize("lo,hi", [(24, 240), (24, 60), (80, 160), (150, 240)])
    def test_silhouettes_stay_in_the_size_range(self, lo, hi):
        for seed, ps in ((70, 1.0), (71, 2.0), (72, 1.0), (73, 1.5)):
            w, h = int(352 * ps), int(300 * ps)
            img, boxes, dbg = pscene(seed, w, h, ps, count=4, min_size=lo, max_size=hi)
            if dbg is None:
                continue
            for size in dbg["sizes"]:
                assert lo - 1e-6 <= size <= hi + 1e-6
            if len(boxes):
                # a box is the (possibly cut) silhouette's box, never larger
                assert (np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1]) / ps).max() <= hi + 1e-3

    def test_many_small_parcels_and_some_big_ones(self):
        sizes = []
        for seed in range(80, 92):
            dbg = pscene(seed, 352, 352, count=4)[2]
            sizes += dbg["sizes"] if dbg else []
        sizes = np.array(sizes)
        assert len(sizes) >= 20
        assert (sizes <= 60).mean() > 0.3 and (sizes > 90).any()


def _square(x0, y0, s):
    return np.array([(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)], float)


class TestLabelRule:
    """The labelling rule on hand-made silhouettes and occluders."""

    @pytest.mark.parametrize("cover,labelled", [(0.0, True), (0.3, True), (0.45, True), (0.55, False),
                                                (0.8, False), (1.0, False)])
    def test_more_than_half_hidden_loses_its_box(self, cover, labelled):
        occ = []
        if cover > 0:
            occ = [np.array([(10, 10), (20 + 40 * cover, 10), (20 + 40 * cover, 70), (10, 70)], float)]
        boxes, st = scenes3._label_parcels(100, 100, [[_square(20, 20, 40)]], [(occ, [])])
        assert abs(st[0]["hidden"] - cover) < 0.03
        assert (len(boxes) == 1) == labelled
        if labelled:     # the box is the whole silhouette's, not the visible part's
            np.testing.assert_allclose(boxes[0], (20, 20, 60, 60), atol=1e-4)

    def test_round_occluders_count(self):
        _, st = scenes3._label_parcels(100, 100, [[_square(20, 20, 40)]], [([], [(40, 40, 30, 30, 0.0)])])
        assert st[0]["hidden"] > 0.95

    def test_union_of_faces_is_one_silhouette(self):
        faces = [_square(20, 20, 20), _square(40, 20, 20), _square(30, 25, 10)]
        occ = [np.array([(10, 10), (45, 10), (45, 50), (10, 50)], float)]   # 62.5 % of the union
        boxes, st = scenes3._label_parcels(100, 100, [faces], [(occ, [])])
        assert len(boxes) == 0 and abs(st[0]["hidden"] - 0.625) < 0.03

    @pytest.mark.parametrize("x0,box", [
        (-10, (0, 20, 30, 60)),      # 75 % inside
        (-22, (0, 20, 18, 60)),      # 45 % inside
        (-26, None),                 # 35 % inside
        (70, (70, 20, 100, 60)),
        (200, None)])
    def test_frame_edge_cuts_the_box_or_drops_it(self, x0, box):
        boxes, _ = scenes3._label_parcels(100, 100, [[_square(x0, 20, 40)]], [([], [])])
        assert len(boxes) == (box is not None)
        if box is not None:
            np.testing.assert_allclose(boxes[0], box, atol=1e-4)

    @pytest.mark.parametrize("cx,w,box", [
        (25, 30, (0, 20, 30, 80)),     # right tip cut off; the inside keeps the full height
        (-2, 100, (0, 22, 28, 78)),    # centre outside (44 % in): the inside part is shorter
        (50, 100, (20, 20, 80, 80))])
    def test_cut_box_is_the_box_of_the_inside_part(self, cx, w, box):
        d = np.array([(cx - 30, 50), (cx, 20), (cx + 30, 50), (cx, 80)], float)
        boxes, _ = scenes3._label_parcels(w, 100, [[d]], [([], [])])
        np.testing.assert_allclose(boxes[0], box, atol=1e-3)

    def test_slivers_are_dropped(self):
        thin = np.array([(10, 10), (11.5, 10), (11.5, 40), (10, 40)], float)
        boxes, _ = scenes3._label_parcels(100, 100, [[thin]], [([], [])])
        assert len(boxes) == 0


class TestParcelMeshes:
    @pytest.mark.parametrize("seed", range(12))
    def test_box_faces_point_outward_and_stickers_sit_on_it(self, seed):
        rng = np.random.default_rng(seed)
        L, D, H = rng.uniform(0.15, 0.9), rng.uniform(0.1, 0.6), rng.uniform(0.04, 0.6)
        m = scenes3._build_box(scenes3._box_style(rng), L, D, H)
        counts = np.array([len(p) for p in m.polys])
        P = np.concatenate(m.polys)
        nrm, cen = scenes3._face_normals(P, np.cumsum(counts) - counts, counts)
        assert np.all(np.sum(nrm * (cen - (0.0, 0.0, H / 2)), 1) > 0)
        base = m.base_points()
        assert np.allclose(base.min(0), (-L / 2, -D / 2, 0), atol=0.03)
        assert np.allclose(base.max(0), (L / 2, D / 2, H), atol=0.03)
        for p, layer in zip(m.polys, m.layer):
            if layer:   # stickers stand off their face by a few millimetres only
                assert np.all(np.abs(p) <= (L / 2 + 0.012, D / 2 + 0.012, H + 0.012))

    @pytest.mark.parametrize("seed", range(8))
    def test_mailer_lies_flat_with_stickers_facing_up(self, seed):
        rng = np.random.default_rng(seed)
        m = scenes3._build_mailer(scenes3._mailer_style(rng), 0.35, 0.25)
        base = m.base_points()
        assert abs(base[:, 2].min()) < 1e-9 and base[:, 2].max() <= 0.08
        for p, layer in zip(m.polys, m.layer):
            if layer:
                assert np.cross(p[1] - p[0], p[2] - p[0])[2] > 0
