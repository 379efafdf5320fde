"""Runs the engine's feature tool over the synthesised WAV files and packs the
results: train.npz holds one 501-frame window per training file, eval.npz the
frames of every evaluation clip."""
import argparse
import csv
import hashlib
import os
import struct
import subprocess
import tempfile
import zipfile

import numpy as np

FRAMES = 501


def dump(tool, wavs, folder):
    """Feature arrays for the WAV files, through one run of the tool."""
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        outs = [os.path.join(tmp, f'{i}.npy') for i in range(len(wavs))]
        lines = ''.join(f'{w} {o}\n' for w, o in zip(wavs, outs))
        subprocess.run([tool, '--batch'], input=lines.encode(), check=True)
        return [np.load(o) for o in outs]


def pack(tool, data, part):
    folder = os.path.join(data, part)
    with open(os.path.join(folder, 'manifest.csv')) as f:
        rows = list(csv.DictReader(f))
    feats = dump(tool, [os.path.join(folder, r['file']) for r in rows], data)
    frames = {len(x) for x in feats}
    assert len(frames) == 1, f'{part}: clips of different lengths {frames}'
    if part == 'train':
        assert frames == {FRAMES}, frames
    np.savez(os.path.join(data, part + '.npz'),
             x=np.stack(feats).astype(np.float16 if part == 'train' else np.float32),
             target=np.array([int(r['target']) for r in rows]),
             reportable=np.array([int(r['reportable']) for r in rows]),
             kind=np.array([r['kind'] for r in rows]),
             files=np.array([r['file'] for r in rows]))
    print(part, len(rows), 'files,', frames.pop(), 'frames each', flush=True)


def load_set(path):
    """A packed set as a dict of its arrays. The windows ('x') are mapped from
    the file, not read, when they are stored uncompressed (as np.savez stores
    them): a set larger than the free memory is then paged instead of taking
    the memory for itself, and trainings on one set share its pages."""
    with np.load(path) as d:
        out = {k: d[k] for k in d.files if k != 'x'}
        with zipfile.ZipFile(path) as z:
            info = z.getinfo('x.npy')
        if info.compress_type == zipfile.ZIP_STORED and not info.flag_bits & 1:
            with open(path, 'rb') as f:
                f.seek(info.header_offset)
                head = f.read(30)
                assert head[:4] == b'PK\x03\x04', f'{path}: no local header for x.npy'
                name_len, extra_len = struct.unpack('<HH', head[26:30])
                f.seek(info.header_offset + 30 + name_len + extra_len)
                read = {(1, 0): np.lib.format.read_array_header_1_0,
                        (2, 0): np.lib.format.read_array_header_2_0}.get(np.lib.format.read_magic(f))
                shape, fortran, dtype = read(f) if read else ((), True, None)
                offset = f.tell()
            data_end = info.header_offset + 30 + name_len + extra_len + info.file_size
            if not fortran and not dtype.hasobject and \
                    offset + int(np.prod(shape)) * dtype.itemsize <= data_end:
                # copy-on-write: a write would stay in this process, the file is never changed
                out['x'] = np.memmap(path, dtype=dtype, mode='c', offset=offset, shape=shape)
                return out
        out['x'] = d['x']
    return out


def merge(sources, out):
    """One training set from several packed ones (say, the windows of an
    earlier run and those of kinds synthesised since with --kinds), in the
    order given."""
    parts = [np.load(s) for s in sources]
    for name in ('x', 'target', 'reportable', 'kind', 'files'):
        shapes = {p[name].shape[1:] for p in parts}
        assert len(shapes) == 1, f'{name}: different shapes {shapes}'
    files = np.concatenate([p['files'] for p in parts])
    kinds = np.concatenate([p['kind'] for p in parts])
    # The same window twice would be trained twice as often. Runs with other
    # seeds reuse the file names for other windows, so a window is known by
    # its name and its features together.
    windows = [(k, f, hashlib.sha1(x.tobytes()).digest())
               for p in parts for k, f, x in zip(p['kind'], p['files'], p['x'])]
    assert len(set(windows)) == len(windows), 'a window is in more than one source'
    np.savez(out, x=np.concatenate([p['x'] for p in parts]),
             target=np.concatenate([p['target'] for p in parts]),
             reportable=np.concatenate([p['reportable'] for p in parts]),
             kind=kinds, files=files)
    print(out, len(files), 'windows from', len(sources), 'sets', flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--tool', help='path of the fbank_dump program')
    ap.add_argument('--data', required=True, help='folder written by synth.py')
    ap.add_argument('--parts', nargs='+', default=['train', 'eval'])
    ap.add_argument('--merge', nargs='+', metavar='TRAIN_NPZ',
                    help='instead of extracting: write DATA/train.npz as these packed '
                         'training sets one after the other')
    args = ap.parse_args()
    if args.merge:
        merge(args.merge, os.path.join(args.data, 'train.npz'))
        return
    if not args.tool:
        ap.error('--tool is needed to extract features')
    for part in args.parts:
        pack(args.tool, args.data, part)


if __name__ == '__main__':
    main()
