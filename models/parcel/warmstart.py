#!/usr/bin/env python3
"""Starting weights for a fine-tuning run, taken from an earlier model file.

The earlier network's ONNX graph holds its convolutions with batch norm folded
in; they are loaded into the first design (two strided 3x3 stem layers) with
each batch norm set to pass its input through plus the folded bias, so that
the loaded network computes exactly what the file computes. When the new
network has the cheaper stem (one 6x6 stride-4 convolution and a 1x1) and the
file the two-layer one, that stem cannot take the old weights; it is taught
instead to reproduce the old stem's output on training crops (the rest of the
network then receives the features it was trained on), and fine-tuning does the
rest. A file that already has the wanted stem is loaded as it stands.

    warmstart.py --onnx base.rknn --data data/train --out runs/init.pt --steps 600
"""
import argparse
import os
import sys
import time

import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from net import ParcelNet, design_of, to_input  # noqa: E402
from train import load_set  # noqa: E402


def convs_in_order(net):
    """The network's Conv2d layers in the order a forward pass runs them, each
    with the BatchNorm2d that follows it (or None)."""
    order = []
    hooks = [m.register_forward_hook(lambda m, i, o: order.append(m))
             for m in net.modules() if isinstance(m, torch.nn.Conv2d)]
    with torch.no_grad():
        net.eval()(torch.zeros(1, 3, 64, 64))
    for h in hooks:
        h.remove()
    bn_after = {}
    for seq in net.modules():
        kids = list(seq.children())
        for a, b in zip(kids, kids[1:]):
            if isinstance(a, torch.nn.Conv2d) and isinstance(b, torch.nn.BatchNorm2d):
                bn_after[a] = b
    return [(c, bn_after.get(c)) for c in order]


def file_design(shapes):
    """(width, head, stem) of the network whose convolution weights, in the order
    a forward pass runs them, have these shapes: widened files differ from the
    default widths, and a layer-by-layer load needs the widths it was saved at."""
    s2d = shapes[0][-1] == 6
    out = [int(s[0]) for s in shapes]
    k = 0 if s2d else 1   # the two-layer stem has one layer more before stage 3
    width = (16 if s2d else out[0], out[k], out[k + 2], out[k + 4], out[k + 6])
    return width, out[k + 8], "s2d" if s2d else "conv2"


def load_folded(path, net=None):
    """A network computing what an exported (batch-norm folded) model file
    computes: its convolutions loaded layer by layer into `net`, or into a
    ParcelNet of the file's own stem design."""
    m = onnx.load(path)
    inits = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}
    nodes = [n for n in m.graph.node if n.op_type == "Conv"]
    if net is None:
        net = ParcelNet(*file_design([inits[n.input[1]].shape for n in nodes]))
    layers = convs_in_order(net)
    assert len(nodes) == len(layers), (len(nodes), len(layers))
    with torch.no_grad():
        for node, (conv, bn) in zip(nodes, layers):
            w = torch.from_numpy(inits[node.input[1]].copy())
            b = torch.from_numpy(inits[node.input[2]].copy()) if len(node.input) > 2 else torch.zeros(w.shape[0])
            assert tuple(conv.weight.shape) == tuple(w.shape), (conv, w.shape)
            conv.weight.copy_(w)
            if bn is None:
                conv.bias.copy_(b)
            else:
                bn.weight.fill_(1.0)
                bn.bias.copy_(b)
                bn.running_mean.zero_()
                bn.running_var.fill_(1.0 - bn.eps)
    return net


def crops(sets, rng, batch, size):
    out = np.empty((batch, size, size, 3), np.uint8)
    for k in range(batch):
        images, _ = sets[int(rng.integers(len(sets)))]
        i = int(rng.integers(len(images)))
        H, W = images.shape[1:3]
        y, x = int(rng.integers(0, H - size + 1)), int(rng.integers(0, W - size + 1))
        img = np.asarray(images[i, y:y + size, x:x + size])
        out[k] = img[:, ::-1] if rng.random() < 0.5 else img
    return to_input(torch.from_numpy(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--onnx", required=True, help="earlier model file (either stem design)")
    ap.add_argument("--data", nargs="+", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--stem", default="s2d", choices=["s2d", "conv2"])
    ap.add_argument("--steps", type=int, default=600)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    teacher = load_folded(args.onnx).eval()
    if (teacher.stem[0][0].kernel_size == (6, 6)) == (args.stem == "s2d"):
        # Same design: the loaded weights are the start as they stand.
        torch.save(teacher.state_dict(), args.out)
        print(f"wrote {args.out} (the file's own {args.stem} stem, nothing to teach)", flush=True)
        return
    if args.stem == "conv2":
        sys.exit(f"{args.onnx} has the 6x6 stem; the two-layer stem cannot be taught from it")
    width, head, _ = design_of(teacher.state_dict())
    net = ParcelNet(width=width, head=head, stem=args.stem)
    own = net.state_dict()
    own.update({k: v for k, v in teacher.state_dict().items() if not k.startswith("stem.") or args.stem == "conv2"})
    net.load_state_dict(own)
    if args.stem != "conv2":
        sets = [load_set(p) for p in args.data]
        rng = np.random.default_rng(args.seed)
        # The stem sees 7x7 pixels, so small crops teach it as well as large
        # ones, at a fraction of the cost.
        opt = torch.optim.Adam(net.stem.parameters(), lr=1e-2)
        net.stem.train()
        t0 = time.time()
        for step in range(args.steps):
            for g in opt.param_groups:
                g["lr"] = 1e-2 * 0.5 * (1 + np.cos(np.pi * step / args.steps))
            x = crops(sets, rng, 32, 96)
            with torch.no_grad():
                want = teacher.stem(x)
            loss = F.mse_loss(net.stem(x), want)
            opt.zero_grad()
            loss.backward()
            opt.step()
            if (step + 1) % 50 == 0:
                print(f"stem step {step + 1}/{args.steps}: mse {float(loss):.4f} "
                      f"(target variance {float(want.var()):.4f}), {time.time() - t0:.0f} s", flush=True)
    torch.save(net.state_dict(), args.out)
    print(f"wrote {args.out}", flush=True)


if __name__ == "__main__":
    main()
