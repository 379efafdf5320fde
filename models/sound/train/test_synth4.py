"""Tests for synth4: files, manifests, determinism, resume and signal sanity."""
import csv
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import synth4  # noqa: E402
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES  # noqa: E402

SCRIPT = os.path.join(HERE, "synth4.py")
# Given out of order on purpose: output order must not follow the command line.
SUBSET = ["doorbell", "buzzer", "speech", "smoke_detector"]
ORDERED = ["smoke_detector", "buzzer", "speech", "doorbell"]


def run(*args):
    return subprocess.run([sys.executable, SCRIPT] + [str(a) for a in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_wav(path):
    import wave
    with wave.open(path, "rb") as w:
        assert w.getframerate() == SR and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def read_manifest(path):
    with open(path, newline="") as fh:
        return list(csv.reader(fh))


def envelope(x, frame_ms=10):
    f = int(SR * frame_ms / 1000)
    k = len(x) // f
    e = np.sqrt(np.mean(np.square(x[:k * f].astype(np.float64)).reshape(k, f), axis=1))
    return e / (e.max() + 1e-12)


def pulses(x, on=0.5, off=0.15):
    """Onsets counted with hysteresis on the normalised frame envelope."""
    count, high = 0, False
    for v in envelope(x):
        if not high and v > on:
            count, high = count + 1, True
        elif high and v < off:
            high = False
    return count


def sounding_span(x, floor=0.05):
    """Fraction of the file between the first and last sounding frame."""
    e = envelope(x)
    idx = np.nonzero(e > floor)[0]
    return 0.0 if len(idx) == 0 else (idx[-1] - idx[0] + 1) / len(e)


def steady(x, floor=0.15):
    """True when the sound never drops out inside its span."""
    e = envelope(x)
    idx = np.nonzero(e > floor)[0]
    return len(idx) > 0 and np.mean(e[idx[0]:idx[-1] + 1] > floor) > 0.9


class CommandLine(unittest.TestCase):
    """One generated tree, compared against reruns with other settings."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="s4test_")
        cls.ref = os.path.join(cls.tmp, "ref")
        r = run("--out", cls.ref, "--seed", 7, "--train-per-class", 3,
                "--eval-per-class", 2, "--jobs", 3, "--kinds", *SUBSET)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def expected_rows(self, per_class):
        rows = []
        for kind in ORDERED:
            c = per_class if kind in POSITIVES else per_class // 2
            target = POSITIVES.get(kind, NEGATIVES.get(kind))
            rows += [["s4_%s_%04d.wav" % (kind, i), kind, str(target),
                      "1" if kind in POSITIVES else "0"] for i in range(c)]
        return rows

    def test_files_and_manifests(self):
        for part, per_class, length in (("train", 3, WIN), ("eval", 2, EVAL_LEN)):
            with self.subTest(part=part):
                d = os.path.join(self.ref, part)
                rows = read_manifest(os.path.join(d, "manifest.csv"))
                self.assertEqual(rows[0], ["file", "kind", "target", "reportable"])
                self.assertEqual(rows[1:], self.expected_rows(per_class))
                on_disk = sorted(f for f in os.listdir(d) if f != "manifest.csv")
                self.assertEqual(on_disk, sorted(r[0] for r in rows[1:]))
                for r in rows[1:]:
                    self.assertEqual(len(read_wav(os.path.join(d, r[0]))), length, r[0])

    def assertSameTree(self, other):
        for part in synth4.PARTS:
            a, b = os.path.join(self.ref, part), os.path.join(other, part)
            self.assertEqual(sorted(os.listdir(a)), sorted(os.listdir(b)))
            match, mismatch, errors = filecmp.cmpfiles(a, b, os.listdir(a), shallow=False)
            self.assertEqual((mismatch, errors), ([], []), part)

    def assertRerunMatches(self, other, jobs):
        r = run("--out", other, "--seed", 7, "--train-per-class", 3,
                "--eval-per-class", 2, "--jobs", jobs, "--kinds", *SUBSET)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSameTree(other)

    def test_serial_run_is_byte_identical(self):
        self.assertRerunMatches(os.path.join(self.tmp, "serial"), 1)

    def test_interrupted_run_resumes(self):
        other = os.path.join(self.tmp, "resume")
        shutil.copytree(self.ref, other)
        os.remove(os.path.join(other, "train", "s4_buzzer_0001.wav"))
        os.remove(os.path.join(other, "eval", "s4_smoke_detector_0000.wav"))
        os.remove(os.path.join(other, "eval", "manifest.csv"))
        # A half-written file left behind by a killed worker.
        with open(os.path.join(other, "train", ".s4_buzzer_0001.wav.12345.tmp"), "wb") as fh:
            fh.write(b"RIFF\0\0")
        self.assertRerunMatches(other, 2)

    def test_other_seed_differs(self):
        other = os.path.join(self.tmp, "seed8")
        r = run("--out", other, "--seed", 8, "--train-per-class", 1,
                "--eval-per-class", 0, "--jobs", 1, "--kinds", "smoke_detector")
        self.assertEqual(r.returncode, 0, r.stderr)
        name = "s4_smoke_detector_0000.wav"
        self.assertFalse(filecmp.cmp(os.path.join(self.ref, "train", name),
                                     os.path.join(other, "train", name), shallow=False))


class Arguments(unittest.TestCase):

    def test_bad_values_are_refused(self):
        base = ["--train-per-class", 1, "--eval-per-class", 0, "--jobs", 1]
        cases = {
            "negative seed": ["--seed", -1] + base,
            "non-integer seed": ["--seed", "x"] + base,
            "negative count": ["--seed", 0, "--train-per-class", -2,
                               "--eval-per-class", 0, "--jobs", 1],
            "zero jobs": ["--seed", 0, "--train-per-class", 1, "--eval-per-class", 0, "--jobs", 0],
            "unknown kind": ["--seed", 0] + base + ["--kinds", "gunshot"],
        }
        with tempfile.TemporaryDirectory() as tmp:
            for name, args in cases.items():
                with self.subTest(name):
                    out = os.path.join(tmp, name.replace(" ", "_"))
                    r = run("--out", out, *args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_empty_parts_still_get_a_manifest(self):
        # One per class: negatives get 1 // 2 = 0 files; no held-out clips at all.
        with tempfile.TemporaryDirectory() as tmp:
            r = run("--out", tmp, "--seed", 0, "--train-per-class", 1, "--eval-per-class", 0,
                    "--jobs", 1, "--kinds", "speech", "siren")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read_manifest(os.path.join(tmp, "eval", "manifest.csv")),
                             [["file", "kind", "target", "reportable"]])
            self.assertEqual(os.listdir(os.path.join(tmp, "eval")), ["manifest.csv"])
            rows = read_manifest(os.path.join(tmp, "train", "manifest.csv"))[1:]
            self.assertEqual([r[0] for r in rows], ["s4_siren_0000.wav"])


class Signals(unittest.TestCase):

    def test_every_kind_is_sane(self):
        for kind in synth4.KINDS:
            for index in range(3):
                with self.subTest(kind=kind, index=index):
                    x = synth4.render(3, "train", kind, index)
                    self.assertEqual(x.dtype, np.int16)
                    self.assertEqual(len(x), WIN)
                    y = x.astype(np.float64) / 32768.0
                    self.assertTrue(np.all(np.isfinite(y)))
                    self.assertLess(np.max(np.abs(y)), 0.95, "too close to clipping")
                    level = 20 * np.log10(np.sqrt(np.mean(y ** 2)) + 1e-12)
                    if kind == "silence":
                        self.assertLess(level, -55)
                    else:
                        self.assertGreater(level, -62)
                        self.assertLess(level, -10)

    def test_same_key_same_file(self):
        a = synth4.render(5, "train", "siren", 4)
        self.assertTrue(np.array_equal(a, synth4.render(5, "train", "siren", 4)))
        for other in ((5, "train", "siren", 5), (6, "train", "siren", 4),
                      (5, "train", "ambulance", 4)):
            with self.subTest(other=other):
                self.assertFalse(np.array_equal(a, synth4.render(*other)))

    def test_positive_training_windows_hold_the_event(self):
        for kind in POSITIVES:
            for index in range(8):
                with self.subTest(kind=kind, index=index):
                    _, dry = synth4.scene(11, "train", kind, index)
                    self.assertGreaterEqual(sounding_span(dry), 0.45)
                    if kind in synth4.PULSED:
                        self.assertTrue(pulses(dry) >= 2 or steady(dry),
                                        "%d pulses, not steady" % pulses(dry))

    def test_held_out_event_placement(self):
        for kind in POSITIVES:
            for index in range(3):
                with self.subTest(kind=kind, index=index):
                    rng = synth4.stream(2, "eval", kind, index)
                    dry, (start, length) = synth4.positive_event(rng, kind, "eval", EVAL_LEN)
                    self.assertEqual(len(dry), EVAL_LEN)
                    self.assertTrue(6 * SR <= length <= 10 * SR, length / SR)
                    self.assertTrue(0 < start and start + length < EVAL_LEN)
                    self.assertFalse(np.any(dry[:start]) or np.any(dry[start + length:]))
                    if kind in synth4.PULSED:
                        self.assertTrue(pulses(dry) >= 2 or steady(dry))

if __name__ == "__main__":
    unittest.main()
