"""Checks of the keep-or-not rule on hand-made held-out figures.

    /usr/bin/python3 -m unittest models/parcel/test_judge.py
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge import figures, verdict  # noqa: E402

# group: (tp, fp, fn), about the committed network's own figures
REF = {"drawn": (171, 69, 91), "parcelfree300": (0, 13, 0), "parcelfree1200": (0, 66, 0),
       "renders": (37, 15, 33), "renders_empty": (0, 33, 0), "designs2": (23, 12, 59),
       "designs2_empty": (0, 9, 0), "larger": (860, 355, 452), "second": (427, 109, 185),
       "second_empty": (0, 47, 0), "third_empty": (0, 141, 0), "third": (202, 138, 157)}


def folder(tmp, **changes):
    d = tempfile.mkdtemp(dir=tmp)
    for group, (tp, fp, fn) in {**REF, **changes}.items():
        with open(os.path.join(d, f"heldout-{group}.json"), "w") as f:
            json.dump({"all": {"tp": tp, "fp": fp, "fn": fn}}, f)
    return figures(d)[0]


class JudgeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ref = folder(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def judge(self, *seeds):
        return verdict(self.ref, [folder(self.tmp.name, **s) for s in seeds])

    def test_fewer_third_generator_boxes_alone_is_kept(self):
        kept, _, nearest = self.judge({"third_empty": (0, 60, 0)},
                                      {"third_empty": (0, 70, 0), "drawn": (172, 68, 90)},
                                      {"third_empty": (0, 95, 0), "drawn": (175, 65, 87)})
        self.assertTrue(kept)
        self.assertEqual(nearest, 1)

    def test_each_regression_turns_it_down(self):
        better = {"third_empty": (0, 60, 0)}
        for name, change, failing in [
                ("parcel-free 300", {"parcelfree300": (0, 20, 0)}, "pf300"),
                ("recall", {"larger": (800, 355, 512), "second": (400, 109, 212)}, "pooled recall"),
                ("third generator not low enough", {"third_empty": (0, 100, 0)}, "third generator"),
                ("second generator's empty", {"second_empty": (0, 80, 0)}, "lowest z")]:
            with self.subTest(name):
                kept, lines, nearest = self.judge({**better, **change}, {**better, **change}, {**better, **change})
                self.assertFalse(kept)
                self.assertIsNone(nearest)
                self.assertTrue(any(line.startswith("FAIL") and failing in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main()
