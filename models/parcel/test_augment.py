"""Checks that training labels stay on their parcels through the crop augmentation.

    /usr/bin/python3 -m unittest models/parcel/test_augment.py
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train import CROP, Augment, Batches, _visible_boxes, scale_crop  # noqa: E402

SIZE = 352


def white_box_scene(box):
    img = np.zeros((SIZE, SIZE, 3), np.uint8)
    x0, y0, x1, y1 = box
    img[y0:y1, x0:x1] = 255
    return img


def bright_bbox(img):
    ys, xs = np.nonzero(img.max(2) > 127)
    if len(xs) == 0:
        return None
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


class ScaleCropTest(unittest.TestCase):
    # (box in the scene, resized width and height, window origin)
    CASES = [
        ("zoom in", (120, 140, 200, 190), 528, 528, 100, 150),
        ("zoom out, scene inside a black border", (120, 140, 200, 190), 211, 211, -50, -60),
        ("uneven zoom from rounding", (40, 60, 100, 130), 401, 389, 7, 3),
        ("no zoom, plain crop", (10, 20, 60, 70), SIZE, SIZE, 5, 11),
        ("box cut by the window's edge", (200, 100, 280, 170), 440, 440, 0, 0),
    ]

    def test_box_stays_on_its_pixels(self):
        for name, box, nw, nh, x0, y0 in self.CASES:
            with self.subTest(name):
                out, b, inside = scale_crop(white_box_scene(box), np.array([box], np.float32), nw, nh, x0, y0)
                self.assertEqual(out.shape, (CROP, CROP, 3))
                # the mask covers exactly the window's part of the resized scene
                self.assertEqual(int(inside.sum()),
                                 (min(nh, y0 + CROP) - max(0, y0)) * (min(nw, x0 + CROP) - max(0, x0)))
                (vis,) = _visible_boxes(b, inside)
                cx, cy, w, h = vis
                want = bright_bbox(out)
                got = (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)
                np.testing.assert_allclose(got, want, atol=1.01)

    def test_box_mostly_outside_the_window_is_dropped(self):
        box = (300, 100, 350, 150)
        out, b, inside = scale_crop(white_box_scene(box), np.array([box], np.float32), 440, 440, 0, 0)
        # 375..437 of the resized scene: only a sliver reaches into the 320 window
        self.assertEqual(_visible_boxes(b, inside), [])
        self.assertIsNone(bright_bbox(out))

    def test_scene_without_boxes(self):
        out, b, inside = scale_crop(white_box_scene((0, 0, 0, 0)), np.zeros((0, 4), np.float32), 250, 250, -30, -40)
        self.assertEqual(b.shape, (0, 4))
        self.assertEqual(_visible_boxes(b, inside), [])


class BatchLabelTest(unittest.TestCase):
    def test_targets_match_the_white_boxes_through_every_augmentation(self):
        # Every part switched on, also the engine's region cuts and the flip: a
        # labelled box must be where the bright pixels of its crop are.
        rng = np.random.default_rng(4)
        boxes, images = [], []
        for _ in range(24):
            x0, y0 = rng.integers(0, SIZE - 90, 2)
            w, h = rng.integers(30, 90, 2)
            box = (int(x0), int(y0), int(x0 + w), int(y0 + h))
            images.append(white_box_scene(box))
            boxes.append(np.array([box], np.float32))
        aug = Augment(scale=(0.6, 1.5), scale_p=1.0, gamma_p=0.5, grey_p=0.5, blur_p=0.5, noise_p=0.5)
        data = Batches([(np.stack(images), boxes)], 8, seed=1, aug=aug)
        checked = 0
        for _ in range(12):
            imgs, targets, _ = data.next()
            imgs = imgs.numpy()
            for k, cx, cy, w, h in targets.tolist():
                want = bright_bbox(imgs[int(k)])
                self.assertIsNotNone(want)
                got = (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)
                # a blurred edge may cross the threshold one pixel further out
                np.testing.assert_allclose(got, want, atol=2.01)
                checked += 1
        self.assertGreater(checked, 40)


if __name__ == "__main__":
    unittest.main()
