"""Exports the trained network as the engine's model file: an ONNX graph
(opset 12, input "fbank" float32 [1, 501, 64], output "scores" [1, 527]) that the
host runtime runs through OpenCV's DNN module. The graph is checked against
PyTorch through cv2.dnn before it is written."""
import argparse
import io
import os
import subprocess
import tempfile
import time

import cv2
import numpy as np
import onnx
import torch
from onnx import numpy_helper

from model import BINS, CLASSES, FRAMES, from_saved


def load(weights):
    saved = torch.load(weights, map_location='cpu')
    return from_saved(saved).eval()


def replace_initializer_identities(graph):
    """OpenCV 4.6 refuses Identity nodes fed by an initializer, which the
    exporter emits for equal weight tensors: give each its own copy."""
    inits = {i.name: i for i in graph.initializer}
    for node in list(graph.node):
        if node.op_type == 'Identity' and node.input[0] in inits:
            copy = numpy_helper.from_array(numpy_helper.to_array(inits[node.input[0]]),
                                           node.output[0])
            graph.initializer.append(copy)
            graph.node.remove(node)


def to_onnx(model):
    buf = io.BytesIO()
    dummy = torch.zeros(1, FRAMES, BINS)
    torch.onnx.export(model, dummy, buf, opset_version=12, input_names=['fbank'],
                      output_names=['scores'], do_constant_folding=True)
    m = onnx.load_from_string(buf.getvalue())
    replace_initializer_identities(m.graph)
    m = onnx.shape_inference.infer_shapes(m)
    out = m.graph.output[0]
    dims = [d.dim_value for d in out.type.tensor_type.shape.dim]
    assert dims == [1, CLASSES], dims
    dims = [d.dim_value for d in m.graph.input[0].type.tensor_type.shape.dim]
    assert dims == [1, FRAMES, BINS], dims
    m.producer_name = 'soundnet'
    m.doc_string = ('Sound demo network: 501x64 log mel frames in, 527 AudioSet class '
                    'scores out (sigmoid inside the graph).')
    onnx.checker.check_model(m)
    return m.SerializeToString()


def four_dim_variant(data):
    """The same graph taking [1, 1, 501, 64]: Python's cv2 turns a 3-D array into
    a 64-channel image, so the first Unsqueeze is cut off for the Python check
    (the C++ runtime hands OpenCV a real 3-D blob; tools/net_check covers that)."""
    m = onnx.load_from_string(data)
    g = m.graph
    first = [n for n in g.node if g.input[0].name in n.input]
    assert len(first) == 1 and first[0].op_type == 'Unsqueeze', first
    out = first[0].output[0]
    g.node.remove(first[0])
    for n in g.node:
        for i, name in enumerate(n.input):
            if name == out:
                n.input[i] = g.input[0].name
    shape = g.input[0].type.tensor_type.shape
    shape.dim.insert(1, onnx.TensorShapeProto.Dimension(dim_value=1))
    return m.SerializeToString()


def check_with_opencv(model, data, trials=4, seed=0):
    """Largest difference between PyTorch and cv2.dnn on a few real-looking
    inputs, and the mean cv2.dnn forward time in milliseconds."""
    net = cv2.dnn.readNetFromONNX(np.frombuffer(four_dim_variant(data), np.uint8))
    rng = np.random.default_rng(seed)
    worst = 0.0
    for _ in range(trials):
        x = (rng.standard_normal((1, FRAMES, BINS)) * 20 - 40).astype(np.float32)
        with torch.no_grad():
            ref = model(torch.from_numpy(x)).numpy()
        net.setInput(x[:, None])
        got = net.forward()
        worst = max(worst, float(np.max(np.abs(got.reshape(ref.shape) - ref))))
    start = time.perf_counter()
    runs = 10
    for _ in range(runs):
        net.setInput(x[:, None])
        net.forward()
    return worst, (time.perf_counter() - start) / runs * 1000


def check_with_runtime(model, data, tool, seed=1):
    """Largest difference between PyTorch and the NPU runtime (the engine's
    path: 3-D float input handed over as is) on one real-looking window."""
    x = (np.random.default_rng(seed).standard_normal((1, FRAMES, BINS)) * 20 - 40).astype(np.float32)
    with torch.no_grad():
        ref = model(torch.from_numpy(x)).numpy().reshape(-1)
    with tempfile.TemporaryDirectory() as tmp:
        net = os.path.join(tmp, 'net.onnx')
        feats = os.path.join(tmp, 'feats.f32')
        with open(net, 'wb') as f:
            f.write(data)
        x.tofile(feats)
        out = subprocess.run([tool, net, feats], check=True, capture_output=True, text=True).stdout
    got = np.array([float(v) for v in out.split()])
    assert got.shape == ref.shape, got.shape
    return float(np.max(np.abs(got - ref)))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--weights', required=True)
    ap.add_argument('--out', required=True, help='model file to write (cedmini5s.rknn)')
    ap.add_argument('--net-check', help='path of the net_check program (runtime check)')
    args = ap.parse_args()
    cv2.setNumThreads(1)
    model = load(args.weights)
    data = to_onnx(model)
    worst, ms = check_with_opencv(model, data)
    print(f'cv2.dnn vs PyTorch: max abs difference {worst:.2e}; '
          f'forward {ms:.1f} ms (1 thread); {len(data)} bytes', flush=True)
    if args.net_check:
        through = check_with_runtime(model, data, args.net_check)
        print(f'NPU runtime vs PyTorch: max abs difference {through:.2e}', flush=True)
        worst = max(worst, through)
    if worst > 1e-4:
        raise SystemExit('OpenCV disagrees with PyTorch; model not written')
    with open(args.out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
