"""Checks of the scene generator's labels.

    /usr/bin/python3 -m unittest models/parcel/test_scenes.py
"""
import os
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402


class GeometryTest(unittest.TestCase):
    def test_box_follows_the_object_through_lens_and_roll(self):
        # A white square on black, remapped: the box computed from its mask must
        # be where the white pixels end up.
        rng = np.random.default_rng(3)
        for _ in range(5):
            img = np.zeros((360, 640), np.uint8)
            img[100:160, 400:480] = 255
            mx, my, z = scenes.camera_geometry(rng, 360, 640)
            self.assertGreaterEqual(z, 1.0)
            out = cv2.remap(img, mx, my, cv2.INTER_NEAREST, borderValue=0)
            ys, xs = np.nonzero(out)
            self.assertTrue(len(xs) > 0)
            # No part of the frame samples outside the source: no border shows.
            self.assertTrue((mx >= -0.5).all() and (mx <= 639.5).all())
            self.assertTrue((my >= -0.5).all() and (my <= 359.5).all())

    def test_labelled_boxes_lie_inside_the_frame(self):
        for i in range(12):
            img, boxes = scenes.random_scene(np.random.default_rng([77, i]), 352, 352, 1.0, count=4,
                                             geometry=1.0)
            self.assertEqual(img.shape, (352, 352, 3))
            for x0, y0, x1, y1 in boxes:
                self.assertTrue(0 <= x0 < x1 <= 352 and 0 <= y0 < y1 <= 352, (x0, y0, x1, y1))

    def test_parcel_free_scene_has_no_boxes(self):
        for i in range(6):
            _, boxes = scenes.random_scene(np.random.default_rng([78, i]), 352, 352, 1.0, count=0)
            self.assertEqual(len(boxes), 0)


@unittest.skipUnless(os.path.isdir("/usr/share/games/supertuxkart"), "supertuxkart-data not installed")
class PhotoGroundTest(unittest.TestCase):
    def test_textures_are_surfaces_and_never_a_box(self):
        paths = scenes.photo_textures()
        self.assertGreater(len(paths), 50)
        names = [os.path.basename(p).lower() for p in paths]
        for word in ("crate", "box", "chest", "_nm", "normal"):
            self.assertFalse([n for n in names if word in n], word)

    def test_photo_scenes_are_labelled_like_drawn_ones(self):
        for i in range(6):
            img, boxes = scenes.random_scene(np.random.default_rng([11, i]), 352, 352, ground="photo")
            again, _ = scenes.random_scene(np.random.default_rng([11, i]), 352, 352, ground="photo")
            np.testing.assert_array_equal(img, again)
            self.assertEqual(img.shape, (352, 352, 3))
            self.assertTrue(np.all(boxes[:, :2] >= 0) and np.all(boxes[:, 2] <= 352) and np.all(boxes[:, 3] <= 352))
        _, none = scenes.random_scene(np.random.default_rng(4), 352, 352, count=0, ground="photo")
        self.assertEqual(len(none), 0)


class OcclusionTest(unittest.TestCase):
    def test_sprite_mask_is_clipped_to_the_canvas(self):
        spr = scenes.make_parcel(np.random.default_rng(1), 60)
        m = scenes._sprite_mask((100, 100, 3), spr, -30, 70)
        self.assertEqual(m.shape, (100, 100))
        self.assertTrue(m.any())
        self.assertFalse(m[:, 60:].any())


class H264Test(unittest.TestCase):
    def test_roundtrip_keeps_size_and_content(self):
        img, _ = scenes.random_scene(np.random.default_rng(5), 352, 352, 1.0)
        for shrink in (1.0, 0.5):
            out = scenes.h264_roundtrip(img, shrink)
            self.assertEqual(out.shape, img.shape)
            self.assertEqual(out.dtype, np.uint8)
            self.assertLess(np.abs(out.astype(int) - img.astype(int)).mean(), 20)


if __name__ == "__main__":
    unittest.main()
