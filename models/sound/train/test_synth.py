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


def run_synth(out, kinds, extra=()):
    """synth.py from the command line, seed 4, two training windows per
    positive kind and one held-out clip per kind, two utterances."""
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, 'synth.py'), '--out', out, '--seed', '4',
                    '--train-per-class', '2', '--eval-per-class', '1', '--speech-utterances', '2',
                    '--jobs', '1', '--kinds', *kinds, *extra], check=True, stdout=subprocess.DEVNULL)


def longest_steady_tone(x):
    """Seconds of the longest run of frames whose strongest tone sits in
    2.5-4.5 kHz at one pitch (within 3 %), within 6 dB of the loudest frame."""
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

    def test_noise_of_any_length_stays_finite_and_bounded(self):
        # A drum hit or a stretch that the window's end cuts down to a sample
        # or two once raised an IndexError (and a lone white sample grew to 1e12).
        for colour in ('white', 'pink', 'brown'):
            for n in (0, 1, 2, 3, 100):
                x = synth.coloured_noise(np.random.default_rng(n), n, colour)
                self.assertEqual(len(x), n, (colour, n))
                self.assertTrue(np.all(np.abs(x) <= 20), (colour, n))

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


class LoudSets:
    """What the low-SNR and the loud-negative sets' checks share."""
    # Speech stands in as a tone with pauses: the backgrounds only need sound.
    corpus = [np.sin(np.arange(8000) / 5.0) * (np.arange(8000) % 4000 < 3000)]

    def check_ratios(self, window, clip, kinds, draws, seed):
        """The ratio of window's and clip's parts, for each kind, in the range
        asked for and drawn across it, not pinned to one end. It is measured
        on the parts that are added, the way mix defines it: the event while
        it sounds against the whole background."""
        cases = [('training window', window, (-3, 6)),
                 ('training window, other range', window, (10, 12)),
                 ('held-out clip', clip, (0, 5))]
        for name, make, (lo, hi) in cases:
            seen = []
            for kind in kinds:
                for i in range(draws):
                    ev, g, bg = make(np.random.default_rng([seed, i, len(kind)]), kind, self.corpus, (lo, hi))
                    self.assertEqual(len(ev), len(bg))
                    snr = 10 * np.log10(np.mean(ev[g > 0.5] ** 2) / np.mean(bg ** 2))
                    self.assertTrue(lo - 0.01 <= snr <= hi + 0.01, (name, kind, i, snr))
                    seen.append(snr)
            self.assertGreater(max(seen) - min(seen), 0.5 * (hi - lo), name)


class LowSnrSetTest(LoudSets, unittest.TestCase):
    """The low-SNR windows and clips (synth.py --set low_snr)."""

    def test_event_stands_at_its_ratio_over_the_background(self):
        self.check_ratios(synth.low_snr_window, synth.low_snr_eval_parts, synth.POSITIVES, 3, 21)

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
        with tempfile.TemporaryDirectory() as tmp:
            for out, extra in (('usual', []), ('low', ['--set', 'low_snr'])):
                run_synth(os.path.join(tmp, out), ['alarm_clock', 'doorbell'], extra)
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


