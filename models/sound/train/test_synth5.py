"""Property tests for synth5: determinism, file format, restarts, kinds, spectra."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth5  # noqa: E402
from synth5 import SR, WIN, EVAL_LEN  # noqa: E402


def read(path):
    with wave.open(path, "rb") as w:
        params = (w.getframerate(), w.getnchannels(), w.getsampwidth())
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return params, x


def tree(root):
    out = {}
    for part in synth5.PARTS:
        d = os.path.join(root, part)
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as fh:
                out[(part, name)] = fh.read()
    return out


def band_share(x, lo, hi):
    X = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / SR)
    return float(X[(f >= lo) & (f <= hi)].sum() / X.sum()), float(f[np.argmax(X)])


class Streams(unittest.TestCase):
    def test_same_key_same_samples_and_keys_differ(self):
        for kind in synth5.KINDS:
            with self.subTest(kind=kind):
                a = synth5.render(7, "train", kind, 3)
                self.assertTrue(np.array_equal(a, synth5.render(7, "train", kind, 3)))
                self.assertFalse(np.array_equal(a, synth5.render(7, "train", kind, 4)))
                self.assertFalse(np.array_equal(a, synth5.render(8, "train", kind, 3)))
                self.assertEqual(a.dtype, np.int16)
                self.assertEqual(len(a), WIN)
                self.assertLess(int(np.max(np.abs(a.astype(np.int32)))), 32767)
                self.assertGreater(int(np.max(np.abs(a.astype(np.int32)))), 300)


class Files(unittest.TestCase):
    KINDS = ["smoke_detector", "buzzer", "phone_ring", "kettle"]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="s5test_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_main(self, out, jobs):
        return synth5.main(["--out", out, "--seed", "3", "--train-per-class", "4",
                            "--eval-per-class", "2", "--jobs", str(jobs), "--kinds"] + self.KINDS)

    def test_layout_format_manifest(self):
        out = os.path.join(self.tmp, "a")
        self.assertEqual(self.run_main(out, 2), 0)
        for part, length, per in (("train", WIN, 4), ("eval", EVAL_LEN, 2)):
            with open(os.path.join(out, part, "manifest.csv")) as fh:
                rows = [r.strip().split(",") for r in fh][1:]
            want = sum(per if k in synth5.POSITIVES else per // 2 for k in self.KINDS)
            self.assertEqual(len(rows), want)
            for name, kind, target, rep in rows:
                self.assertTrue(name.startswith("s5_" + kind + "_"))
                self.assertEqual(int(rep), int(kind in synth5.POSITIVES))
                params, x = read(os.path.join(out, part, name))
                self.assertEqual(params, (SR, 1, 2))
                self.assertEqual(len(x), length)
                self.assertLess(int(np.max(np.abs(x.astype(np.int32)))), 32767)
                self.assertEqual(synth5.render(3, part, kind, int(name[-8:-4])).tobytes(), x.tobytes())

    def test_restart_keeps_files_and_jobs_do_not_matter(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        self.run_main(a, 1)
        self.run_main(b, 3)
        self.assertEqual(tree(a), tree(b))
        # interrupted run: one file missing, one stale temporary, one file kept as it is
        train = os.path.join(b, "train")
        os.remove(os.path.join(train, "s5_buzzer_0001.wav"))
        stale = os.path.join(train, ".s5_buzzer_0002.wav.999.tmp")
        open(stale, "wb").close()
        kept = os.path.join(train, "s5_kettle_0000.wav")
        with open(kept, "wb") as fh:
            fh.write(b"marker")
        self.run_main(b, 2)
        self.assertFalse(os.path.exists(stale))
        with open(kept, "rb") as fh:
            self.assertEqual(fh.read(), b"marker")
        ta, tb = tree(a), tree(b)
        del ta[("train", "s5_kettle_0000.wav")], tb[("train", "s5_kettle_0000.wav")]
        self.assertEqual(ta, tb)

    def test_unsupported_kinds_rejected(self):
        for bad in (["siren"], ["speech"], ["smoke_detector", "nope"]):
            with self.subTest(kinds=bad):
                r = subprocess.run([sys.executable, synth5.__file__, "--out", self.tmp, "--seed", "1",
                                    "--train-per-class", "1", "--eval-per-class", "0", "--kinds"] + bad,
                                   capture_output=True)
                self.assertEqual(r.returncode, 2)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "train")))


class Design(unittest.TestCase):
    # (kind, variant, band where the spectrum must peak, minimum energy share there)
    BANDS = [
        ("smoke_detector", "t3", 2700, 4300, 0.6),
        ("smoke_detector", "t4", 2700, 4300, 0.6),
        ("smoke_detector", "cont", 2700, 4300, 0.6),
        ("smoke_detector", "fast", 2700, 4300, 0.6),
        ("smoke_detector", "sweep", 2650, 4450, 0.6),
        ("smoke_detector", "voice", 2700, 4300, 0.3),
        ("smoke_detector", "low", 490, 550, 0.5),
        ("fire_alarm", "alt", 770, 1000, 0.5),
        ("fire_alarm", "cont", 930, 1010, 0.5),
        ("buzzer", "door", 45, 130, 0.0),
    ]

    def test_dry_event_spectrum_peaks_in_band(self):
        makers = {(k, n): fn for k, vs in synth5.VARIANTS.items() for n, _, fn in vs}
        for kind, variant, lo, hi, share in self.BANDS:
            for seed in range(5):
                with self.subTest(kind=kind, variant=variant, seed=seed):
                    x = makers[(kind, variant)](np.random.default_rng(seed), WIN)
                    frac, peak = band_share(x, lo, hi)
                    self.assertTrue(lo <= peak <= hi, peak)
                    self.assertGreaterEqual(frac, share)

    def test_piezo_alarm_survives_room_and_mix(self):
        # After room, background and microphone the alarm band still dominates
        # the loud frames of most files.
        hits = 0
        for i in range(12):
            x = synth5.render(5, "train", "smoke_detector", i).astype(np.float64)
            k = len(x) // 800
            fr = x[:k * 800].reshape(k, 800)
            loud = fr[np.argsort((fr ** 2).sum(1))[-k // 5:]].ravel()
            hits += band_share(loud, 2500, 4500)[0] > 0.3 or band_share(loud, 450, 600)[0] > 0.3
        self.assertGreaterEqual(hits, 8)

    def test_positives_sound_through_the_window(self):
        for kind in synth5.POS_KINDS:
            for part, n in (("train", WIN), ("eval", EVAL_LEN)):
                cover = []
                for i in range(10):
                    with self.subTest(kind=kind, part=part, index=i):
                        ev = synth5.render(2, part, kind, i, dry=True)
                        self.assertEqual(len(ev), n)
                        # one-second blocks: pauses inside a pattern are part of the alarm,
                        # so a block counts when any of it sounds
                        k = n // SR
                        e = (ev[:k * SR].reshape(k, SR) ** 2).max(1)
                        on = e > 1e-3 * e.max()
                        if part == "train":
                            self.assertTrue(on[:k // 2].any() and on[k // 2:].any())
                        cover.append(on.mean())
                with self.subTest(kind=kind, part=part):
                    self.assertGreaterEqual(float(np.median(cover)), 0.6)


if __name__ == "__main__":
    unittest.main()
