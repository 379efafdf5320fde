"""Checks of the training windows' augmentation (train.py).

    cd models/sound/train && /usr/bin/python3 -m unittest test_augment.py
"""
import unittest

import numpy as np
import torch

import train

FRAMES, BANDS = 501, 64


def windows(n=6, seed=0):
    # Distinct values everywhere, so that any moved or lost cell shows.
    g = torch.Generator().manual_seed(seed)
    return torch.rand(n, FRAMES, BANDS, generator=g) * 60 - 90


class AugmentTest(unittest.TestCase):
    def test_whole_chain_keeps_shape_and_stays_finite(self):
        rng = np.random.default_rng(1)
        x = windows(8)
        kinds = np.array(['sine', 'smoke_detector', 'siren', 'music'] * 2)
        out = train.Augment(augment_share=1.0)(x.clone(), rng, train.pitch_limits(kinds, 4),
                                   np.array([0, 1, 1, 0] * 2, bool))
        self.assertEqual(out.shape, x.shape)
        self.assertEqual(out.dtype, torch.float32)
        self.assertTrue(torch.isfinite(out).all())
        self.assertFalse(torch.equal(out, x))

    def test_pitch_shift_moves_bands_and_repeats_the_edge(self):
        x = windows(1)
        for k in (-4, -1, 0, 3):
            with self.subTest(shift=k):
                out = train.pitch_shift(x, np.array([k]))
                if k == 0:
                    self.assertTrue(torch.equal(out, x))
                for band in range(BANDS):
                    src = min(max(band - k, 0), BANDS - 1)
                    self.assertTrue(torch.equal(out[0, :, band], x[0, :, src]), band)

    def test_pitch_limits_keep_band_bound_kinds_in_place(self):
        limits = train.pitch_limits(np.array(['sine', 'smoke_detector', 'siren', 'birds', 'kettle']), 4)
        self.assertEqual(limits.tolist(), [0, 2, 4, 4, 0])
        # A smaller largest shift is never widened by a kind's own limit.
        self.assertEqual(train.pitch_limits(np.array(['smoke_detector', 'siren']), 1).tolist(), [1, 1])

    def test_time_stretch(self):
        x = windows(2)
        frames = torch.arange(FRAMES)
        cases = [
            # factor, offset, input frame shown by each output frame
            (1.0, 0.0, frames.float()),
            (1.0, 0.9, frames.float()),              # nothing to move when it fits exactly
            (2.0, 0.0, frames / 2.0),                # slower: twice as long, first half shown
            (0.5, 0.0, (frames * 2) % FRAMES),       # faster: runs on from the start again
        ]
        for factor, offset, source in cases:
            with self.subTest(factor=factor, offset=offset):
                out = train.time_stretch(x, np.array([factor] * 2), np.array([offset] * 2))
                self.assertEqual(out.shape, x.shape)
                lo = source.floor().long()
                frac = (source - lo)[None, :, None]
                hi = (lo + 1) % FRAMES
                expected = x[:, lo] + frac * (x[:, hi] - x[:, lo])
                if factor == 1.0:
                    self.assertTrue(torch.equal(out, x))
                self.assertTrue(torch.allclose(out, expected, atol=1e-4))

    def test_masks_only_bring_cells_down_to_the_low_level(self):
        rng = np.random.default_rng(4)
        x = windows(16)
        # One loud band in every window: a single-tone alarm.
        x[:, :, 20] += 40
        out = train.spec_masks(x, rng, np.full(16, 2), 40, np.full(16, 2), 6)
        changed = out != x
        self.assertTrue(changed.any())
        low = torch.kthvalue(x[:, ::8].reshape(16, -1), x[:, ::8].reshape(16, -1).shape[1] // 20,
                             dim=1).values
        for i in range(16):
            self.assertTrue(torch.all(out[i][changed[i]] == low[i]))
            self.assertTrue(torch.all(out[i] <= x[i]))
            # The loud band stands above the low level everywhere, so it changes
            # only in time-masked frames, where every cell above the low level does.
            hit = changed[i][:, 20]
            self.assertTrue(torch.all(changed[i][hit] | (x[i][hit] <= low[i])))
            # At most two time masks of at most 40 frames each.
            self.assertLessEqual(int(hit.sum()), 80)
        # No mask asked for, nothing changed.
        self.assertTrue(torch.equal(train.spec_masks(x, rng, np.zeros(16, int), 40,
                                                     np.zeros(16, int), 6), x))

    def test_mixing_keeps_unchosen_windows_and_adds_power(self):
        rng = np.random.default_rng(5)
        x = windows(40)
        reportable = np.array([1, 0] * 20)
        neg_idx = np.flatnonzero(reportable == 0)
        idx = np.arange(40)
        self.assertTrue(torch.equal(train.mix_backgrounds(x, idx, reportable, neg_idx, rng, 0, 0), x))
        out = train.mix_backgrounds(x, idx, reportable, neg_idx, rng, 1.0, 0.5)
        # Adding a background's power can only raise a band's level.
        self.assertTrue(torch.all(out >= x - 1e-4))
        mixed = (out - x).abs().amax((1, 2)) > 1e-3
        self.assertTrue(mixed[reportable == 1].all())
        self.assertTrue(0 < int(mixed[reportable == 0].sum()) < 20)

    def test_mixing_ratios_lean_to_quiet_events(self):
        snr = train.mix_snr(np.random.default_rng(6), 20000)
        self.assertGreaterEqual(snr.min(), -5)
        self.assertLessEqual(snr.max(), 20)
        # 0-5 dB is a fifth of the range but drawn about half the time.
        self.assertGreater(np.mean((snr >= 0) & (snr < 5)), 0.45)


if __name__ == '__main__':
    unittest.main()
