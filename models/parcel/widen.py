#!/usr/bin/env python3
"""Starting weights for a wider network that computes what a narrower one computes.

Every new channel of a layer is a copy of one of the layer's own channels
(its filter, bias and batch norm), and the layer after it shares each old
channel's incoming weights equally among that channel's copies, so the wider
network's outputs equal the narrower one's. The pyramid's laterals and
fusions are added together, so they all take one channel mapping. Copies
would then learn in lockstep (Adam gives equal gradients equal steps), so a
small noise on the copied filters sets them apart; the wider network is
checked against the narrower one before that noise.

    widen.py --weights runs/init.pt --width 48 64 96 128 --head 64 --out runs/wide-init.pt
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from net import ParcelNet, design_of, net_for  # noqa: E402


def layers(stem):
    """(module name, input group, output group) of every convolution."""
    first = [("stem.0", "rgb", "c1"), ("stem.1", "c1", "c2")] if stem == "conv2" else \
        [("stem.0", "rgb", "c2"), ("stem.1", "c2", "c2")]
    return first + [
        ("stage3.0", "c2", "c3"), ("stage3.1", "c3", "c3"),
        ("stage4.0", "c3", "c4"), ("stage4.1", "c4", "c4"),
        ("stage5.0", "c4", "c5"), ("stage5.1", "c5", "c5"),
        ("lat5", "c5", "head"), ("lat4", "c4", "head"), ("lat3", "c3", "head"),
        ("fuse5", "head", "head"), ("fuse4", "head", "head"), ("fuse3", "head", "head"),
        ("pred.0", "head", "out"), ("pred.1", "head", "out"), ("pred.2", "head", "out"),
    ]


def widen(state, width, head, noise=0.0, seed=0):
    """State of a ParcelNet with backbone widths `width` (c2..c5) and pyramid width
    `head` that computes what the network of `state` computes (noise=0)."""
    width_old, head_old, stem = design_of(state)
    backbone = dict(zip(("c1", "c2", "c3", "c4", "c5"), width_old))
    # The groups' order is the order their copies are drawn in, which fixes a seed's
    # widening: the backbone's in the order the layers first produce them.
    old = {"rgb": 3, "out": int(state["pred.0.weight"].shape[0]), "head": head_old}
    old.update((g, backbone[g]) for _, _, g in layers(stem) if g in backbone)
    old.update(backbone)
    new = dict(old, c2=width[0], c3=width[1], c4=width[2], c5=width[3], head=head)
    for g in new:
        if new[g] < old[g]:
            raise ValueError(f"{g}: {new[g]} is narrower than {old[g]}")
    rng = np.random.default_rng(seed)
    # Channel k of a widened group is a copy of old channel pick[g][k]; the old
    # channels keep their places, so the first ones of every layer are unchanged.
    pick = {g: np.concatenate([np.arange(old[g]), rng.integers(0, old[g], new[g] - old[g])]) for g in old}
    share = {g: 1.0 / np.bincount(pick[g], minlength=old[g])[pick[g]] for g in old}
    big = ParcelNet(width=(new["c1"], new["c2"], new["c3"], new["c4"], new["c5"]), head=new["head"], stem=stem)
    out = {}
    for name, gin, gout in layers(stem):
        conv = name if name.startswith("pred") else name + ".0"
        w = state[conv + ".weight"]
        ci, co = torch.from_numpy(pick[gin]), torch.from_numpy(pick[gout])
        w = w[co][:, ci] * torch.from_numpy(share[gin]).to(w.dtype)[None, :, None, None]
        if noise > 0 and new[gout] > old[gout]:
            copies = w[old[gout]:]
            gen = torch.Generator().manual_seed(int(rng.integers(1 << 31)))
            copies += noise * float(w.std()) * torch.randn(copies.shape, generator=gen, dtype=w.dtype)
        out[conv + ".weight"] = w
        if name.startswith("pred"):
            out[conv + ".bias"] = state[conv + ".bias"][co].clone()
        else:
            for k in ("weight", "bias", "running_mean", "running_var"):
                out[f"{name}.1.{k}"] = state[f"{name}.1.{k}"][co].clone()
            out[f"{name}.1.num_batches_tracked"] = state[f"{name}.1.num_batches_tracked"].clone()
    missing = set(big.state_dict()) - set(out)
    assert not missing, missing
    return out


def max_difference(state_a, state_b, inputs):
    nets = []
    for s in (state_a, state_b):
        n = net_for(s)
        n.load_state_dict(s)
        nets.append(n.eval())
    worst = 0.0
    with torch.no_grad():
        for x in inputs:
            for a, b in zip(nets[0](x), nets[1](x)):
                worst = max(worst, float((a - b).abs().max()))
    return worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True, help="state of the narrower network (.pt)")
    ap.add_argument("--width", type=int, nargs=4, required=True, metavar=("C2", "C3", "C4", "C5"))
    ap.add_argument("--head", type=int, required=True)
    ap.add_argument("--noise", type=float, default=0.01, help="relative to each layer's weight spread")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    torch.manual_seed(args.seed)
    state = torch.load(args.weights, map_location="cpu")
    inputs = [torch.rand(2, 3, 320, 320, generator=torch.Generator().manual_seed(k)) for k in range(3)]
    exact = widen(state, args.width, args.head)
    worst = max_difference(state, exact, inputs)
    print(f"widened without noise: max |difference| {worst:.2e}", flush=True)
    if not worst <= 1e-4:
        sys.exit("the widened network does not compute what the narrower one does; not written")
    wide = widen(state, args.width, args.head, args.noise, args.seed)
    print(f"with noise {args.noise}: max |difference| {max_difference(state, wide, inputs):.2e}", flush=True)
    torch.save(wide, args.out)
    n = sum(v.numel() for k, v in wide.items() if k.endswith(("weight", "bias")) and "running" not in k)
    print(f"wrote {args.out}: {n} parameters", flush=True)


if __name__ == "__main__":
    main()
