"""Checks of the export's agreement measure.

    /usr/bin/python3 -m unittest models/parcel/test_export.py
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export import TOLERANCE, disagreement  # noqa: E402


class DisagreementTest(unittest.TestCase):
    CASES = [  # (what, reference logits, other runtime's, within the tolerance)
        ("equal", [0.0, -3.0, 25.0], [0.0, -3.0, 25.0], True),
        ("rounding on a large logit", [21.0, -40.0], [21.0 + 1.2e-4, -40.0 - 3e-4], True),
        ("rounding near the threshold", [0.3, -0.2], [0.3 + 5e-5, -0.2], True),
        ("a real change near the threshold", [0.3, 5.0], [0.3 + 5e-4, 5.0], False),
        ("a real change on a large logit", [30.0], [30.01], False),
    ]

    def test_cases(self):
        for what, ref, got, ok in self.CASES:
            with self.subTest(what):
                self.assertEqual(disagreement(np.float32(ref), np.float32(got)) <= TOLERANCE, ok)


if __name__ == "__main__":
    unittest.main()
