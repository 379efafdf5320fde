"""Checks of the second training-sound generator.

    cd models/sound/train && /usr/bin/python3 -m unittest test_synth2.py
"""
import csv
import filecmp
import os
import tempfile
import unittest
import wave

import numpy as np

import synth2 as S
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES, PULSED

# No corpus folder: speech falls back on the module's own babble, so these
# checks do not wait for espeak-ng (the command test below does use it).
CTX = S.Context()
LENGTHS = (('train', WIN), ('eval', EVAL_LEN))


def heard(x):
    """Pulses a listener would count in a dry sound, read from its 5 ms envelope
    alone (not from what the generator says it made): the number lying wholly
    inside the stretch, the longest one and the span from first to last (s)."""
    env = np.sqrt(np.convolve(x * x, np.ones(80) / 80, 'same'))
    loud = env > 0.1 * np.percentile(env, 99)
    d = np.diff(np.r_[0, loud.astype(int), 0])
    s, e = list(np.flatnonzero(d == 1)), list(np.flatnonzero(d == -1))
    i = 1
    while i < len(s):                  # a dip shorter than 15 ms is not a gap
        if s[i] - e[i - 1] < 0.015 * SR:
            e[i - 1] = e.pop(i)
            s.pop(i)
        else:
            i += 1
    keep = [(a, b) for a, b in zip(s, e) if b - a >= 0.02 * SR]
    if not keep:
        return 0, 0.0, 0.0
    whole = sum(a > 80 and b < len(x) - 80 for a, b in keep)
    return whole, max(b - a for a, b in keep) / SR, (keep[-1][1] - keep[0][0]) / SR


def snr_of(info):
    ev, mask, bg = info['event'], info['mask'], info['bg']
    return 10 * np.log10(np.mean(ev[mask] ** 2) / np.mean(bg ** 2))


class WindowTest(unittest.TestCase):
    def test_every_kind_fills_its_length_at_a_safe_level(self):
        for kind in S.KINDS:
            for part, n in LENGTHS:
                with self.subTest(kind=kind, part=part):
                    rng = S.file_rng(11, part, kind, 0)
                    y, _ = S.render(kind, rng, n, CTX)
                    self.assertTrue(np.all(np.isfinite(y)))
                    a = S.to_int16(rng, y, kind)
                    self.assertEqual((len(a), a.dtype), (n, np.int16))
                    peak = np.max(np.abs(a.astype(int)))
                    if kind == 'silence':
                        self.assertLess(peak, S.db(-60) * 32767)
                    else:   # between -45 and -3 dBFS, give or take the converter's hiss
                        self.assertGreater(peak, S.db(-45.5) * 32767)
                        self.assertLess(peak, S.db(-3) * 32767 + 40)

    def test_a_seed_always_draws_the_same_window(self):
        for kind in ('smoke_detector', 'police_siren', 'speech', 'band_music', 'doorbell'):
            with self.subTest(kind=kind):
                first = S.window(kind, S.file_rng(4, 'train', kind, 2), WIN, CTX)
                again = S.window(kind, S.file_rng(4, 'train', kind, 2), WIN, CTX)
                other = S.window(kind, S.file_rng(4, 'train', kind, 3), WIN, CTX)
                evalw = S.window(kind, S.file_rng(4, 'eval', kind, 2), WIN, CTX)
                np.testing.assert_array_equal(first, again)
                self.assertFalse(np.array_equal(first, other))
                self.assertFalse(np.array_equal(first, evalw))