class LoudNegativeSetTest(LoudSets, unittest.TestCase):
    """The loud-negative windows and clips (synth.py --set loud_neg)."""

    def test_negative_stands_at_its_ratio_over_the_background(self):
        # As the low-SNR positives, the negative while it sounds being its
        # sounding_gate.
        self.check_ratios(synth.loud_neg_window, synth.loud_neg_eval_parts, synth.LOUD_NEG_KINDS, 2, 31)

    def test_sparse_negatives_always_sound_in_their_window(self):
        # Over 40 % of a window a notification or a bell phone's cadence is
        # often silent; the window must then be drawn again, not written as
        # the background alone (or, scaled to the silence, as nothing).
        for kind in ('notification', 'old_phone', 'phone_ring'):
            for i in range(12):
                ev, g, bg = synth.loud_neg_window(np.random.default_rng([32, i]), kind, self.corpus)
                self.assertTrue(g.any(), (kind, i))
                self.assertGreater(rms(ev), 0.1 * rms(bg), (kind, i))

    def test_background_windows_are_the_background_alone(self):
        for kind, make, n in (('music', synth.loud_neg_window, synth.WIN),
                              ('tv_babble', synth.loud_neg_window, synth.WIN),
                              ('music', synth.loud_neg_eval_parts, synth.EVAL_LEN)):
            ev, g, bg = make(np.random.default_rng([33, len(kind)]), kind, self.corpus)
            self.assertIsNone(ev)
            self.assertIsNone(g)
            self.assertEqual(len(bg), n)
            self.assertAlmostEqual(rms(bg), 1.0)

    def test_background_windows_are_a_quarter_of_the_set(self):
        for per_kind in (1, 145, 300):
            counts = synth.loud_neg_counts(per_kind)
            self.assertEqual(set(counts), set(synth.LOUD_NEG_KINDS) | set(synth.LOUD_NEG_BACKGROUNDS))
            self.assertTrue(all(counts[k] == per_kind for k in synth.LOUD_NEG_KINDS))
            alone = sum(counts[k] for k in synth.LOUD_NEG_BACKGROUNDS)
            self.assertAlmostEqual(alone / sum(counts.values()), 0.25, delta=0.02 + 1 / per_kind)
        self.assertEqual(sum(synth.loud_neg_counts(0).values()), 0)

    def test_same_seed_same_window(self):
        for kind in list(synth.LOUD_NEG_KINDS) + list(synth.LOUD_NEG_BACKGROUNDS):
            for make, n in ((synth.train_loud_neg, synth.WIN), (synth.eval_loud_neg, synth.EVAL_LEN)):
                first = make(np.random.default_rng([34, len(kind)]), kind, self.corpus)
                second = make(np.random.default_rng([34, len(kind)]), kind, self.corpus)
                other = make(np.random.default_rng([35, len(kind)]), kind, self.corpus)
                self.assertEqual((first.dtype, len(first)), (np.int16, n), (kind, make.__name__))
                np.testing.assert_array_equal(first, second, (kind, make.__name__))
                self.assertFalse(np.array_equal(first, other), (kind, make.__name__))

    def test_no_window_holds_a_steady_tone_in_the_smoke_alarm_band(self):
        # The measure of the tonal negatives' check, on whole windows: through
        # the room and over the loud backgrounds it must still catch a
        # continuous alarm tone placed the same way (first rows), and find
        # none in any window of the set.
        def steady_alarm(rng, n):
            return synth.osc(rng, np.full(n, 3300.0), [1.0]), np.ones(n)
        for i in range(4):
            ev, _, bg = synth.low_snr_window(np.random.default_rng([36, i]), 'smoke_detector',
                                             self.corpus, (3, 6), steady_alarm)
            self.assertGreater(longest_steady_tone(ev + bg), 1.5, i)
        for kind in list(synth.LOUD_NEG_KINDS) + list(synth.LOUD_NEG_BACKGROUNDS):
            for i in range(6):
                ev, _, bg = synth.loud_neg_window(np.random.default_rng([37, i, len(kind)]), kind, self.corpus)
                x = bg if ev is None else ev + bg
                self.assertLess(longest_steady_tone(x), 1.5, (kind, i))

    def test_sounding_gate(self):
        # One second of tone in five, its ring-out 30 dB down, then silence:
        # the gate holds the tone only, so the ratio is the tone's level.
        x = np.zeros(5 * synth.SR)
        t = np.arange(synth.SR) / synth.SR
        x[synth.SR:2 * synth.SR] = np.sin(2 * np.pi * 500 * t)
        x[2 * synth.SR:3 * synth.SR] = 0.03 * np.sin(2 * np.pi * 500 * t)
        g = synth.sounding_gate(x)
        self.assertEqual(len(g), len(x))
        self.assertTrue(np.all(g[synth.SR:2 * synth.SR] == 1))
        self.assertFalse(g[:synth.SR].any() or g[2 * synth.SR:].any())
        self.assertEqual(len(synth.sounding_gate(x[:12345])), 12345)   # not whole frames
        self.assertFalse(synth.sounding_gate(np.zeros(800)).any())

    def test_tonal_negatives_fit_any_stretch_a_window_gives_them(self):
        # Placed over 40-100 % of a window, a maker runs on stretches shorter
        # than the window (an appliance's beep burst then runs off the end).
        for kind in synth.LOUD_NEG_KINDS:
            for i, m in enumerate((int(0.4 * synth.WIN), int(0.5 * synth.WIN), int(0.7 * synth.WIN))):
                for j in range(4):
                    x, g = synth.gated_negative(kind)(np.random.default_rng([38, i, j]), m)
                    self.assertEqual((len(x), len(g)), (m, m), (kind, m))
                    self.assertTrue(np.all(np.isfinite(x)), (kind, m))
        # This seed's burst of beeps runs past a stretch of 40 % of a window.
        x = synth.appliance_beep(np.random.default_rng([38, 0, 10]), int(0.4 * synth.WIN))
        self.assertEqual(len(x), int(0.4 * synth.WIN))

    def test_ramp_of_a_gate_shorter_than_the_ramp(self):
        for n in (0, 1, 47, 48, 80, 1000):
            gate = np.ones(n)
            gate[n // 2:] = 0
            ramped = synth.ramp_gate(gate, 3)
            self.assertEqual(len(ramped), n)
            self.assertTrue(np.all((ramped >= 0) & (ramped <= 1 + 1e-12)), n)
            if n >= 48:
                # Longer gates keep the ramp they always had (and windows their samples).
                np.testing.assert_allclose(ramped, np.convolve(gate, np.ones(48) / 48, mode='same'))

    def test_loud_neg_set_leaves_the_earlier_sets_as_they_were(self):
        # The low-SNR window is the one its seed gave before the loud-negative
        # streams existed (six streams from the root); the loud-negative set
        # writes its kinds only, under names of their own, with a quarter of
        # background windows.
        with tempfile.TemporaryDirectory() as tmp:
            for out, extra in (('low', ['--set', 'low_snr']), ('loud', ['--set', 'loud_neg'])):
                run_synth(os.path.join(tmp, out), ['alarm_clock', 'doorbell', 'tv_babble'], extra)
            speech = [synth.read_wav(os.path.join(tmp, 'low', 'speech_train', f'utt{i:04d}.wav'))
                      for i in range(2)]
            kinds = list(synth.POSITIVES) + list(synth.NEGATIVES)
            streams = np.random.SeedSequence(4).spawn(6)
            for folder, stream, kind, make, name in (
                    ('low', streams[4], 'alarm_clock', synth.train_low_snr, 'low_alarm_clock_0001.wav'),
                    ('loud', np.random.SeedSequence(4).spawn(8)[6], 'doorbell', synth.train_loud_neg,
                     'loud_doorbell_0001.wav')):
                seq = stream.spawn(len(kinds))[kinds.index(kind)].spawn(2)[1]
                expected = make(np.random.default_rng(seq), kind, speech)
                x = synth.read_wav(os.path.join(tmp, folder, 'train', name))
                np.testing.assert_array_equal(np.round(x * 32768).astype(np.int16), expected, folder)
            counts = synth.loud_neg_counts(2)
            for part, count in (('train', counts), ('eval', {'doorbell': 1, 'tv_babble': 1})):
                with open(os.path.join(tmp, 'loud', part, 'manifest.csv')) as f:
                    rows = list(csv.DictReader(f))
                self.assertEqual([r['file'] for r in rows],
                                 [f'loud_{k}_{i:04d}.wav' for k in ('tv_babble', 'doorbell')
                                  for i in range(count[k])], part)
                self.assertEqual({(r['kind'], r['target'], r['reportable']) for r in rows},
                                 {('doorbell', '355', '0'), ('tv_babble', '70', '0')}, part)


if __name__ == '__main__':
    unittest.main()
