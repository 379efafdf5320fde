"""Checks of the packed training sets' merge and loading.

    cd models/sound/train && /usr/bin/python3 -m unittest test_features.py
"""
import os
import tempfile
import unittest

import numpy as np

from features import load_set, merge


def packed(folder, name, x, kinds):
    path = os.path.join(folder, name + '.npz')
    np.savez(path, x=x.astype(np.float16), target=np.zeros(len(x), int),
             reportable=np.zeros(len(x), int), kind=np.array(kinds),
             files=np.array([f'{k}_{i:04d}.wav' for i, k in enumerate(kinds)]))
    return path


class MergeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name
        rng = np.random.default_rng(1)
        self.first = packed(self.folder, 'a', rng.normal(size=(3, 4, 2)), ['music', 'music', 'birds'])
        # Another seed's run: the same file names, other windows.
        self.other = packed(self.folder, 'b', rng.normal(size=(2, 4, 2)), ['music', 'birds'])

    def tearDown(self):
        self.dir.cleanup()

    def test_sets_with_the_same_names_but_other_windows_join_in_order(self):
        out = os.path.join(self.folder, 'merged.npz')
        merge([self.first, self.other], out)
        m = np.load(out)
        a, b = np.load(self.first), np.load(self.other)
        np.testing.assert_array_equal(m['x'], np.concatenate([a['x'], b['x']]))
        self.assertEqual(list(m['kind']), ['music', 'music', 'birds', 'music', 'birds'])
        self.assertEqual(list(m['files'][3:]), ['music_0000.wav', 'birds_0001.wav'])

    def test_the_same_window_twice_is_refused_and_nothing_is_left_behind(self):
        for sources in ([self.first, self.first], [self.other, self.first, self.other]):
            with self.assertRaises(AssertionError):
                merge(sources, os.path.join(self.folder, 'merged.npz'))
            self.assertEqual(sorted(os.listdir(self.folder)), ['a.npz', 'b.npz'])

    def test_a_merge_in_small_chunks_equals_one_in_a_single_chunk(self):
        outs = []
        for chunk in (1, 2, 1024):
            outs.append(os.path.join(self.folder, f'merged{chunk}.npz'))
            merge([self.first, self.other], outs[-1], chunk=chunk)
        with open(outs[0], 'rb') as f:
            first = f.read()
        for out in outs[1:]:
            with open(out, 'rb') as f:
                self.assertEqual(f.read(), first)
        self.assertIsInstance(load_set(outs[0])['x'], np.memmap)


class LoadSetTest(unittest.TestCase):
    def test_every_way_of_storing_a_set_loads_the_same_arrays(self):
        rng = np.random.default_rng(2)
        x = rng.normal(size=(5, 7, 3)).astype(np.float16)
        small = dict(target=np.arange(5), reportable=np.array([1, 0, 1, 0, 0]),
                     kind=np.array(['siren', 'music', 'buzzer', 'rain', 'wind']),
                     files=np.array([f'f{i}.wav' for i in range(5)]))
        cases = [  # (how it is stored, windows mapped from the file)
            ('stored', np.savez, x, True),
            ('compressed', np.savez_compressed, x, False),
            ('stored, column order', np.savez, np.asfortranarray(x), False),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, save, xs, mapped in cases:
                with self.subTest(name):
                    path = os.path.join(folder, name + '.npz')
                    save(path, x=xs, **small)
                    d = load_set(path)
                    self.assertEqual(isinstance(d['x'], np.memmap), mapped)
                    np.testing.assert_array_equal(d['x'], x)
                    self.assertEqual(d['x'].dtype, np.float16)
                    for k, v in small.items():
                        np.testing.assert_array_equal(d[k], v)
                    # a write stays in the process: the file keeps its windows
                    d['x'][0] = 0
                    np.testing.assert_array_equal(load_set(path)['x'], x)


if __name__ == '__main__':
    unittest.main()
