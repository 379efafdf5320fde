"""Tests of the second doorstep scene generator: images, labels and the lens."""
import os
import sys
import time
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes2  # noqa: E402

cv2.setNumThreads(1)


def _scenes(n, width=352, height=352, seed=11, **kw):
    for i in range(n):
        yield i, scenes2.render(np.random.default_rng([seed, i]), width, height, want_ids=True, **kw)


class ImagesTest(unittest.TestCase):
    def test_shape_dtype_and_determinism(self):
        for w, h, ps in ((352, 352, 1.0), (640, 360, 1.0), (1280, 720, 2.0)):
            with self.subTest(size=(w, h)):
                a, ba = scenes2.random_scene(np.random.default_rng([3, w]), w, h, ps)
                b, bb = scenes2.random_scene(np.random.default_rng([3, w]), w, h, ps)
                c, _ = scenes2.random_scene(np.random.default_rng([4, w]), w, h, ps)
                self.assertEqual(a.shape, (h, w, 3))
                self.assertEqual(a.dtype, np.uint8)
                self.assertEqual(ba.dtype, np.float32)
                self.assertEqual(ba.shape[1:], (4,))
                self.assertTrue(np.array_equal(a, b) and np.array_equal(ba, bb))
                self.assertFalse(np.array_equal(a, c))

    def test_images_are_not_blank(self):
        for i, (img, _, _, _) in _scenes(12, seed=5):
            self.assertGreater(float(img.std()), 3.0, i)

    def test_speed(self):
        for w, h, ps, limit in ((352, 352, 1.0, 0.1), (1280, 720, 2.0, 0.3)):
            t0 = time.perf_counter()
            for i in range(8):
                scenes2.random_scene(np.random.default_rng([8, i]), w, h, ps)
            self.assertLess((time.perf_counter() - t0) / 8, limit, (w, h))


class LabelsTest(unittest.TestCase):
    def _check_boxes(self, img, boxes, ids, pids, where):
        h, w = img.shape[:2]
        self.assertEqual(len(boxes), len(pids))
        for box, pid in zip(boxes, pids):
            x0, y0, x1, y1 = box
            self.assertTrue(0 <= x0 < x1 <= w and 0 <= y0 < y1 <= h, (where, box))
            ys, xs = np.nonzero(ids == pid)
            self.assertGreater(len(xs), 0, (where, box))  # the box belongs to a parcel that was painted
            # what shows of the parcel lies inside its box (give or take the painting's
            # rasterisation and the nearest-pixel lens warp of the ids), and fills a fair part of it
            self.assertGreaterEqual(xs.min() + 0.5, x0 - 2.0, where)
            self.assertLessEqual(xs.max() + 0.5, x1 + 2.0, where)
            self.assertGreaterEqual(ys.min() + 0.5, y0 - 2.0, where)
            self.assertLessEqual(ys.max() + 0.5, y1 + 2.0, where)
            self.assertGreater(len(xs), 0.15 * (x1 - x0) * (y1 - y0), (where, box))

    def test_boxes_inside_frame_and_on_painted_parcels(self):
        for size in ((352, 352), (1280, 720)):
            for i, (img, boxes, ids, pids) in _scenes(25 if size[0] == 352 else 6, *size, seed=21):
                self._check_boxes(img, boxes, ids, pids, (size, i))

    def test_boxes_follow_strong_lens_and_roll(self):
        lenses = [(0.35, 0.0), (0.3, np.radians(6)), (0.0, np.radians(-7)), (0.2, np.radians(-4))]
        tight = 0
        for k, roll in lenses:
            for i, (img, boxes, ids, pids) in _scenes(10, seed=31, lens=(k, roll), count=3):
                self._check_boxes(img, boxes, ids, pids, (k, roll, i))
                for box, pid in zip(boxes, pids):
                    ys, xs = np.nonzero(ids == pid)
                    seen = np.array([xs.min(), ys.min(), xs.max() + 1, ys.max() + 1])
                    if np.abs(seen - box).max() <= 2.0:
                        tight += 1
        # unhidden parcels inside the frame are boxed tightly on their distorted outline
        self.assertGreater(tight, 30)

    def test_parcel_free_scenes(self):
        for i, (img, boxes, ids, pids) in _scenes(20, seed=41, count=0):
            self.assertEqual(len(boxes), 0, i)
            self.assertFalse(ids.any(), i)

    def test_count_and_size_mix(self):
        sizes, counts = [], []
        for i, (_, boxes, _, _) in _scenes(60, seed=51, count=3):
            counts.append(len(boxes))
            sizes += list(np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1]))
        self.assertLessEqual(max(counts), 3)
        self.assertGreater(np.mean(counts), 2.0)
        sizes = np.array(sizes)
        self.assertGreater(np.mean(sizes < 60), 0.3)   # the small end is well covered
        self.assertGreater(np.mean(sizes > 120), 0.05)  # and so are the big ones
        free = [len(b) for _, (_, b, _, _) in _scenes(60, seed=52)]
        self.assertLessEqual(max(free), 4)
        self.assertGreater(np.mean([1 <= c <= 2 for c in free]), 0.4)

    def test_px_scale_scales_parcels(self):
        def median_size(width, height, ps):
            s = []
            for i in range(30):
                _, b = scenes2.random_scene(np.random.default_rng([61, i]), width, height, ps, count=2)
                s += list(np.maximum(b[:, 2] - b[:, 0], b[:, 3] - b[:, 1]))
            return np.median(s)
        ratio = median_size(1280, 720, 2.0) / median_size(640, 360, 1.0)
        self.assertTrue(1.5 < ratio < 2.6, ratio)


