"""Property tests for synth6: determinism, file format, the command line, and
spectral and timing properties of the sound designs."""
import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth6 as s  # noqa: E402

PEAK_LO = 32767 * 10 ** (-26 / 20) * 0.98
PEAK_HI = 32767 * 10 ** (-1.5 / 20) + 2


def psd(x, nperseg=1024):
    return signal.welch(np.asarray(x, float), s.SR, nperseg=nperseg)


def band_share(x, lo, hi):
    f, p = psd(x)
    return p[(f >= lo) & (f <= hi)].sum() / p.sum()


def frame_peaks(x, frame=800, nfft=4096):
    """Dominant frequency and power of each frame."""
    m = len(x) // frame
    fr = np.asarray(x[:m * frame], float).reshape(m, frame) * np.hanning(frame)
    power = np.abs(np.fft.rfft(fr, nfft, axis=1)) ** 2
    freqs = np.fft.rfftfreq(nfft, 1 / s.SR)
    return freqs[np.argmax(power, axis=1)], power.sum(axis=1)


def longest_quiet(x, frame=160, below_db=30):
    """Longest stretch (s) of frames more than below_db under the loudest."""
    m = len(x) // frame
    p = np.mean(np.asarray(x[:m * frame], float).reshape(m, frame) ** 2, axis=1)
    quiet = p < p.max() * 10 ** (-below_db / 10)
    best = run = 0
    for q in quiet:
        run = run + 1 if q else 0
        best = max(best, run)
    return best * frame / s.SR


def tree(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            path = os.path.join(d, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, root)] = fh.read()
    return out


class RenderFormat(unittest.TestCase):
    def test_every_kind_both_parts(self):
        for part, n in (("train", s.WIN), ("eval", s.EVAL_LEN)):
            for kind in s.KINDS:
                with self.subTest(part=part, kind=kind):
                    x = s.render(11, part, kind, 0)
                    self.assertEqual(x.dtype, np.int16)
                    self.assertEqual(x.shape, (n,))
                    peak = np.abs(x.astype(int)).max()
                    self.assertGreater(peak, PEAK_LO)
                    self.assertLess(peak, PEAK_HI)
                    # not clipped flat, not silent
                    self.assertLess(np.mean(np.abs(x.astype(int)) >= peak - 1), 0.002)
                    self.assertGreater(np.std(x.astype(float)), 20)

    def test_refuses_unknown_kind_and_part(self):
        for part, kind in (("train", "doorbel"), ("test", "doorbell")):
            with self.subTest(part=part, kind=kind):
                with self.assertRaises(ValueError):
                    s.render(1, part, kind, 0)

    def test_kind_lists(self):
        self.assertEqual(len(set(s.KINDS)), len(s.KINDS))
        self.assertTrue(set(s.POS_KINDS) <= set(s.POSITIVES))
        self.assertTrue(set(s.NEG_KINDS) <= set(s.NEGATIVES))
        self.assertEqual(s.PREFIX, "s6_")


