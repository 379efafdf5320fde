#!/usr/bin/env python3
"""Starting weights for a wider network that computes what a narrower one computes.

Every new channel of a convolution is a copy of one of its own channels
(filter and batch norm), and the layer after it shares each old channel's
incoming weights equally among that channel's copies; the head reads the
last convolution's channels twice (their maximum and their mean over time),
so both halves share the same way. The wider network's scores then equal the
narrower one's. Copies would learn in lockstep (Adam gives equal gradients
equal steps), so a small noise on the copied filters sets them apart; the
wider network is checked against the narrower one before that noise.

    widen.py --onnx base.rknn --widths 64 80 112 128 128 --out wide.pt
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import BINS, FRAMES, SoundNet, conv_indices, from_saved, widths_of  # noqa: E402


def widen(saved, widths, noise=0.0, seed=0):
    """A checkpoint ({state, mean, std}) of a SoundNet with these widths that
    computes what the checkpoint `saved` computes (noise=0)."""
    state = saved["state"]
    old = widths_of(state)
    if len(widths) != len(old) or any(n < o for n, o in zip(widths, old)):
        raise ValueError(f"widths {tuple(widths)} do not widen {old}")
    rng = np.random.default_rng(seed)
    # Channel k of a widened layer copies old channel pick[k]; the old channels
    # keep their places.
    picks = [np.concatenate([np.arange(o), rng.integers(0, o, n - o)]) for o, n in zip(old, widths)]
    shares = [1.0 / np.bincount(p, minlength=o)[p] for p, o in zip(picks, old)]
    out = {}
    for layer, i in enumerate(conv_indices(state)):
        co = torch.from_numpy(picks[layer])
        w = state[f"body.{i}.weight"][co]
        if layer > 0:
            w = w[:, torch.from_numpy(picks[layer - 1])] * \
                torch.from_numpy(shares[layer - 1]).to(w.dtype)[None, :, None, None]
        if noise > 0 and widths[layer] > old[layer]:
            gen = torch.Generator().manual_seed(int(rng.integers(1 << 31)))
            w[old[layer]:] += noise * float(w.std()) * torch.randn(w[old[layer]:].shape, generator=gen, dtype=w.dtype)
        out[f"body.{i}.weight"] = w
        for k in ("weight", "bias", "running_mean", "running_var"):
            out[f"body.{i + 1}.{k}"] = state[f"body.{i + 1}.{k}"][co].clone()
        out[f"body.{i + 1}.num_batches_tracked"] = state[f"body.{i + 1}.num_batches_tracked"].clone()
    last, share = torch.from_numpy(picks[-1]), torch.from_numpy(shares[-1]).to(torch.float32)
    n = old[-1]
    head = state["head.weight"]
    out["head.weight"] = torch.cat([head[:, :n][:, last] * share, head[:, n:][:, last] * share], dim=1)
    out["head.bias"] = state["head.bias"].clone()
    missing = set(SoundNet(saved["mean"], saved["std"], tuple(widths)).state_dict()) - set(out)
    assert not missing, missing
    return {"state": out, "mean": saved["mean"], "std": saved["std"]}


def max_difference(a, b, inputs):
    nets = [from_saved(s).eval() for s in (a, b)]
    with torch.no_grad():
        return max(float((nets[0].logits(x) - nets[1].logits(x)).abs().max()) for x in inputs)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--onnx", required=True, help="the narrower network's model file")
    ap.add_argument("--widths", type=int, nargs=5, required=True)
    ap.add_argument("--noise", type=float, default=0.005, help="relative to each layer's weight spread")
    ap.add_argument("--seed", type=int, default=9)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    from train import load_model_file
    model = load_model_file(args.onnx)
    saved = {"state": model.state_dict(), "mean": model.mean, "std": model.std}
    gen = torch.Generator().manual_seed(1)
    inputs = [-80 + 80 * torch.rand(4, FRAMES, BINS, generator=gen) for _ in range(2)]
    exact = widen(saved, args.widths)
    worst = max_difference(saved, exact, inputs)
    print(f"widened without noise: max |logit difference| {worst:.2e}", flush=True)
    if not worst <= 1e-4:
        sys.exit("the widened network does not compute what the narrower one does; not written")
    wide = widen(saved, args.widths, args.noise, args.seed)
    print(f"with noise {args.noise}: max |logit difference| {max_difference(saved, wide, inputs):.2e}", flush=True)
    torch.save(wide, args.out)
    print(f"wrote {args.out}: {sum(v.numel() for v in from_saved(wide).parameters())} parameters", flush=True)


if __name__ == "__main__":
    main()
