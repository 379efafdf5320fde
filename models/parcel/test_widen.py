"""Checks that a widened network computes what the narrower one computes.

    /usr/bin/python3 -m unittest models/parcel/test_widen.py
"""
import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from net import ParcelNet, net_for  # noqa: E402
from widen import max_difference, widen  # noqa: E402


def trained_looking(stem, seed):
    """A small network whose batch norms carry statistics of their own, as a trained one's do."""
    torch.manual_seed(seed)
    net = ParcelNet(width=(8, 12, 16, 20, 24), head=12, stem=stem)
    for m in net.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            m.running_mean.uniform_(-0.5, 0.5)
            m.running_var.uniform_(0.5, 2.0)
            m.weight.data.uniform_(0.5, 1.5)
            m.bias.data.uniform_(-0.3, 0.3)
    return net.state_dict()


INPUTS = [torch.rand(1, 3, 96, 128, generator=torch.Generator().manual_seed(k)) for k in range(2)]


class WidenTest(unittest.TestCase):
    def test_same_outputs(self):
        # (stem, backbone c2..c5, pyramid): every group widened, one group only, none
        for stem, width, head in [("s2d", (20, 30, 40, 50), 20), ("conv2", (20, 30, 40, 50), 20),
                                  ("s2d", (12, 16, 20, 24), 25), ("s2d", (12, 16, 20, 24), 12)]:
            with self.subTest(stem=stem, width=width, head=head):
                small = trained_looking(stem, 3)
                big = widen(small, width, head)
                net = net_for(big)
                self.assertEqual(net.lat5[0].out_channels, head)
                self.assertEqual(net.stage5[0][0].out_channels, width[3])
                self.assertLess(max_difference(small, big, INPUTS), 1e-4)

    def test_noise_sets_copies_apart_and_keeps_old_channels(self):
        small = trained_looking("s2d", 4)
        big = widen(small, (20, 30, 40, 50), 20, noise=0.01, seed=1)
        w = big["stage4.1.0.weight"]
        self.assertTrue(torch.equal(w[:20, :16], widen(small, (20, 30, 40, 50), 20, seed=1)["stage4.1.0.weight"][:20, :16]))
        # no two output filters of the widened layer are the same
        flat = w.flatten(1)
        dist = torch.cdist(flat, flat) + torch.eye(len(flat)) * 1e9
        self.assertGreater(float(dist.min()), 0.0)
        self.assertLess(max_difference(small, big, INPUTS), 1.0)

    def test_narrower_refused(self):
        with self.assertRaises(ValueError):
            widen(trained_looking("s2d", 5), (12, 10, 20, 24), 12)


if __name__ == "__main__":
    unittest.main()
