"""Checks of the labels that pack_renders.py makes from rendered frames.

    /usr/bin/python3 -m unittest models/parcel/test_renders.py
"""
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pack_renders  # noqa: E402

W, H = 640, 360
STEP = 10


def rect_points(x0, y0, x1, y1):
    """Corners of a parcel's silhouette, in the renderer's pixel coordinates (pixel x covers x..x+1)."""
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]


def frame(parcels):
    """A black render with each parcel's visible pixels white and its id in the id pass.

    parcels: (id, silhouette rectangle, hidden rectangle or None)."""
    img = np.zeros((H, W, 3), np.uint8)
    ids = np.zeros((H, W, 3), np.uint8)
    meta = {"light": "noon", "id_step": STEP, "parcels": []}
    for k, (x0, y0, x1, y1), cover in parcels:
        sx0, sy0, sx1, sy1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
        img[sy0:sy1, sx0:sx1] = 255
        ids[sy0:sy1, sx0:sx1, 2] = k * STEP
        if cover:
            cx0, cy0, cx1, cy1 = cover
            img[cy0:cy1, cx0:cx1] = 0
            ids[cy0:cy1, cx0:cx1] = 0
        meta["parcels"].append({"id": k, "points": rect_points(x0, y0, x1, y1)})
    return img, ids, meta


class LabelRulesTest(unittest.TestCase):
    # (what, silhouette, hidden part, labelled, expected box)
    CASES = [
        ("in full view", (100, 100, 200, 180), None, True, (100, 100, 200, 180)),
        ("30 % hidden keeps its whole box", (100, 100, 200, 180), (100, 100, 130, 180), True, (100, 100, 200, 180)),
        ("60 % hidden has no box", (100, 100, 200, 180), (100, 100, 160, 180), False, None),
        ("half outside the frame: the part inside", (-50, 100, 50, 180), None, True, (0, 100, 50, 180)),
        ("70 % outside the frame has no box", (-70, 100, 30, 180), None, False, None),
        ("cut by the bottom edge", (300, 320, 380, 400), None, True, (300, 320, 380, 360)),
    ]

    def test_rules_table(self):
        for what, sil, cover, labelled, want in self.CASES:
            with self.subTest(what):
                img, ids, meta = frame([(1, sil, cover)])
                (lab,) = pack_renders.parcel_labels(ids, meta["parcels"], STEP)
                self.assertEqual(lab["labelled"], labelled)
                out, boxes, hidden, vis = pack_renders.pack_frame(img, ids, meta, np.random.default_rng(0),
                                                                  geometry=0.0, degrade=False)
                if not labelled:
                    self.assertEqual(len(boxes), 0)
                    continue
                self.assertEqual(tuple(boxes[0].astype(int)), want)
                if cover:  # the visible box is the uncovered part only
                    self.assertEqual(tuple(vis[0].astype(int)), (cover[2], 100, 200, 180))
                    self.assertAlmostEqual(float(hidden[0]), (cover[2] - cover[0]) / 100, delta=0.02)

    def test_hidden_parcel_drops_out_and_its_neighbour_stays(self):
        img, ids, meta = frame([(1, (100, 100, 200, 180), (100, 100, 170, 180)), (2, (300, 150, 360, 200), None)])
        _, boxes, _, _ = pack_renders.pack_frame(img, ids, meta, np.random.default_rng(1), geometry=0.0,
                                                 degrade=False)
        self.assertEqual([tuple(b) for b in boxes.astype(int)], [(300, 150, 360, 200)])

    def test_parcel_free_render_has_no_boxes(self):
        img, ids, meta = frame([])
        _, boxes, hidden, vis = pack_renders.pack_frame(img, ids, meta, np.random.default_rng(2))
        self.assertEqual((boxes.shape, hidden.shape, vis.shape), ((0, 4), (0,), (0, 4)))


class GeometryTest(unittest.TestCase):
    def test_box_lands_on_the_parcel_pixels_through_lens_and_roll(self):
        # The parcel is the only white thing: after the lens and the roll its
        # box must be where its pixels went.
        img, ids, meta = frame([(1, (400, 60, 520, 150), None)])
        for seed in range(6):
            with self.subTest(seed=seed):
                out, boxes, _, _ = pack_renders.pack_frame(img, ids, meta, np.random.default_rng(seed),
                                                           geometry=1.0, degrade=False)
                self.assertEqual(len(boxes), 1)
                ys, xs = np.nonzero(out[..., 0] > 127)
                got = np.array([xs.min(), ys.min(), xs.max() + 1, ys.max() + 1])
                self.assertLessEqual(np.abs(boxes[0] - got).max(), 2, (boxes[0], got))

    def test_night_frame_is_grey(self):
        img, ids, meta = frame([(1, (100, 100, 200, 180), None)])
        img[..., 0] //= 3  # a coloured render
        meta["light"] = "night"
        out, boxes, _, _ = pack_renders.pack_frame(img, ids, meta, np.random.default_rng(3), geometry=0.0)
        self.assertTrue((out[..., 0] == out[..., 1]).mean() > 0.9 and (out[..., 1] == out[..., 2]).mean() > 0.9)
        self.assertEqual(len(boxes), 1)


if __name__ == "__main__":
    unittest.main()
