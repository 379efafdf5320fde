"""Checks of the sound synthesis that the training relies on.

    cd models/sound/train && /usr/bin/python3 -m unittest test_synth.py
"""
import tempfile
import unittest

import numpy as np

import synth
from train import EXTRA_TARGETS, REPORTABLE


class SynthTest(unittest.TestCase):
    def test_every_kind_gives_a_full_window_of_samples(self):
        for kind in list(synth.POSITIVES) + [k for k in synth.NEGATIVES if k not in ('speech', 'tv_babble')]:
            rng = np.random.default_rng([3, len(kind)])
            x = (synth.train_positive(rng, kind, [np.zeros(1600)]) if kind in synth.POSITIVES
                 else synth.train_negative(rng, kind, [np.zeros(1600)]))
            self.assertEqual(x.dtype, np.int16, kind)
            self.assertEqual(len(x), synth.WIN, kind)
            if kind != 'silence':
                self.assertGreater(np.abs(x).max(), 0, kind)

    def test_negatives_are_trained_away_from_every_reportable_class(self):
        for kind, target in synth.NEGATIVES.items():
            self.assertNotIn(target, REPORTABLE, kind)
            # Three non-reportable targets fill the engine's top three.
            self.assertEqual(len(EXTRA_TARGETS[kind]), 2, kind)
            self.assertFalse(set(EXTRA_TARGETS[kind]) & set(REPORTABLE), kind)

    def test_smoke_alarm_pitch_and_rhythms(self):
        # The tone sits in its band, and the rhythms include the short T4 pulses.
        short_pulses = False
        for i in range(20):
            rng = np.random.default_rng([5, i])
            x, gate = synth.smoke_detector(rng, synth.WIN)
            spectrum = np.abs(np.fft.rfft(x))
            f = np.fft.rfftfreq(len(x), 1 / synth.SR)
            # 2.7-4.3 kHz, widened by the deepest warble (8 %)
            self.assertTrue(2480 <= f[np.argmax(spectrum)] <= 4650, f[np.argmax(spectrum)])
            on = gate > 0.5
            starts = np.flatnonzero(on[1:] & ~on[:-1])
            ends = np.flatnonzero(~on[1:] & on[:-1])
            if len(starts) and len(ends):
                first = ends[ends > starts[0]]
                if len(first) and (first[0] - starts[0]) / synth.SR < 0.15:
                    short_pulses = True
        self.assertTrue(short_pulses)

    def test_steady_tones_avoid_the_smoke_alarm_band(self):
        for i in range(40):
            x = synth.sine(np.random.default_rng([6, i]), synth.WIN)
            spectrum = np.abs(np.fft.rfft(x))
            f = np.fft.rfftfreq(len(x), 1 / synth.SR)
            band = (f > 2550) & (f < 4450)
            self.assertLess(spectrum[band].max(), 0.05 * spectrum.max())

    def test_continuous_alarm_is_accepted_as_one_steady_event(self):
        # A continuous tone is a single "pulse"; place_event must mark it steady,
        # or train_positive would redraw it for ever and never train on it.
        steady_seen = False
        for i in range(60):
            _, g, steady = synth.place_event(np.random.default_rng([8, i]), 'smoke_detector',
                                             synth.WIN, 0, synth.WIN)
            self.assertEqual(steady, bool(np.all(g > 0.5)))
            steady_seen |= steady
        self.assertTrue(steady_seen)

    def test_pulse_envelopes_restart_with_every_pulse(self):
        gate = np.zeros(synth.SR)
        gate[1000:3000] = gate[9000:12000] = 1
        t = synth.since_onset(gate)
        self.assertEqual((t[1000], t[9000]), (0, 0))
        self.assertAlmostEqual(t[2999], 1999 / synth.SR)
        self.assertAlmostEqual(t[9500], 500 / synth.SR)
        for i in range(30):
            shape = synth.pulse_shape(np.random.default_rng([9, i]), gate)
            self.assertTrue(np.all((shape > 0.2) & (shape <= 1.0)))
            # Decays and swells start over: the level at each onset is the same.
            self.assertAlmostEqual(shape[1000], shape[9000])
        # A continuous tone keeps its level.
        self.assertTrue(np.all(synth.pulse_shape(np.random.default_rng(1), np.ones(800)) == 1))

    def test_speech_corpus_is_the_same_every_run(self):
        # The whole synthesis is meant to be a function of the seed.
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first = synth.make_speech_corpus(np.random.default_rng(2), 2, a)
            second = synth.make_speech_corpus(np.random.default_rng(2), 2, b)
        for x, y in zip(first, second):
            np.testing.assert_array_equal(x, y)


if __name__ == '__main__':
    unittest.main()
