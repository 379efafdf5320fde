"""Checks of the sound synthesis that the training relies on.

    cd models/sound/train && /usr/bin/python3 -m unittest test_synth.py
"""
import csv
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import synth
from synth import rms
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



class LowSnrSetTest(unittest.TestCase):
    """The low-SNR windows and clips (synth.py --set low_snr)."""
    # Speech stands in as a tone with pauses: the backgrounds only need sound.
    corpus = [np.sin(np.arange(8000) / 5.0) * (np.arange(8000) % 4000 < 3000)]

    @staticmethod
    def measured_snr(event, gate, background):
        return 10 * np.log10(np.mean(event[gate > 0.5] ** 2) / np.mean(background ** 2))

    def test_event_stands_at_its_ratio_over_the_background(self):
        # The ratio is measured on the parts that are added, the way mix
        # defines it: the event while it sounds against the whole background.
        cases = [('training window', synth.low_snr_window, (-3, 6)),
                 ('training window, other range', synth.low_snr_window, (10, 12)),
                 ('held-out clip', synth.low_snr_eval_parts, (0, 5))]
        for name, make, (lo, hi) in cases:
            seen = []
            for kind in synth.POSITIVES:
                for i in range(3):
                    ev, g, bg = make(np.random.default_rng([21, i, len(kind)]), kind, self.corpus, (lo, hi))
                    self.assertEqual(len(ev), len(bg))
                    snr = self.measured_snr(ev, g, bg)
                    self.assertTrue(lo - 0.01 <= snr <= hi + 0.01, (name, kind, i, snr))
                    seen.append(snr)
            # Drawn across the range, not pinned to one end.
            self.assertGreater(max(seen) - min(seen), 0.5 * (hi - lo), name)

    def test_pulsed_windows_hold_two_pulses(self):
        # As in the usual set: one pulse alone is a single beep, not an alarm.
        for kind in synth.PULSED:
            for i in range(6):
                _, g, _ = synth.low_snr_window(np.random.default_rng([22, i]), kind, self.corpus)
                # One stretch of sound is accepted only as a continuous alarm,
                # which fills all of the 40 % or more of the window it is given.
                self.assertTrue(synth.gate_segments(g) >= 2 or np.mean(g > 0.5) >= 0.4, (kind, i))

    def test_same_seed_same_window(self):
        for kind in synth.POSITIVES:
            for make in (synth.train_low_snr, synth.eval_low_snr):
                first = make(np.random.default_rng([23, len(kind)]), kind, self.corpus)
                second = make(np.random.default_rng([23, len(kind)]), kind, self.corpus)
                other = make(np.random.default_rng([24, len(kind)]), kind, self.corpus)
                self.assertEqual(first.dtype, np.int16)
                self.assertEqual(len(first), synth.WIN if make is synth.train_low_snr else synth.EVAL_LEN)
                np.testing.assert_array_equal(first, second, (kind, make.__name__))
                self.assertFalse(np.array_equal(first, other), (kind, make.__name__))

    def test_broader_designs_only_for_their_kinds(self):
        for kind in synth.POSITIVES:
            drawn = {synth.broader_maker(np.random.default_rng([25, i]), kind) for i in range(40)}
            expected = {synth.POSITIVE_MAKERS[kind], *synth.BROADER_MAKERS.get(kind, ())}
            self.assertEqual(drawn, expected, kind)

    def test_broader_designs_give_sound_where_their_gate_is_on(self):
        for kind, makers in synth.BROADER_MAKERS.items():
            for make in makers:
                for i in range(8):
                    x, g = make(np.random.default_rng([26, i]), synth.WIN)
                    self.assertEqual((len(x), len(g)), (synth.WIN, synth.WIN), make.__name__)
                    self.assertTrue(np.all(np.isfinite(x)), make.__name__)
                    on = g > 0.5
                    self.assertTrue(on.any(), (make.__name__, i))
                    if not on.all():
                        # Quiet between pulses (a bell rings out a little).
                        self.assertGreater(rms(x[on]), 3 * rms(x[~on]), (make.__name__, i))

    def test_fire_sounders_are_never_a_pure_tone(self):
        # A steady sine is a negative (synth.sine); a continuous sounder tone
        # must carry the harmonics that tell it apart: at least 5 % of the
        # power (a third harmonic 13 dB down) away from the strongest tone.
        for i in range(30):
            x, _ = synth.fire_sounder(np.random.default_rng([27, i]), synth.WIN)
            power = np.abs(np.fft.rfft(x)) ** 2
            f = np.fft.rfftfreq(len(x), 1 / synth.SR)
            top = f[np.argmax(power)]
            near = np.abs(f - top) < 0.1 * top
            self.assertLess(power[near].sum() / power.sum(), 0.95, i)

    def test_low_snr_set_leaves_the_usual_files_as_they_were(self):
        # Both sets from the command line, one kind each: the usual window is
        # the one its seed gave before the low-SNR streams existed (four
        # streams from the root, one per kind of the 39), and the low-SNR set
        # writes positives only, under names of their own.
        here = os.path.dirname(os.path.abspath(__file__))
        with tempfile.TemporaryDirectory() as tmp:
            for out, extra in (('usual', []), ('low', ['--set', 'low_snr'])):
                subprocess.run([sys.executable, os.path.join(here, 'synth.py'), '--out',
                                os.path.join(tmp, out), '--seed', '4', '--train-per-class', '2',
                                '--eval-per-class', '1', '--speech-utterances', '2', '--jobs', '1',
                                '--kinds', 'alarm_clock', 'doorbell'] + extra,
                               check=True, stdout=subprocess.DEVNULL)
            speech = [synth.read_wav(os.path.join(tmp, 'usual', 'speech_train', f'utt{i:04d}.wav'))
                      for i in range(2)]
            kinds = list(synth.POSITIVES) + list(synth.NEGATIVES)
            old_train = np.random.SeedSequence(4).spawn(4)[0]
            seq = old_train.spawn(len(kinds))[kinds.index('alarm_clock')].spawn(2)[1]
            expected = synth.train_positive(np.random.default_rng(seq), 'alarm_clock', speech)
            x = synth.read_wav(os.path.join(tmp, 'usual', 'train', 'alarm_clock_0001.wav'))
            np.testing.assert_array_equal(np.round(x * 32768).astype(np.int16), expected)
            for part, count in (('train', 2), ('eval', 1)):
                with open(os.path.join(tmp, 'low', part, 'manifest.csv')) as f:
                    rows = list(csv.DictReader(f))
                self.assertEqual([r['file'] for r in rows],
                                 [f'low_alarm_clock_{i:04d}.wav' for i in range(count)])
                self.assertEqual({(r['kind'], r['target'], r['reportable']) for r in rows},
                                 {('alarm_clock', '395', '1')})
                low = synth.read_wav(os.path.join(tmp, 'low', part, rows[0]['file']))
                usual = synth.read_wav(os.path.join(tmp, 'usual', part, 'alarm_clock_0000.wav'))
                self.assertFalse(np.array_equal(low, usual), part)


if __name__ == '__main__':
    unittest.main()
