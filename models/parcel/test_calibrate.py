"""Checks that the calibration's compact store of raw outputs decodes, at every shift
it tries, to exactly the boxes the full outputs decode to.

    /usr/bin/python3 -m unittest models/parcel/test_calibrate.py
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calibrate import OBJ_PLANES, SHIFTS, dense, sparse  # noqa: E402
from evaluate import INPUT_SIZE, decode  # noqa: E402
from net import STRIDES  # noqa: E402


def raw(seed):
    """Raw outputs with objectness logits spread across the threshold at every shift."""
    rng = np.random.default_rng(seed)
    outs = []
    for s in STRIDES:
        g = INPUT_SIZE // s
        o = rng.normal(0.0, 2.0, (18, g, g)).astype(np.float32)
        obj = np.full((3, g, g), -10.0, np.float32)
        near = rng.random((3, g, g)) < 0.03   # a few cells near the threshold, as on a real frame
        obj[near] = rng.uniform(-2.5, 2.0, int(near.sum()))
        o[OBJ_PLANES] = obj
        outs.append(o)
    return outs


def shifted(outs, shift):
    res = []
    for o in outs:
        o = o.copy()
        o[OBJ_PLANES] -= np.float32(shift)
        res.append(o)
    return res


class CompactOutputsTest(unittest.TestCase):
    def test_same_boxes_at_every_shift(self):
        for seed in range(3):
            outs = raw(seed)
            kept = sparse(outs)
            self.assertLess(sum(v.size for *_, v in kept), sum(o.size for o in outs) // 10)
            for shift in SHIFTS:
                with self.subTest(seed=seed, shift=float(shift)):
                    want = decode(shifted(outs, shift), np.float32(2.0), 1280, 720)
                    self.assertEqual(decode(dense(kept, shift), np.float32(2.0), 1280, 720), want)

    def test_nothing_kept_when_nothing_can_pass(self):
        outs = raw(4)
        for o in outs:
            o[OBJ_PLANES] = -20.0
        self.assertTrue(all(len(rows) == 0 for _, rows, _, _ in sparse(outs)))
        self.assertEqual(decode(dense(sparse(outs), SHIFTS[0]), np.float32(1.0), 640, 640), [])


if __name__ == "__main__":
    unittest.main()
