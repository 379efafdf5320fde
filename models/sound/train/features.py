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


def _npy_header(f):
    """(shape, fortran order, dtype) of the .npy stream F, left at its data;
    None for a format version this code does not know."""
    read = {(1, 0): np.lib.format.read_array_header_1_0,
            (2, 0): np.lib.format.read_array_header_2_0}.get(np.lib.format.read_magic(f))
    return read(f) if read else None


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
                shape, fortran, dtype = _npy_header(f) or ((), True, None)
                offset = f.tell()
            data_end = info.header_offset + 30 + name_len + extra_len + info.file_size
            if not fortran and not dtype.hasobject and \
                    offset + int(np.prod(shape)) * dtype.itemsize <= data_end:
                # copy-on-write: a write would stay in this process, the file is never changed
                out['x'] = np.memmap(path, dtype=dtype, mode='c', offset=offset, shape=shape)
                return out
        out['x'] = d['x']
    return out


def _windows_header(z):
    """The open 'x.npy' entry of a packed set, positioned at its first window,
    with the array's shape and type."""
    f = z.open('x.npy')
    header = _npy_header(f)
    assert header, 'windows in an unknown .npy format version'
    shape, fortran, dtype = header
    assert not fortran and not dtype.hasobject, 'windows stored in column order or as objects'
    return f, shape, dtype


def merge(sources, out, chunk=1024):
    """One training set from several packed ones (say, the windows of an
    earlier run and those of kinds synthesised since with --kinds), in the
    order given. The windows are copied a chunk at a time, never all held in
    memory: a merged set can be larger than the free memory."""
    small = {name: [] for name in ('target', 'reportable', 'kind', 'files')}
    shapes, dtypes = [], []
    for src in sources:
        with np.load(src) as d:
            for name, parts in small.items():
                parts.append(d[name])
        with zipfile.ZipFile(src) as z:
            f, shape, dtype = _windows_header(z)
            f.close()
        shapes.append(shape)
        dtypes.append(dtype)
    assert len({sh[1:] for sh in shapes}) == 1, f'x: different shapes {set(sh[1:] for sh in shapes)}'
    assert len(set(dtypes)) == 1, f'x: different types {set(dtypes)}'
    for name, parts in small.items():
        shape_set = {a.shape[1:] for a in parts}
        assert len(shape_set) == 1, f'{name}: different shapes {shape_set}'
        assert all(len(a) == sh[0] for a, sh in zip(parts, shapes)), f'{name}: not one a window'
    merged = {name: np.concatenate(parts) for name, parts in small.items()}
    total = sum(sh[0] for sh in shapes)
    row = int(np.prod(shapes[0][1:])) * dtypes[0].itemsize
    # Written under another name and renamed when complete, so that a refused
    # merge leaves nothing behind.
    tmp = out + '.part'
    seen = set()
    try:
        with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_STORED, allowZip64=True) as zo:
            with zo.open('x.npy', 'w', force_zip64=True) as w:
                np.lib.format.write_array_header_1_0(w, {
                    'descr': np.lib.format.dtype_to_descr(dtypes[0]), 'fortran_order': False,
                    'shape': (total,) + tuple(shapes[0][1:])})
                at = 0
                for src, shape in zip(sources, shapes):
                    with zipfile.ZipFile(src) as z:
                        f, _, _ = _windows_header(z)
                        with f:
                            for first in range(0, shape[0], chunk):
                                n = min(chunk, shape[0] - first)
                                buf = f.read(n * row)
                                assert len(buf) == n * row, f'{src}: windows cut short'
                                for i in range(n):
                                    # The same window twice would be trained twice as
                                    # often. Runs with other seeds reuse the file names
                                    # for other windows, so a window is known by its
                                    # name and its features together.
                                    key = (merged['kind'][at + i], merged['files'][at + i],
                                           hashlib.sha1(buf[i * row:(i + 1) * row]).digest())
                                    assert key not in seen, 'a window is in more than one source'
                                    seen.add(key)
                                w.write(buf)
                                at += n
            for name, a in merged.items():
                with zo.open(name + '.npy', 'w', force_zip64=True) as w:
                    np.lib.format.write_array(w, a, allow_pickle=False)
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    print(out, total, 'windows from', len(sources), 'sets', flush=True)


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
