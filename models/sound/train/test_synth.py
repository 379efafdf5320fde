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

    def test_tonal_negatives_hold_no_steady_tone_in_the_smoke_alarm_band(self):
        # A tone held in 2.5-4.5 kHz is a continuous smoke alarm; a negative
        # that holds one would train the network to miss it. The measure must
        # catch such a tone (first row) and find none in the tonal negatives.
        def longest_steady_tone(x):
            frame, hop = 1024, 512
            frames = np.lib.stride_tricks.sliding_window_view(x, frame)[::hop] * np.hanning(frame)
            mag = np.abs(np.fft.rfft(frames, axis=1))
            f = np.fft.rfftfreq(frame, 1 / synth.SR)
            peak = f[np.argmax(mag, axis=1)]
            level = 20 * np.log10(mag.max(axis=1) + 1e-12)
            tone = (peak > 2500) & (peak < 4500) & (level > level.max() - 6)
            run = best = 0
            for i in range(len(tone)):
                run = run + 1 if tone[i] and (run == 0 or abs(peak[i] - peak[i - 1]) < 0.03 * peak[i]) else int(tone[i])
                best = max(best, run)
            return best * hop / synth.SR

        held = synth.osc(np.random.default_rng(0), np.full(synth.WIN, 3300.0), [1.0])
        self.assertGreater(longest_steady_tone(held), 4.5)
        for kind in ('notification', 'electronic_ringtone', 'old_phone', 'kettle', 'whistling',
                     'kitchen_tones', 'toy_game', 'phone_tones'):
            for i in range(25):
                x = synth.NEGATIVE_MAKERS[kind](np.random.default_rng([11, i]), synth.WIN)
                self.assertLess(longest_steady_tone(x), 1.5, (kind, i))

    def test_every_kind_is_a_function_of_its_seed(self):
        # Files are written one per seed and kept across runs, so the same
        # seed must give the same window in every kind.
        corpus = [np.sin(np.arange(1600) / 7.0)]
        for kind in list(synth.POSITIVES) + list(synth.NEGATIVES):
            make = synth.train_positive if kind in synth.POSITIVES else synth.train_negative
            first = make(np.random.default_rng([12, len(kind)]), kind, corpus)
            second = make(np.random.default_rng([12, len(kind)]), kind, corpus)
            np.testing.assert_array_equal(first, second, kind)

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
