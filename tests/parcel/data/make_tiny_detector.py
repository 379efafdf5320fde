#!/usr/bin/python3
"""Writes tiny_detector.onnx: a network with the parcel detector's interface that
"detects" bright areas, for proving that the host runtime and the engine agree on
tensor layout.

Input "images": float 1x3x640x640 (NCHW, pixel values 0..255, so the runtime must
convert the engine's uint8 NHWC frame by value and layout). Outputs, declared in
this order (alphabetical order differs): "stride8" 1x18x80x80, "stride16"
1x18x40x40, "stride32" 1x18x20x20, each an average pool of the stride followed by a
1x1 convolution. For every anchor the box logits are 0 and the objectness and class
logits are 0.2 * mean(channels) - 25: above both thresholds where the cell averages
more than ~150, far below them on black.

Run: /usr/bin/python3 make_tiny_detector.py  (needs Debian's python3-onnx)."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

nodes, inits, outputs = [], [], []
for stride in (8, 16, 32):
    grid = 640 // stride
    w = np.zeros((18, 3, 1, 1), np.float32)
    b = np.zeros((18,), np.float32)
    for anchor in range(3):
        for k in (4, 5):
            w[anchor * 6 + k, :, 0, 0] = 0.2 / 3.0
            b[anchor * 6 + k] = -25.0
    inits += [numpy_helper.from_array(w, f"w{stride}"), numpy_helper.from_array(b, f"b{stride}")]
    nodes.append(helper.make_node("AveragePool", ["images"], [f"pool{stride}"],
                                  kernel_shape=[stride, stride], strides=[stride, stride]))
    nodes.append(helper.make_node("Conv", [f"pool{stride}", f"w{stride}", f"b{stride}"],
                                  [f"stride{stride}"], kernel_shape=[1, 1]))
    outputs.append(helper.make_tensor_value_info(f"stride{stride}", TensorProto.FLOAT,
                                                 [1, 18, grid, grid]))

graph = helper.make_graph(
    nodes, "tiny_detector",
    [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])],
    outputs, inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 12)],
                          producer_name="make_tiny_detector")
onnx.checker.check_model(model)
onnx.save(model, "tiny_detector.onnx")
print("wrote tiny_detector.onnx")
