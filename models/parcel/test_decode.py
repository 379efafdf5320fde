#!/usr/bin/env python3
"""Checks that evaluate.py decodes and fits images the way the engine does.

    /usr/bin/python3 -m unittest models/parcel/test_decode.py
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate as ev  # noqa: E402
from net import ANCHORS  # noqa: E402

BIG = 30.0  # logit whose logistic is 1.0 in single precision


def tensor(stride):
    g = 640 // stride
    return np.zeros((18, g, g), np.float32)


def outputs():
    return [tensor(8), tensor(16), tensor(32)]


class ProposalTest(unittest.TestCase):
    def test_all_zero_logits_give_nothing(self):
        # objectness 0.5 passes, but the score 0.25 does not
        self.assertEqual(ev.decode(outputs(), np.float32(1), 640, 640), [])

    def test_corner_cell_of_first_anchor(self):
        t = outputs()
        t[0][4, 0, 0] = BIG
        t[0][5, 0, 0] = BIG
        (box,) = ev.decode(t, np.float32(1), 640, 640)
        # centre offsets 0.5, size factors 1: x = 4 - 5, y = 4 - 6.5, clamped at 0
        self.assertEqual(box[:4], (0.0, 0.0, 10.0, 13.0))
        props = ev.generate_proposals(t[0], ANCHORS[0], 8)
        self.assertEqual([float(v) for v in props[0][:4]], [-1.0, -2.5, 10.0, 13.0])

    def test_score_of_exactly_half_is_kept(self):
        t = outputs()
        t[1][6 + 4, 3, 5] = BIG  # anchor 1 of stride 16, class logit 0: score 1 x 0.5
        props = ev.generate_proposals(t[1], ANCHORS[1], 16)
        self.assertEqual(len(props), 1)
        self.assertEqual(float(props[0][5]), 0.5)

    def test_objectness_must_exceed_threshold(self):
        t = outputs()
        t[2][4, 1, 1] = -0.3  # objectness 0.4256 <= 0.45
        t[2][5, 1, 1] = BIG
        self.assertEqual(ev.generate_proposals(t[2], ANCHORS[2], 32), [])

    def test_nan_cells_are_skipped(self):
        t = outputs()
        t[0][4, 2, 2] = np.nan
        t[0][5, 3, 3] = np.nan
        t[0][4, 3, 3] = BIG
        self.assertEqual(ev.generate_proposals(t[0], ANCHORS[0], 8), [])

    def test_boxes_scale_back_and_clamp(self):
        t = outputs()
        t[2][2 * 6 + 4, 10, 10] = BIG  # anchor (373, 326) at stride 32
        t[2][2 * 6 + 5, 10, 10] = BIG
        t[2][2 * 6 + 2, 10, 10] = BIG  # width factor 4 -> 1492 > frame width
        (box,) = ev.decode(t, np.float32(2), 1280, 720)
        x, y, w, h, _ = box
        self.assertEqual(w, 1280.0)
        self.assertAlmostEqual(h, 326 * 2, places=3)
        self.assertEqual(x, 0.0)  # negative x becomes 0, width kept at the frame width


class NmsTest(unittest.TestCase):
    def obj(self, x, y, w, h, score, label=0):
        return [np.float32(x), np.float32(y), np.float32(w), np.float32(h), label, np.float32(score)]

    def test_overlap_rules(self):
        cases = [  # (second box, label, kept indices)
            (self.obj(0, 0, 10, 10, 0.8), 0, [0]),          # identical: suppressed
            (self.obj(0, 0, 10, 5, 0.8), 0, [0]),           # IoU 0.5 > 0.35
            (self.obj(20, 20, 10, 10, 0.8), 0, [0, 1]),     # disjoint
            (self.obj(0, 0, 10, 10, 0.8, label=1), 1, [0, 1]),  # other class
        ]
        for second, _, kept in cases:
            objs = [self.obj(0, 0, 10, 10, 0.9), second]
            self.assertEqual(ev.nms_sorted(objs, np.float32(0.35)), kept)

    def test_iou_equal_to_threshold_keeps_both(self):
        objs = [self.obj(0, 0, 10, 10, 0.9), self.obj(0, 0, 10, 5, 0.8)]  # IoU exactly 0.5
        self.assertEqual(ev.nms_sorted(objs, np.float32(0.5)), [0, 1])

    def test_agnostic_suppresses_across_classes(self):
        objs = [self.obj(0, 0, 10, 10, 0.9), self.obj(0, 0, 10, 10, 0.8, label=1)]
        self.assertEqual(ev.nms_sorted(objs, np.float32(0.35), agnostic=True), [0])

    def test_empty_boxes_do_not_suppress(self):
        objs = [self.obj(0, 0, 0, 0, 0.9), self.obj(0, 0, 0, 0, 0.8)]
        self.assertEqual(ev.nms_sorted(objs, np.float32(0.35)), [0, 1])

    def test_sort_descending(self):
        objs = [self.obj(0, 0, 1, 1, s) for s in (0.5, 0.9, 0.7, 0.9, 0.6)]
        ev.qsort_descent(objs, 0, len(objs) - 1)
        self.assertEqual([o[5] for o in objs], sorted([np.float32(s) for s in (0.5, 0.9, 0.7, 0.9, 0.6)], reverse=True))


class LetterboxTest(unittest.TestCase):
    def test_sizes(self):
        cases = [  # (rows, cols) -> (scale, resized rows, resized cols)
            ((640, 640), (1.0, 640, 640)),
            ((720, 1280), (2.0, 360, 640)),
            ((1280, 720), (2.0, 640, 360)),
            ((240, 320), (0.5, 480, 640)),
        ]
        for (rows, cols), (scale, nr, nc) in cases:
            img = np.full((rows, cols, 3), 200, np.uint8)
            out, s = ev.letterbox(img)
            self.assertEqual(out.shape, (640, 640, 3))
            self.assertEqual(float(s), scale)
            self.assertTrue((out[:nr, :nc] == 200).all())
            self.assertTrue((out[nr:] == 0).all() and (out[:, nc:] == 0).all())


class MatchTest(unittest.TestCase):
    def test_counts(self):
        gts = [(0, 0, 100, 100), (200, 200, 300, 300)]
        dets = [(0, 0, 100, 100, 0.9), (5, 5, 100, 100, 0.8), (400, 400, 10, 10, 0.7)]
        self.assertEqual(ev.match(dets, gts), (1, 2, 1))


if __name__ == "__main__":
    unittest.main()
