#!/usr/bin/python3
"""Tests for synth3: reproducibility, file layout and sample sanity."""
import csv
import os
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth3  # noqa: E402
from synth import WIN, EVAL_LEN, POSITIVES, NEGATIVES  # noqa: E402

SOME = ["siren", "alarm_clock", "speech", "appliance_beep", "silence"]


def tree(root):
    """Relative path -> bytes of every WAV and manifest below root."""
    out = {}
    for part in ("train", "eval"):
        for name in sorted(os.listdir(os.path.join(root, part))):
            with open(os.path.join(root, part, name), "rb") as fh:
                out[part + "/" + name] = fh.read()
    return out


def manifest(root, part):
    with open(os.path.join(root, part, "manifest.csv")) as fh:
        return list(csv.reader(fh))


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.one = os.path.join(cls.tmp.name, "one")
        cls.many = os.path.join(cls.tmp.name, "many")
        args = ["--seed", "7", "--train-per-class", "3", "--eval-per-class", "1",
                "--kinds"] + SOME
        synth3.main(["--out", cls.one, "--jobs", "1"] + args)
        synth3.main(["--out", cls.many, "--jobs", "3"] + args)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_same_bytes_whatever_the_job_count(self):
        self.assertEqual(tree(self.one), tree(self.many))

    def test_manifest_rows_match_files_and_counts(self):
        for part, want in (("train", {k: 3 if k in POSITIVES else 1 for k in SOME}),
                           ("eval", {k: 1 for k in SOME})):
            rows = manifest(self.one, part)
            self.assertEqual(rows[0], ["file", "kind", "target", "reportable"])
            expect = [["s3_%s_%04d.wav" % (k, i), k,
                       str(POSITIVES.get(k, NEGATIVES.get(k))),
                       "1" if k in POSITIVES else "0"]
                      for k in synth3.KINDS if k in want for i in range(want[k])]
            self.assertEqual(rows[1:], expect)
            names = {r[0] for r in rows[1:]}
            on_disk = {f for f in os.listdir(os.path.join(self.one, part))
                       if f.endswith(".wav")}
            self.assertEqual(names, on_disk)

    def test_lengths_and_format(self):
        for part, n in (("train", WIN), ("eval", EVAL_LEN)):
            for row in manifest(self.one, part)[1:]:
                with wave.open(os.path.join(self.one, part, row[0])) as w:
                    self.assertEqual((w.getnframes(), w.getnchannels(),
                                      w.getsampwidth(), w.getframerate()),
                                     (n, 1, 2, 16000), row[0])

    def test_rerun_keeps_finished_files(self):
        with tempfile.TemporaryDirectory() as d:
            args = ["--out", d, "--seed", "7", "--eval-per-class", "0",
                    "--kinds", "siren", "--jobs", "2"]
            synth3.main(args + ["--train-per-class", "2"])
            path = os.path.join(d, "train", "s3_siren_0000.wav")
            with open(path, "rb") as fh:
                before = fh.read()
            os.utime(path, (1, 1))
            synth3.main(args + ["--train-per-class", "4"])
            self.assertEqual(os.stat(path).st_mtime, 1)
            with open(path, "rb") as fh:
                self.assertEqual(fh.read(), before)
            self.assertEqual([r[0] for r in manifest(d, "train")[1:]],
                             ["s3_siren_%04d.wav" % i for i in range(4)])
            self.assertEqual(manifest(d, "eval")[1:], [])


class Samples(unittest.TestCase):
    def test_every_kind_is_finite_unclipped_and_audible(self):
        for kind in synth3.KINDS:
            for part, n in (("train", WIN), ("eval", EVAL_LEN)):
                x = synth3.render(3, part, kind, 0)
                with self.subTest(kind=kind, part=part):
                    self.assertEqual(len(x), n)
                    self.assertTrue(np.isfinite(x).all())
                    self.assertLess(np.abs(x).max(), 32767)
                    if kind != "silence":
                        self.assertGreater(np.std(x), 10)

    def test_streams_differ_by_seed_index_and_part(self):
        base = synth3.render(1, "train", "siren", 0)
        for seed, part, index in ((2, "train", 0), (1, "train", 1)):
            self.assertFalse(np.array_equal(
                base, synth3.render(seed, part, "siren", index)))
        self.assertFalse(np.array_equal(
            base[:1000], synth3.render(1, "eval", "siren", 0)[:1000]))

    def test_smoke_alarm_energy_sits_in_the_piezo_band(self):
        hits = 0
        for i in range(8):
            x = synth3.smoke_detector(WIN, synth3.stream(0, "train", "t", i))
            spectrum = np.abs(np.fft.rfft(x))
            hits += 2600 <= np.argmax(spectrum) * 16000 / len(x) <= 4400
        self.assertGreaterEqual(hits, 7)

    def test_unknown_kind_is_refused(self):
        with tempfile.TemporaryDirectory() as d, \
                open(os.devnull, "w") as null:
            err, sys.stderr = sys.stderr, null
            try:
                with self.assertRaises(SystemExit):
                    synth3.main(["--out", d, "--kinds", "cat"])
            finally:
                sys.stderr = err


if __name__ == "__main__":
    unittest.main()