class AlarmTest(unittest.TestCase):
    def test_positive_windows_hold_their_alarm_clearly(self):
        """Pulsed kinds: two whole pulses or 2.5 s of steady tone in a window, and
        at least 5 s of presence in a clip; the others sound for 2 s or more."""
        for kind in POSITIVES:
            for part, n in LENGTHS:
                for i in range(10 if part == 'train' else 3):
                    with self.subTest(kind=kind, part=part, i=i):
                        x, mask = S.draw_event(kind, S.file_rng(21, part, kind, i), n, CTX)
                        whole, longest, span = heard(x)
                        if kind in PULSED:
                            self.assertTrue(whole >= 2 or longest >= 2.5, (whole, longest))
                        else:
                            self.assertGreaterEqual(np.sum(S.sounding(x)) / SR, 2.0)
                        self.assertGreaterEqual(span, 5.0 if part == 'eval' else 2.0)

    def test_rhythm_keeps_one_whole_group_in_view(self):
        cycles = {'T3': S.beep_cycle(np.random.default_rng(0), 't3'),
                  'T4 with its long pause': S.beep_cycle(np.random.default_rng(0), 't4'),
                  'US ring cadence': S.CADENCES[0], 'UK double ring': S.CADENCES[1]}
        for name, cycle in cycles.items():
            for seed in range(8):
                with self.subTest(cycle=name, seed=seed):
                    s, e = S.rhythm(np.random.default_rng(seed), WIN, cycle)
                    whole = np.sum((s > 0) & (e < WIN))
                    self.assertGreaterEqual(whole, len(cycle))

    def test_smoke_alarms_sound_in_the_piezo_band(self):
        """Dominant frequency of the dry alarm: a 2.7-4.3 kHz piezo, or the 520 Hz
        square-wave sounder."""
        for i in range(12):
            with self.subTest(i=i):
                x, _ = S.draw_event('smoke_detector', S.file_rng(5, 'train', 'smoke_detector', i), WIN, CTX)
                bins = np.abs(np.fft.rfft(x))
                f = np.fft.rfftfreq(len(x), 1 / SR)[np.argmax(bins)]
                self.assertTrue(2650 <= f <= 4400 or 500 <= f <= 540, f)


class NegativeTest(unittest.TestCase):
    def test_negatives_are_present_and_free_of_alarms(self):
        alarm_makers = {S.MAKERS[k] for k in POSITIVES}
        self.assertFalse(set(S.BACKGROUNDS) & set(POSITIVES))
        self.assertFalse({m for m, _ in S.BACKGROUNDS.values()} & alarm_makers)
        for kind in NEGATIVES:
            if kind == 'silence':
                continue
            for i in range(3):
                with self.subTest(kind=kind, i=i):
                    y, info = S.render(kind, S.file_rng(8, 'train', kind, i), WIN, CTX)
                    self.assertNotIn(info['background'], POSITIVES)
                    self.assertGreater(info['mask'].sum(), 0.04 * SR)
                    self.assertGreater(np.sum(info['event'][info['mask']] ** 2), 0)
                    if info['bg'] is not None:
                        self.assertGreaterEqual(snr_of(info), 2.0 - 1e-6)


class MixTest(unittest.TestCase):
    def test_background_sits_at_the_asked_snr(self):
        rng = np.random.default_rng(3)
        t = S.t_axis(WIN)
        steady = np.sin(2 * np.pi * 3100 * t)
        gate = S.Gate(WIN, [8000, 24000, 40000], [12000, 28000, 44000])
        events = {'steady tone': (steady, np.ones(WIN, bool)), 'three beeps': (steady * gate.env, gate.mask)}
        backgrounds = {'white': S.noise(rng, WIN), 'traffic': S.make_traffic(rng, WIN, CTX)[0]}
        for (ename, (ev, mask)), (bname, bg) in [(e, b) for e in events.items() for b in backgrounds.items()]:
            for snr in (-3.0, 0.0, 7.5, 20.0):
                with self.subTest(event=ename, background=bname, snr=snr):
                    mix, scaled = S.mix_at_snr(ev, mask, bg, snr)
                    got = snr_of({'event': ev, 'mask': mask, 'bg': scaled})
                    self.assertAlmostEqual(got, snr, places=6)
                    np.testing.assert_allclose(mix, ev + scaled)

    def test_positive_windows_draw_their_snr_from_the_agreed_range(self):
        seen = []
        for kind in POSITIVES:
            for i in range(6):
                _, info = S.render(kind, S.file_rng(9, 'train', kind, i), WIN, CTX)
                with self.subTest(kind=kind, i=i):
                    self.assertIsNotNone(info['bg'])
                    self.assertTrue(-3 <= info['snr'] <= 20)
                    self.assertAlmostEqual(snr_of(info), info['snr'], places=6)
                seen.append(info['snr'])
        self.assertGreater(np.ptp(seen), 10)


