#!/usr/bin/env python3
"""Exports trained weights to the model file the engine loads.

The file is an ONNX graph (opset 12, fixed shapes): input "images" uint8
1x640x640x3 BGR, outputs "out_s8" 1x18x80x80, "out_s16" 1x18x40x40,
"out_s32" 1x18x20x20 in that order. Identity nodes fed by initializers are
replaced so OpenCV 4.6 can import it. The export is only written when OpenCV's
outputs equal PyTorch's within 1e-4 on real scenes and on noise.

    export.py --weights runs/parcelnet.pt --out package_detect.rknn
"""
import argparse
import os
import sys
import tempfile

import cv2
import numpy as np
import onnx
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402
from evaluate import HostRunner, letterbox  # noqa: E402
from net import INPUT_NAME, OUTPUT_NAMES, DeployWrapper, net_for  # noqa: E402
from onnx_fix import fix_for_host_runtime  # noqa: E402

TOLERANCE = 1e-4  # of a logit's size, and absolute below 1 (around the thresholds)


def disagreement(ref, got):
    """Largest |got - ref| in units of max(1, |ref|). Float32 sums of a few
    thousand products differ by a few units in the last place between two
    runtimes, so a logit of 30 may differ by 1e-4 between equally right runs;
    near the decision thresholds, where logits are small, the bound is absolute."""
    ref = np.asarray(ref, np.float64)
    return float((np.abs(np.asarray(got, np.float64) - ref) / np.maximum(1.0, np.abs(ref))).max())


def check_graph(path):
    m = onnx.load(path)
    g = m.graph
    inp = g.input[0]
    assert inp.name == INPUT_NAME and inp.type.tensor_type.elem_type == onnx.TensorProto.UINT8
    assert [d.dim_value for d in inp.type.tensor_type.shape.dim] == [1, 640, 640, 3]
    want = [[1, 18, 80, 80], [1, 18, 40, 40], [1, 18, 20, 20]]
    got = [[d.dim_value for d in o.type.tensor_type.shape.dim] for o in g.output]
    assert [o.name for o in g.output] == list(OUTPUT_NAMES) and got == want, got
    assert not any(n.op_type == "Identity" for n in g.node)
    assert m.opset_import[0].version == 12


def write_onnx(model, path):
    """The deployed form `model` as the host runtime's graph at `path`, checked;
    returns how many Identity nodes were replaced."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.onnx")
        torch.onnx.export(model, torch.zeros(1, 640, 640, 3, dtype=torch.uint8), raw, opset_version=12,
                          input_names=[INPUT_NAME], output_names=list(OUTPUT_NAMES), do_constant_folding=True)
        n = fix_for_host_runtime(raw, path)
    check_graph(path)
    return n


def agreement(model, runner):
    """Largest disagreement of OpenCV with PyTorch over a few scenes and a noise image."""
    frames = []
    for seed in (11, 12):
        rng = np.random.default_rng([424242, seed])
        img, _ = scenes.random_scene(rng, 1280, 720, 2.0)
        frames.append(letterbox(img)[0])
    rng = np.random.default_rng([424242, 13])
    frames.append(scenes.random_scene(rng, 640, 640, 1.0)[0])
    frames.append(np.random.default_rng(5).integers(0, 256, (640, 640, 3), dtype=np.uint8))
    worst = 0.0
    for f in frames:
        with torch.no_grad():
            ref = model(torch.from_numpy(np.ascontiguousarray(f))[None])
        got = runner.run(f)
        for r, o in zip(ref, got):
            assert tuple(r.shape) == o.shape, (r.shape, o.shape)
            worst = max(worst, disagreement(r.numpy(), o))
    return worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", default="runs/parcelnet.pt")
    ap.add_argument("--out", default="package_detect.rknn")
    args = ap.parse_args()
    torch.set_num_threads(2)
    state = torch.load(args.weights, map_location="cpu")
    net = net_for(state)
    net.load_state_dict(state)
    model = DeployWrapper(net).eval()
    with tempfile.TemporaryDirectory() as tmp:
        fixed = os.path.join(tmp, "fixed.onnx")
        n = write_onnx(model, fixed)
        worst = agreement(model, HostRunner(fixed))
        print(f"replaced {n} Identity nodes; OpenCV - PyTorch: at most {worst:.2e} of max(1, |logit|)")
        if not worst <= TOLERANCE:
            sys.exit(f"OpenCV and PyTorch disagree by {worst:.2e} (> {TOLERANCE}); not written")
        with open(fixed, "rb") as f:
            data = f.read()
    tmp_out = args.out + ".part"
    with open(tmp_out, "wb") as f:
        f.write(data)
    os.replace(tmp_out, args.out)
    print(f"wrote {args.out}: {len(data)} bytes")


if __name__ == "__main__":
    cv2.setNumThreads(2)
    main()
