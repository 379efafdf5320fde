"""Checks that a widened sound network scores what the narrower one scores.

    cd models/sound/train && /usr/bin/python3 -m unittest test_widen.py
"""
import unittest

import torch

from model import BINS, FRAMES, SoundNet, from_saved, widths_of
from widen import max_difference, widen

SMALL = (6, 8, 10, 12, 12)


def trained_looking(seed):
    """A small network whose batch norms carry statistics of their own, as a trained one's do."""
    torch.manual_seed(seed)
    net = SoundNet(-30.0, 20.0, SMALL)
    for m in net.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            m.running_mean.uniform_(-0.5, 0.5)
            m.running_var.uniform_(0.5, 2.0)
            m.weight.data.uniform_(0.5, 1.5)
            m.bias.data.uniform_(-0.3, 0.3)
    return {"state": net.state_dict(), "mean": net.mean, "std": net.std}


INPUTS = [-80 + 80 * torch.rand(2, FRAMES, BINS, generator=torch.Generator().manual_seed(k)) for k in range(2)]


class WidenTest(unittest.TestCase):
    def test_same_scores(self):
        # every layer wider, the last one only (the head's two halves), none
        for widths in [(9, 12, 15, 18, 20), SMALL[:4] + (17,), SMALL]:
            with self.subTest(widths=widths):
                small = trained_looking(1)
                big = widen(small, widths)
                self.assertEqual(widths_of(big["state"]), widths)
                self.assertEqual(from_saved(big).head.in_features, 2 * widths[-1])
                self.assertLess(max_difference(small, big, INPUTS), 1e-4)

    def test_noise_sets_copies_apart(self):
        big = widen(trained_looking(2), (9, 12, 15, 18, 20), noise=0.01, seed=3)
        for k in ("body.0.weight", "body.15.weight"):
            flat = big["state"][k].flatten(1)
            dist = torch.cdist(flat, flat) + torch.eye(len(flat)) * 1e9
            self.assertGreater(float(dist.min()), 0.0, k)

    def test_narrower_or_other_depth_refused(self):
        for widths in [(5, 8, 10, 12, 12), (6, 8, 10, 12)]:
            with self.subTest(widths=widths), self.assertRaises(ValueError):
                widen(trained_looking(4), widths)


if __name__ == "__main__":
    unittest.main()