class CommandTest(unittest.TestCase):
    """The command end to end, on a few kinds."""
    KINDS = ['smoke_detector', 'siren', 'speech', 'doorbell']
    ARGS = ['--seed', '3', '--train-per-class', '2', '--eval-per-class', '1']

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.one = os.path.join(cls.tmp.name, 'one')
        S.main(['--out', cls.one, '--jobs', '1', '--kinds', *cls.KINDS, *cls.ARGS])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def files(self, root):
        return sorted(os.path.join(p, f) for p in ('train', 'eval') for f in os.listdir(os.path.join(root, p)))

    def same_tree(self, a, b, parts=('train', 'eval')):
        for p in parts:
            names = sorted(os.listdir(os.path.join(a, p)))
            self.assertEqual(names, sorted(os.listdir(os.path.join(b, p))))
            for f in names:
                self.assertTrue(filecmp.cmp(os.path.join(a, p, f), os.path.join(b, p, f), shallow=False), f)

    def test_manifests_list_every_file_in_order(self):
        for part, n in LENGTHS:
            with self.subTest(part=part):
                with open(os.path.join(self.one, part, 'manifest.csv'), newline='') as f:
                    rows = list(csv.reader(f))
                self.assertEqual(rows[0], ['file', 'kind', 'target', 'reportable'])
                want = []
                for kind in self.KINDS:
                    count = 1 if part == 'eval' else (2 if kind in POSITIVES else 1)
                    target = POSITIVES.get(kind, NEGATIVES.get(kind))
                    want += [[f's2_{kind}_{i:04d}.wav', kind, str(target), str(int(kind in POSITIVES))]
                             for i in range(count)]
                self.assertEqual(rows[1:], want)
                for row in rows[1:]:
                    with wave.open(os.path.join(self.one, part, row[0])) as w:
                        self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()),
                                         (SR, 1, 2, n))
                self.assertEqual(len(os.listdir(os.path.join(self.one, part))), len(rows))

    def test_negatives_never_carry_an_alarm_label(self):
        with tempfile.TemporaryDirectory() as d:
            S.write_manifest(d, S.KINDS, lambda k: 1)
            with open(os.path.join(d, 'manifest.csv'), newline='') as f:
                rows = list(csv.DictReader(f))
        self.assertEqual([r['kind'] for r in rows], list(POSITIVES) + list(NEGATIVES))
        for r in rows:
            with self.subTest(kind=r['kind']):
                if r['kind'] in NEGATIVES:
                    self.assertNotIn(int(r['target']), set(POSITIVES.values()))
                    self.assertEqual(r['reportable'], '0')
                else:
                    self.assertEqual((int(r['target']), r['reportable']), (POSITIVES[r['kind']], '1'))

    def test_job_count_and_kind_choice_do_not_change_the_files(self):
        cases = {'three jobs': ['--jobs', '3', '--kinds', *self.KINDS],
                 'one kind alone': ['--jobs', '2', '--kinds', 'doorbell']}
        for name, extra in cases.items():
            with self.subTest(case=name):
                out = os.path.join(self.tmp.name, name.replace(' ', '_'))
                S.main(['--out', out, *extra, *self.ARGS])
                if 'doorbell' == extra[-1]:
                    for f in self.files(out):
                        if f.endswith('.wav'):
                            self.assertTrue(filecmp.cmp(os.path.join(out, f), os.path.join(self.one, f), shallow=False))
                else:
                    self.same_tree(self.one, out)

    def test_an_interrupted_run_finishes_with_the_same_files(self):
        out = os.path.join(self.tmp.name, 'resumed')
        S.main(['--out', out, '--jobs', '2', '--kinds', *self.KINDS, *self.ARGS])
        lost = os.path.join(out, 'train', 's2_siren_0001.wav')
        kept = os.path.join(out, 'eval', 's2_speech_0000.wav')
        os.remove(lost)
        with open(lost + '.part', 'wb') as f:      # half-written when the run was stopped
            f.write(b'RIFF')
        stamp = os.stat(kept).st_mtime_ns
        S.main(['--out', out, '--jobs', '2', '--kinds', *self.KINDS, *self.ARGS])
        self.assertFalse(os.path.exists(lost + '.part'))
        self.assertEqual(os.stat(kept).st_mtime_ns, stamp)       # present files are left alone
        self.same_tree(self.one, out)


if __name__ == '__main__':
    unittest.main()
