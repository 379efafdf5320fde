"""Checks of the windows made with recordings.

    cd models/sound/train && /usr/bin/python3 -m unittest test_recorded.py

Needs the packages recorded.py draws from (models/sound/requirements-debian.txt).
"""
import csv
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import recorded
import synth
from train import REPORTABLE


def installed(pkg):
    return subprocess.run(['dpkg', '-s', pkg], capture_output=True).returncode == 0


def check_parts(test, inv):
    """The two parts disjoint, none of the family's recordings or alarm names, no group empty."""
    names, sums = recorded.family_marks()
    parts = {part: {p for g in groups.values() for p in g} for part, groups in inv.items()}
    test.assertFalse(parts['train'] & parts['eval'])
    for part, paths in parts.items():
        for p in paths:
            test.assertNotIn(recorded.md5(p), sums, p)
            test.assertNotIn(recorded.stem(p), names, p)
            test.assertIsNone(recorded.UNSAFE.search(recorded.stem(p)), p)
    for part, groups in inv.items():
        for group, paths in groups.items():
            test.assertTrue(paths, f'{part} {group}: no recordings')


def check_only_adds(test, before, after):
    """A later round keeps every earlier recording, in its place, and adds after them."""
    for part, groups in before.items():
        for group, paths in groups.items():
            test.assertEqual(paths, after[part][group][:len(paths)], f'{part} {group}')


@unittest.skipUnless(all(installed(p) for p in recorded.PACKAGES + recorded.MORE_PACKAGES),
                     'recording packages not installed')
class RecordedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inv = recorded.inventory()
        cls.more = recorded.inventory(more=True)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_parts_are_disjoint_and_hold_none_of_the_familys_recordings(self):
        for inv in (self.inv, self.more):
            check_parts(self, inv)

    def test_second_round_only_adds_recordings(self):
        check_only_adds(self, self.inv, self.more)
        self.assertEqual(set(self.more['train']), set(self.more['eval']))

    def test_recordings_alone_are_trained_away_from_every_reportable_class(self):
        for kind, target in recorded.ALONE.items():
            self.assertNotIn(target, REPORTABLE, kind)

    def test_command_line_writes_full_windows_and_clips_listed_in_manifests(self):
        out = self.tmp.name
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([sys.executable, os.path.join(here, 'recorded.py'), '--out', out, '--seed', '3',
                        '--positive', '1', '1', '--tonal', '1', '0', '--recorded', '1', '1', '--jobs', '2',
                        '--more'],
                       check=True, stdout=subprocess.DEVNULL)
        for part, length in (('train', synth.WIN), ('eval', synth.EVAL_LEN)):
            with open(os.path.join(out, part, 'manifest.csv')) as f:
                rows = list(csv.DictReader(f))
            kinds = {r['kind'] for r in rows}
            self.assertTrue(set(recorded.ALONE) <= kinds)
            self.assertTrue(set(synth.POSITIVES) <= kinds)
            self.assertEqual(part == 'train', set(synth.LOUD_NEG_KINDS) <= kinds)
            for r in rows:
                x = synth.read_wav(os.path.join(out, part, r['file']))
                self.assertEqual(len(x), length, r['file'])
                self.assertGreater(synth.rms(x), 1e-4, r['file'])
                self.assertEqual(int(r['reportable']), int(r['kind'] in synth.POSITIVES))

    def test_only_makes_a_subset_of_the_full_run_byte_for_byte(self):
        here = os.path.dirname(os.path.abspath(__file__))
        def make(out, *extra):
            return subprocess.run([sys.executable, os.path.join(here, 'recorded.py'), '--out', out, '--seed', '4',
                                   '--positive', '1', '0', '--tonal', '1', '0', '--recorded', '2', '0',
                                   '--jobs', '2', '--more', *extra], capture_output=True)
        full, some = (os.path.join(self.tmp.name, d) for d in ('full', 'some'))
        self.assertEqual(make(full).returncode, 0)
        kinds = {'rec_phone', 'phone_ring', 'siren'}
        self.assertEqual(make(some, '--only', *sorted(kinds)).returncode, 0)
        rows = {d: list(csv.reader(open(os.path.join(d, 'train', 'manifest.csv'))))[1:] for d in (full, some)}
        self.assertEqual(rows[some], [r for r in rows[full] if r[1] in kinds])
        self.assertEqual({r[1] for r in rows[some]}, kinds)
        for r in rows[some]:
            with open(os.path.join(full, 'train', r[0]), 'rb') as a, open(os.path.join(some, 'train', r[0]), 'rb') as b:
                self.assertEqual(a.read(), b.read(), r[0])
        bad = make(os.path.join(self.tmp.name, 'bad'), '--only', 'rec_phone', 'no_such_kind')
        self.assertEqual(bad.returncode, 2)
        self.assertIn(b'no_such_kind', bad.stderr)

    def test_same_seed_same_window(self):
        rec = recorded.Recordings(self.more['train'], os.path.join(self.tmp.name, 'cache'))
        os.makedirs(rec.cache, exist_ok=True)
        for kind in ('rec_speech', 'siren', 'doorbell', 'rec_phone'):
            a = recorded.window(np.random.default_rng(5), kind, rec, (-3, 6))
            b = recorded.window(np.random.default_rng(5), kind, rec, (-3, 6))
            np.testing.assert_array_equal(a, b)
            self.assertEqual(len(a), synth.WIN)


@unittest.skipUnless(all(installed(p) for p in recorded.PACKAGES + recorded.MORE_PACKAGES
                         + recorded.THIRD_PACKAGES), 'recording packages not installed')
class ThirdRoundTest(unittest.TestCase):
    def test_third_round_only_adds_recordings_on_both_sides_of_the_split(self):
        more = recorded.inventory(more=True)
        third = recorded.inventory(more=True, third=True)
        check_parts(self, third)
        check_only_adds(self, more, third)
        # The phone's ringtones and notifications are split, never all on one side.
        for group in ('phone', 'ui'):
            for part in ('train', 'eval'):
                added = third[part][group][len(more[part][group]):]
                self.assertTrue(any(recorded.LOMIRI in p for p in added), f'{part} {group}')


@unittest.skipUnless(all(installed(p) for p in recorded.PACKAGES + recorded.MORE_PACKAGES
                         + recorded.THIRD_PACKAGES + recorded.FOURTH_PACKAGES),
                     'recording packages not installed')
class FourthRoundTest(unittest.TestCase):
    def test_fourth_round_only_adds_recordings_and_splits_the_ringtones(self):
        third = recorded.inventory(more=True, third=True)
        fourth = recorded.inventory(more=True, third=True, fourth=True)
        check_parts(self, fourth)
        check_only_adds(self, third, fourth)
        for part in ('train', 'eval'):
            added = fourth[part]['phone'][len(third[part]['phone']):]
            self.assertTrue(any(recorded.JAMI in p for p in added), part)
        effects = fourth['train']['effects']
        self.assertFalse([p for p in effects if recorded.HEROES_UNSAFE.search(recorded.stem(p))])


if __name__ == '__main__':
    unittest.main()
