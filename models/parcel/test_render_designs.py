"""Checks of render_scenes.py's frames, rendered by Blender (a minute or two):

    cd models/parcel && /usr/bin/python3 -m unittest test_render_designs.py

The first design set must keep rendering the frames it rendered before the broader set came;
the broader set's labels must match what is rendered.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pack_renders  # noqa: E402

BLENDER = shutil.which("blender")


def render(out, *args):
    """Runs render_scenes.py in Blender in the background; returns the process."""
    return subprocess.Popen([BLENDER, "-b", "--factory-startup", "--python", os.path.join(HERE, "render_scenes.py"),
                             "--", "--out", out, *map(str, args)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)


def load(path):
    with open(path) as f:
        return json.load(f)


def frames(out):
    for f in sorted(glob.glob(os.path.join(out, "*[0-9].json"))):
        yield load(f), cv2.imread(f[:-5] + "_id.png", cv2.IMREAD_UNCHANGED)


@unittest.skipIf(BLENDER is None, "needs blender")
class RenderedFramesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.default = os.path.join(cls.tmp, "default")
        cls.wide = os.path.join(cls.tmp, "wide")
        # The id pass and the outlines do not depend on the samples: the broader frames render at 1.
        procs = [render(cls.default, "--seed", 42, "--start", 0, "--count", 2, "--empty", 0, "--min-size", 24)]
        procs += [render(cls.wide, "--seed", 5, "--start", k * 6, "--count", 6, "--empty", 0, "--samples", 1,
                         "--designs", 2) for k in range(2)]
        for p in procs:
            p.wait()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_default_designs_render_the_stored_frames(self):
        # Stored from the renderer before the broader set existed. The PNGs carry a date stamp and
        # Cycles changes a few values by one from run to run, so the render is compared by its
        # 8x8 block means; labels and id pass must be exact.
        ref = np.load(os.path.join(HERE, "testdata", "render_default_s42.npz"))
        for i in (0, 1):
            with self.subTest(frame=i):
                stem = os.path.join(self.default, f"{i:05d}")
                meta = load(stem + ".json")
                for k in ("render_s", "id_s"):
                    meta.pop(k)
                self.assertEqual(json.dumps(meta, sort_keys=True), ref[f"json{i}"].tobytes().decode())
                ids = cv2.imread(stem + "_id.png", cv2.IMREAD_UNCHANGED)[..., 2]
                self.assertTrue(np.array_equal(ids, ref[f"id{i}"]))
                img = cv2.imread(stem + ".png", cv2.IMREAD_UNCHANGED).astype(np.float32)
                blocks = img.reshape(45, 8, 80, 8, 3).mean((1, 3))
                self.assertLess(np.abs(blocks - ref[f"blocks{i}"]).max(), 0.5)

    def test_broader_designs_id_colours_are_the_labelled_parcels(self):
        n = 0
        for meta, id_img in frames(self.wide):
            with self.subTest(frame=meta["frame"]):
                ids = [p["id"] for p in meta["parcels"]]
                self.assertEqual(len(ids), len(set(ids)))
                self.assertFalse(id_img[..., :2].any(), "only red carries ids")
                seen = set(np.unique(id_img[..., 2]).tolist()) - {0}
                self.assertLessEqual(seen, {k * meta["id_step"] for k in ids})
                n += len(seen)
        self.assertGreater(n, 12)

    def test_broader_designs_visible_pixels_lie_in_the_outline(self):
        # The outline is the hull of the projected vertices: a tilted, leaning or soft parcel whose
        # outline missed part of it would show id pixels outside it.
        for meta, id_img in frames(self.wide):
            for p in meta["parcels"]:
                with self.subTest(frame=meta["frame"], parcel=p["id"], design=p["design"]):
                    vis = id_img[..., 2] == p["id"] * meta["id_step"]
                    if not vis.any():
                        continue
                    mask, (x0, y0, x1, y1) = pack_renders.silhouette(p["points"], vis.shape[1], vis.shape[0])
                    ys, xs = np.nonzero(vis)
                    self.assertGreaterEqual(xs.min() + 1, x0 - 0.5)
                    self.assertGreaterEqual(ys.min() + 1, y0 - 0.5)
                    self.assertLessEqual(xs.max(), x1 + 0.5)
                    self.assertLessEqual(ys.max(), y1 + 0.5)
                    grown = cv2.dilate(mask.astype(np.uint8), np.ones((3, 3), np.uint8)).astype(bool)
                    self.assertGreaterEqual((vis & grown).sum() / vis.sum(), 0.995)

    def test_broader_designs_sizes_span_small_to_large(self):
        sizes, kinds = [], set()
        for meta, _ in frames(self.wide):
            for p in meta["parcels"]:
                pts = np.asarray(p["points"])
                sizes.append(np.ptp(pts, 0).max())
                kinds.add(p["kind"])
        sizes = np.array(sizes)
        self.assertGreaterEqual(sizes.min(), 16)
        self.assertLess(np.percentile(sizes, 25), 40)
        self.assertGreater(sizes.max(), 120)
        self.assertLessEqual(sizes.max(), 240)
        self.assertGreaterEqual(len(kinds), 3)


if __name__ == "__main__":
    unittest.main()
