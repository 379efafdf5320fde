"""Checks of the held-out judging (evaluate.py).

    cd models/sound/train && /usr/bin/python3 -m unittest test_evaluate.py
"""
import unittest

import numpy as np

import evaluate


class SmokeAlarmNet:
    """Stands in for the network: reports a smoke alarm (399) on every window
    whose first frame is above 0, nothing otherwise."""

    def setInput(self, x):
        self.loud = x[0, 0, 0, 0] > 0

    def forward(self):
        scores = np.zeros(527, np.float32)
        scores[399 if self.loud else 0] = 0.9
        return scores


def clips(rows):
    """A packed evaluation set of two-window clips: (kind, target, reportable, loud)."""
    x = np.stack([np.full((2 * evaluate.FRAMES, 4), 1.0 if loud else -1.0, np.float32)
                  for _, _, _, loud in rows])
    return {'x': x, 'kind': np.array([r[0] for r in rows]), 'target': np.array([r[1] for r in rows]),
            'reportable': np.array([r[2] for r in rows]), 'files': np.array([f'{i}.wav' for i in range(len(rows))])}


class QualityTableTest(unittest.TestCase):
    names = [f'class {i}' for i in range(527)]

    def test_totals_of_sets_with_one_side_or_both(self):
        smoke_hit, smoke_miss = ('smoke_detector', 399, 1, True), ('smoke_detector', 399, 1, False)
        alarm_clock = ('alarm_clock', 395, 1, True)     # a smoke alarm reported: family, not own class
        quiet, false = ('speech', 0, 0, False), ('speech', 0, 0, True)
        cases = [
            ('positives only', [smoke_hit, smoke_miss, alarm_clock],
             '| positive | all | - | 3 | 33.3 % | 66.7 % | 33.3 % | - |', None, 2),
            ('negatives only', [quiet, false, quiet, quiet],
             None, '| negative | all | - | 4 | - | - | - | 25.0 % |', 1),
            ('both', [smoke_hit, quiet, false],
             '| positive | all | - | 1 | 100.0 % | 100.0 % | 0.0 % | - |',
             '| negative | all | - | 2 | - | - | - | 50.0 % |', 1),
        ]
        for name, rows, pos_line, neg_line, misses in cases:
            table, failures = evaluate.quality_table(SmokeAlarmNet(), clips(rows), self.names)
            lines = table.splitlines()
            for prefix, expected in (('| positive | all', pos_line), ('| negative | all', neg_line)):
                found = [line for line in lines if line.startswith(prefix)]
                self.assertEqual(found, [expected] if expected else [], name)
            # Misses and false reports are listed; a family hit is a miss of the own class.
            self.assertEqual(len(failures), misses, name)


if __name__ == '__main__':
    unittest.main()