class RulesTest(unittest.TestCase):
    SQUARE = np.array([[99.5, 99.5], [139.5, 99.5], [139.5, 139.5], [99.5, 139.5]])  # pixels 100..139

    def test_hidden_share(self):
        # visible share -> labelled; the box stays whole while at most half is hidden
        for visible, labelled in ((1.0, True), (0.7, True), (0.5, True), (0.49, False), (0.1, False), (0.0, False)):
            with self.subTest(visible=visible):
                b = scenes2.frame_label(self.SQUARE, visible, 352, 352)
                self.assertEqual(b is not None, labelled)
                if labelled:
                    np.testing.assert_allclose(b, [100, 100, 140, 140])

    def test_frame_edge(self):
        # the square shifted so that a share of it lies inside the frame
        for shift, inside, labelled in (((-120, 0), 0.5, True), ((-123, 0), 0.425, True), ((-128, 0), 0.3, False),
                                        ((0, 222), 0.75, True), ((0, 230), 0.55, True), ((0, 240), 0.3, False),
                                        ((-125, 235), 0.375 * 0.425, False)):
            with self.subTest(shift=shift):
                b = scenes2.frame_label(self.SQUARE + shift, 1.0, 352, 352)
                self.assertEqual(b is not None, labelled)
                if labelled:
                    area = (b[2] - b[0]) * (b[3] - b[1])
                    self.assertAlmostEqual(area / 1600.0, inside, places=3)
                    self.assertTrue((b >= 0).all() and b[2] <= 352 and b[3] <= 352)

    def test_occluded_parcels_in_scenes(self):
        """A parcel more than half hidden by something in front is painted but not labelled."""
        dropped = kept_partly_hidden = 0
        for i in range(80):
            sc_rng = np.random.default_rng([71, i])
            _, boxes, ids, pids = scenes2.render(sc_rng, 352, 352, count=4, want_ids=True)
            painted = set(np.unique(ids)) - {0}
            dropped += len(painted - set(pids))
            for box, pid in zip(boxes, pids):
                x0, y0, x1, y1 = box.astype(int)
                if np.count_nonzero(ids[y0:y1, x0:x1] == pid) < 0.45 * (x1 - x0) * (y1 - y0):
                    kept_partly_hidden += 1
        self.assertGreater(dropped, 0)
        self.assertGreater(kept_partly_hidden, 0)

    def test_lens_round_trip(self):
        for k, roll in ((0.0, 0.0), (0.35, 0.1), (0.2, -0.12)):
            with self.subTest(k=k, roll=roll):
                lens = scenes2.Lens(640, 360, k, roll)
                p = np.random.default_rng(1).uniform([0, 0], [640, 360], (200, 2))
                np.testing.assert_allclose(lens.to_frame(lens.to_canvas(p)), p, atol=1e-3)
                mx, my = lens.maps()
                q = np.round(p).astype(int).clip(0, [639, 359])
                c = lens.to_canvas(q.astype(float))
                np.testing.assert_allclose(np.stack([mx[q[:, 1], q[:, 0]], my[q[:, 1], q[:, 0]]], 1), c, atol=0.2)


if __name__ == "__main__":
    unittest.main()
