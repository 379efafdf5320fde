"""Checks that a model file loaded back for fine-tuning computes what the file computes,
at the file's own widths and stem.

    /usr/bin/python3 -m unittest models/parcel/test_warmstart.py
"""
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from evaluate import INPUT_SIZE, HostRunner  # noqa: E402
from export import disagreement, write_onnx  # noqa: E402
from net import DeployWrapper, ParcelNet, design_of  # noqa: E402
from test_widen import trained_looking  # noqa: E402
from warmstart import load_folded  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = [np.random.default_rng(k).integers(0, 256, (INPUT_SIZE, INPUT_SIZE, 3), dtype=np.uint8) for k in range(2)]


def worst_difference(path):
    """Largest |loaded - file| over the outputs, relative to max(1, |logit|)."""
    loaded = DeployWrapper(load_folded(path)).eval()
    runner = HostRunner(path)
    worst = 0.0
    for img in IMAGES:
        with torch.no_grad():
            mine = [o.numpy() for o in loaded(torch.from_numpy(img)[None])]
        for a, b in zip(mine, runner.run(img)):
            worst = max(worst, disagreement(b, a))
    return worst


def export(state, path):
    net = ParcelNet(*design_of(state))
    net.load_state_dict(state)
    write_onnx(DeployWrapper(net).eval(), path)


class WarmStartTest(unittest.TestCase):
    def test_committed_file(self):
        # the demo network is widened past the default widths
        path = os.path.join(HERE, "package_detect.rknn")
        self.assertNotEqual(design_of(load_folded(path).state_dict())[:2], ((16, 32, 48, 64, 96), 48))
        self.assertLess(worst_difference(path), 1e-3)

    def test_both_stems_at_own_widths(self):
        for stem in ("s2d", "conv2"):
            with self.subTest(stem=stem), tempfile.TemporaryDirectory() as tmp:
                state = trained_looking(stem, 6)
                path = os.path.join(tmp, "net.rknn")
                export(state, path)
                self.assertEqual(design_of(load_folded(path).state_dict()), design_of(state))
                self.assertLess(worst_difference(path), 1e-3)


if __name__ == "__main__":
    unittest.main()
