"""The file side shared by the generators that draw every file from its own
random stream: the streams, the plan of files, the writes, the manifests and
the command line.

A generator passes its kinds, its file-name prefix and its render(seed, part,
kind, index) function; the rest is the same for all of them, so that their
folders can be read, resumed and merged alike."""
import argparse
import functools
import glob
import hashlib
import multiprocessing
import os

import numpy as np

from synth import POSITIVES, NEGATIVES, WIN, EVAL_LEN, write_wav

PARTS = ("train", "eval")


def part_len(part):
    """Samples in a file of the part: one analysis window for training, room
    for three consecutive windows for evaluation."""
    return int(WIN) if part == "train" else int(EVAL_LEN)


def stream(seed, part, kind, index):
    """Random generator for one file; stable across runs and platforms."""
    key = "%s/%s/%d" % (part, kind, int(index))
    digest = hashlib.sha256(key.encode("utf-8")).digest()
    words = [int.from_bytes(digest[i:i + 4], "little") for i in range(0, 32, 4)]
    return np.random.Generator(np.random.PCG64(
        np.random.SeedSequence([int(seed)] + words)))


def file_name(prefix, kind, index):
    return "%s%s_%04d.wav" % (prefix, kind, int(index))


def plan(kinds, train_n, eval_n):
    """(part, kind, index) for every file, in manifest order."""
    jobs = []
    for part, count in (("train", train_n), ("eval", eval_n)):
        for kind in kinds:
            c = count if kind in POSITIVES else count // 2
            jobs.extend((part, kind, i) for i in range(int(c)))
    return jobs


def _make(prefix, render, task):
    # Written under a temporary name and renamed, so an interrupted run never
    # leaves a partial file where a finished one is expected.
    out, seed, part, kind, index = task
    name = file_name(prefix, kind, index)
    path = os.path.join(out, part, name)
    if os.path.exists(path):
        return
    tmp = os.path.join(out, part, ".%s.%d.tmp" % (name, os.getpid()))
    write_wav(tmp, render(seed, part, kind, index))
    os.replace(tmp, path)


def write_manifest(out, part, prefix, rows):
    path = os.path.join(out, part, "manifest.csv")
    tmp = os.path.join(out, part, ".manifest.csv.%d.tmp" % os.getpid())
    with open(tmp, "w", newline="") as fh:
        fh.write("file,kind,target,reportable\n")
        for kind, index in rows:
            target = POSITIVES.get(kind, NEGATIVES.get(kind))
            fh.write("%s,%s,%d,%d\n" % (file_name(prefix, kind, index), kind, target,
                                        int(kind in POSITIVES)))
    os.replace(tmp, path)


def _count(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not an integer: %r" % text)
    if v < 0:
        raise argparse.ArgumentTypeError("must be >= 0: %r" % text)
    return v


def _jobs(text):
    v = _count(text)
    if v < 1:
        raise argparse.ArgumentTypeError("must be >= 1: %r" % text)
    return v


def parse_args(argv, description, kinds):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--out", required=True)
    p.add_argument("--seed", type=_count, required=True)
    p.add_argument("--train-per-class", type=_count, required=True)
    p.add_argument("--eval-per-class", type=_count, required=True)
    p.add_argument("--jobs", type=_jobs, default=1)
    p.add_argument("--kinds", nargs="+", choices=kinds, default=None)
    return p.parse_args(argv)


def main(argv, description, kinds, prefix, render):
    """Writes the folder a generator's command line asks for; files already
    there are kept, so a stopped run is simply started again."""
    args = parse_args(argv, description, kinds)
    chosen = kinds if not args.kinds else [k for k in kinds if k in set(args.kinds)]
    for part in PARTS:
        d = os.path.join(args.out, part)
        os.makedirs(d, exist_ok=True)
        for stale in glob.glob(os.path.join(d, ".%s*.tmp" % prefix)) + \
                glob.glob(os.path.join(d, ".manifest.csv.*.tmp")):
            os.remove(stale)
    work = plan(chosen, args.train_per_class, args.eval_per_class)
    tasks = [(args.out, args.seed, part, kind, i) for part, kind, i in work]
    # Longest files first so the pool finishes evenly.
    tasks.sort(key=lambda t: t[2] != "eval")
    make = functools.partial(_make, prefix, render)
    if args.jobs == 1 or len(tasks) < 2:
        for t in tasks:
            make(t)
    else:
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(min(args.jobs, len(tasks))) as pool:
            for _ in pool.imap_unordered(make, tasks, chunksize=4):
                pass
    for part in PARTS:
        write_manifest(args.out, part, prefix, [(k, i) for p, k, i in work if p == part])
    return 0