class Determinism(unittest.TestCase):
    def test_same_key_same_samples(self):
        for kind in ("siren", "tv_babble", "smoke_detector"):
            with self.subTest(kind=kind):
                a = s.render(4, "train", kind, 3)
                b = s.render(4, "train", kind, 3)
                np.testing.assert_array_equal(a, b)

    def test_any_key_change_changes_samples(self):
        base = ("train", "buzzer", 2, 7)
        changed = {
            "index": ("train", "buzzer", 3, 7),
            "seed": ("train", "buzzer", 2, 8),
            "kind": ("train", "alarm_clock", 2, 7),
        }
        x = s.render(base[3], base[0], base[1], base[2])
        for what, (part, kind, index, seed) in changed.items():
            with self.subTest(changed=what):
                y = s.render(seed, part, kind, index)
                self.assertFalse(np.array_equal(x, y))
        y = s.render(7, "eval", "buzzer", 2)
        self.assertFalse(np.array_equal(x, y[:len(x)]))

    def test_no_global_random_state(self):
        np.random.seed(0)
        a = s.render(1, "train", "rain", 0)
        np.random.seed(12345)
        np.random.random(100)
        b = s.render(1, "train", "rain", 0)
        np.testing.assert_array_equal(a, b)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="synth6_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_main(self, out, jobs, kinds=None):
        argv = ["--out", out, "--seed", "3", "--train-per-class", "2",
                "--eval-per-class", "1", "--jobs", str(jobs)]
        if kinds:
            argv += ["--kinds"] + list(kinds)
        self.assertEqual(s.main(argv), 0)

    def test_parallel_equals_serial_and_restart(self):
        kinds = ("smoke_detector", "ambulance", "doorbell", "speech")
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        self.run_main(a, 2, kinds)
        self.run_main(b, 1, kinds)
        ta, tb = tree(a), tree(b)
        self.assertEqual(ta, tb)
        # two per positive kind, one per negative kind in train; one eval
        # per positive kind, none for negatives (half of one)
        names = sorted(k for k in ta if k.endswith(".wav"))
        self.assertEqual(len([k for k in names if k.startswith("train")]), 6)
        self.assertEqual(len([k for k in names if k.startswith("eval")]), 2)
        self.assertTrue(all(os.path.basename(k).startswith("s6_") for k in names))
        for part in ("train", "eval"):
            with open(os.path.join(a, part, "manifest.csv")) as fh:
                rows = fh.read().splitlines()
            self.assertEqual(rows[0], "file,kind,target,reportable")
            listed = sorted(r.split(",")[0] for r in rows[1:])
            self.assertEqual(listed, sorted(os.path.basename(k) for k in names
                                            if k.startswith(part)))
        # restart after deleting one file rewrites exactly that file
        victim = os.path.join(a, "train", "s6_ambulance_0001.wav")
        others = {p: os.stat(os.path.join(a, p)).st_mtime_ns
                  for p in ta if p.endswith(".wav") and os.path.join(a, p) != victim}
        os.remove(victim)
        self.run_main(a, 2, kinds)
        self.assertEqual(tree(a), tb)
        for p, mt in others.items():
            self.assertEqual(os.stat(os.path.join(a, p)).st_mtime_ns, mt, p)

    def test_one_per_class_all_kinds(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        for out, jobs in ((a, 2), (b, 1)):
            argv = ["--out", out, "--seed", "5", "--train-per-class", "1",
                    "--eval-per-class", "1", "--jobs", str(jobs)]
            self.assertEqual(s.main(argv), 0)
        self.assertEqual(tree(a), tree(b))
        wavs = [k for k in tree(a) if k.endswith(".wav")]
        self.assertEqual(len(wavs), 2 * len(s.POS_KINDS))

    def test_unknown_kind_refused(self):
        out = os.path.join(self.tmp, "c")
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
            s.main(["--out", out, "--seed", "1", "--train-per-class", "1",
                    "--eval-per-class", "1", "--kinds", "smoke_detector", "toaster"])
        self.assertNotEqual(cm.exception.code, 0)
        self.assertIn("toaster", err.getvalue())
        self.assertFalse(os.path.exists(os.path.join(out, "train")))


class AlarmDesigns(unittest.TestCase):
    def test_piezo_energy_at_fundamental_and_harmonics(self):
        for pattern in ("t3", "t4", "continuous", "pulse"):
            for i in range(3):
                with self.subTest(pattern=pattern, i=i):
                    rng = np.random.default_rng(i)
                    f0 = 2700 + 800 * i
                    x = s._piezo(rng, s.WIN, f0=f0, pattern=pattern)
                    share = band_share(x, 2600, 4500) + band_share(x, 2 * f0 - 150, 2 * f0 + 150)
                    self.assertGreater(share, 0.95)
                    self.assertGreater(band_share(x, f0 - 100, f0 + 100), 0.7)

    def test_smoke_files_peak_in_alarm_band(self):
        peaks = []
        for i in range(6):
            f, p = psd(s.render(8, "train", "smoke_detector", i), 2048)
            peaks.append(f[np.argmax(p)])
        inside = [2600 <= pk <= 4500 for pk in peaks]
        self.assertGreaterEqual(sum(inside), 5, peaks)

    def test_piezo_rhythms(self):
        # (pattern, longest quiet stretch allowed in s, fewest bursts)
        cases = (("t3", 1.8, 3), ("t4", 5.0, 4), ("continuous", 0.05, 1), ("pulse", 0.4, 8))
        for pattern, quiet, bursts in cases:
            for i in range(6):
                with self.subTest(pattern=pattern, i=i):
                    x = s._piezo(np.random.default_rng(100 + i), s.WIN, pattern=pattern)
                    self.assertLessEqual(longest_quiet(x), quiet)
                    env = np.abs(signal.hilbert(x)) > 0.5
                    onsets = np.sum(env[1:] & ~env[:-1]) + int(env[0])
                    self.assertGreaterEqual(onsets, bursts)

    def test_positives_present_through_train_window(self):
        # the dry event never goes quiet for long within a train window
        limits = {"smoke_detector": 5.0, "fire_alarm": 5.0, "alarm_clock": 1.5,
                  "buzzer": 1.2, "siren": 1.0, "police_siren": 1.0, "ambulance": 1.0,
                  "fire_engine": 1.5, "civil_defense": 1.0}
        for kind, lim in limits.items():
            for i in range(12):
                with self.subTest(kind=kind, i=i):
                    x, _ = s.event(s.stream(2, "train", kind, i), kind, s.WIN)
                    self.assertLessEqual(longest_quiet(x), lim)

    def test_buzzer_styles_keep_buzzing(self):
        for style in s.BUZZER_STYLES:
            for i in range(6):
                with self.subTest(style=style, i=i):
                    x = s._buzzer(np.random.default_rng(i), s.WIN, style=style)
                    lim = 0.02 if style == "continuous" else 1.0
                    self.assertLessEqual(longest_quiet(x), lim)

    def test_buzzer_is_harmonic_rich_and_low(self):
        for i in range(5):
            with self.subTest(i=i):
                x = s._buzzer(np.random.default_rng(i), s.WIN)
                f, p = psd(x, 4096)
                self.assertLess(f[np.argmax(p)], 2000)
                # many harmonics: a good share of energy above 1 kHz
                self.assertGreater(band_share(x, 1000, 8000), 0.02)


class SirenDesigns(unittest.TestCase):
    def test_dominant_frequency_moves_in_siren_band(self):
        # (pattern, smallest swing of the dominant frequency in Hz)
        for pattern, swing in (("wail", 300), ("yelp", 300), ("hilo", 90)):
            for moving in (False, True):
                for i in range(3):
                    with self.subTest(pattern=pattern, moving=moving, i=i):
                        rng = np.random.default_rng(i)
                        x, _ = s._siren_event(rng, s.WIN, "siren", pattern=pattern, moving=moving)
                        fd, pw = frame_peaks(x)
                        loud = pw > pw.max() * 1e-2
                        fd = fd[loud]
                        self.assertGreater(np.mean((fd >= 300) & (fd <= 2000)), 0.95)
                        self.assertGreater(np.percentile(fd, 95) - np.percentile(fd, 5), swing)

    def test_pass_by_doppler_falls_through_pass(self):
        n = s.WIN
        for i in range(4):
            with self.subTest(i=i):
                pos, gain, d, pad = s._pass_by(np.random.default_rng(i), n, n / s.SR)
                ph = 1000.0 * np.arange(n + pad) / s.SR
                f = np.diff(np.interp(pos, np.arange(n + pad), ph)) * s.SR
                t0 = int(np.argmin(d))
                self.assertTrue(np.all(np.diff(f) <= 1e-6))     # pitch only falls
                if t0 > s.SR // 2:
                    self.assertGreater(f[0], 1000.0)
                if t0 < n - s.SR // 2:
                    self.assertLess(f[-1], 1000.0)
                self.assertLessEqual(gain.max() / gain.min(), 6.0 + 1e-9)
                self.assertAlmostEqual(gain.max(), 1.0, places=2)

    def test_vehicle_pattern_mix(self):
        # the draw for each kind uses the patterns listed for it only
        allowed = {"police_siren": {"wail", "yelp", "phaser", "hilo"},
                   "ambulance": {"hilo", "yelp", "wail"},
                   "fire_engine": {"wail", "yelp", "rotor"}}
        seen = {k: set() for k in allowed}
        orig = s._siren_track
        try:
            for kind in allowed:
                def spy(rng, n, pattern, kind=kind):
                    seen[kind].add(pattern)
                    return orig(rng, n, pattern)
                s._siren_track = spy
                for i in range(40):
                    s._siren_event(np.random.default_rng(i), 4000, kind)
        finally:
            s._siren_track = orig
        for kind, pats in allowed.items():
            with self.subTest(kind=kind):
                self.assertLessEqual(seen[kind] - {"airhorn"}, pats)
                self.assertGreaterEqual(len(seen[kind] - {"airhorn"}), 2)


class SpectrumLimits(unittest.TestCase):
    def test_nothing_above_guard(self):
        # dry events of every kind and finished files
        for kind in s.KINDS:
            with self.subTest(kind=kind):
                for i in range(2):
                    x, _ = s.event(s.stream(6, "train", kind, i), kind, s.WIN)
                    self.assertLess(band_share(x, 7800, 8000), 1e-3)
                self.assertLess(band_share(s.render(6, "train", kind, 0), 7800, 8000), 1e-3)

    def test_wavetable_band_limited_for_any_fundamental(self):
        for f0 in (50.0, 137.0, 900.0, 2600.0, 4000.0):
            with self.subTest(f0=f0):
                n = 16384
                ph = f0 * np.arange(n) / s.SR
                x = s._wavetable(ph, f0, 1.0)
                self.assertLess(band_share(x, 7800, 8000), 1e-4)


class RoomAndMix(unittest.TestCase):
    def test_room_ir_decay_and_drr(self):
        for rt60, drr in ((0.3, 6.0), (0.8, 0.0), (1.2, -6.0)):
            with self.subTest(rt60=rt60, drr=drr):
                h = s.room_ir(np.random.default_rng(0), rt60, drr)
                got = 10 * np.log10(h[0] ** 2 / np.sum(h[1:] ** 2))
                self.assertAlmostEqual(got, drr, delta=0.5)
                # energy decay of the low band: about 60 dB per rt60
                e = signal.lfilter([0.1], [1, -0.9], h[1:] ** 2)
                i1, i2 = int(0.1 * rt60 * s.SR), int(0.6 * rt60 * s.SR)
                slope = 10 * np.log10(e[i2] / e[i1]) / ((i2 - i1) / s.SR)
                self.assertLess(slope, -60 / rt60 * 0.6)
                self.assertGreater(slope, -60 / rt60 * 2.0)

    def test_event_span_and_snr(self):
        for part in ("train", "eval"):
            for kind in ("fire_alarm", "civil_defense", "knock"):
                for i in range(3):
                    with self.subTest(part=part, kind=kind, i=i):
                        ev, bg, (start, m), snr = s.layers(s.stream(9, part, kind, i), part, kind)
                        n = s.WIN if part == "train" else s.EVAL_LEN
                        self.assertEqual(len(ev), n)
                        self.assertEqual(len(bg), n)
                        if part == "train":
                            self.assertEqual((start, m), (0, n))
                        else:
                            self.assertGreaterEqual(m, s.MIN_EVENT_S * s.SR)
                            self.assertLessEqual(start + m, n)
                            self.assertFalse(np.any(ev[:start]))
                            self.assertFalse(np.any(ev[start + m:]))
                        if kind in s.POSITIVES:
                            self.assertTrue(0 <= snr <= 20 or 25 <= snr <= 40)
                        got = 20 * np.log10(s.active_rms(ev[start:start + m]) / np.std(bg))
                        self.assertAlmostEqual(got, snr, delta=0.5)

    def test_high_snr_share_of_positives(self):
        snrs = [s.layers(s.stream(1, "train", "buzzer", i), "train", "buzzer")[3]
                for i in range(60)]
        high = np.mean(np.array(snrs) >= 25)
        self.assertLess(high, 0.25)
        self.assertTrue(all(0 <= v <= 40 for v in snrs))

    def test_active_rms_ignores_silence(self):
        x = np.zeros(s.SR * 4)
        x[:s.SR] = np.sin(2 * np.pi * 1000 * np.arange(s.SR) / s.SR)
        self.assertAlmostEqual(s.active_rms(x), np.sqrt(0.5), delta=0.02)

    def test_background_varies_and_is_not_silent(self):
        levels = []
        for i in range(4):
            b = s.background(np.random.default_rng(i), s.WIN)
            self.assertEqual(len(b), s.WIN)
            self.assertTrue(np.all(np.isfinite(b)))
            levels.append(np.std(b))
        self.assertTrue(all(v > 0 for v in levels))


if __name__ == "__main__":
    unittest.main()
