#!/usr/bin/python3
"""Writes tiny_tagger.onnx: a network with the sound engine's interface whose scores
can be computed by hand from its input, for proving that the host runtime and the
engine agree on the input layout (frame after frame, 64 values each).

Input "fbank": float 1x1x501x64 (frame t, value b at t*64 + b). Output "scores":
float 1x527,
  scores[c]       = 0.7 + 0.01 * mean over b of fbank[c][b]      for c < 501
  scores[501 + b] = 0.7 + 0.01 * mean over t of fbank[t][b]      for b < 26
Silence (every value about -69.24 dB) scores about 0.008, below the report
threshold; a frame about 10 dB above zero scores about 0.8.

Run: /usr/bin/python3 make_tiny_tagger.py  (needs Debian's python3-onnx)."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FRAMES, BINS, CLASSES = 501, 64, 527
BIN_SCORES = CLASSES - FRAMES

inits = [
    numpy_helper.from_array(np.full((1, 1, 1, BINS), 0.01 / BINS, np.float32), "w_frame"),
    numpy_helper.from_array(np.full((1,), 0.7, np.float32), "b_frame"),
    numpy_helper.from_array(np.full((1, 1, FRAMES, 1), 0.01 / FRAMES, np.float32), "w_bin"),
    numpy_helper.from_array(np.full((1,), 0.7, np.float32), "b_bin"),
    numpy_helper.from_array(np.array([1, FRAMES], np.int64), "frame_shape"),
    numpy_helper.from_array(np.array([1, BINS], np.int64), "bin_shape"),
    numpy_helper.from_array(np.array([0], np.int64), "slice_start"),
    numpy_helper.from_array(np.array([BIN_SCORES], np.int64), "slice_end"),
    numpy_helper.from_array(np.array([1], np.int64), "slice_axis"),
]
nodes = [
    # 1x1x501x1: one mean per frame; 1x1x1x64: one mean per value position.
    helper.make_node("Conv", ["fbank", "w_frame", "b_frame"], ["per_frame"], kernel_shape=[1, BINS]),
    helper.make_node("Conv", ["fbank", "w_bin", "b_bin"], ["per_bin"], kernel_shape=[FRAMES, 1]),
    helper.make_node("Reshape", ["per_frame", "frame_shape"], ["frame_scores"]),
    helper.make_node("Reshape", ["per_bin", "bin_shape"], ["bin_all"]),
    helper.make_node("Slice", ["bin_all", "slice_start", "slice_end", "slice_axis"], ["bin_scores"]),
    helper.make_node("Concat", ["frame_scores", "bin_scores"], ["scores"], axis=1),
]
graph = helper.make_graph(
    nodes, "tiny_tagger",
    [helper.make_tensor_value_info("fbank", TensorProto.FLOAT, [1, 1, FRAMES, BINS])],
    [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, CLASSES])],
    inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 12)],
                          producer_name="make_tiny_tagger")
onnx.checker.check_model(model)
onnx.save(model, "tiny_tagger.onnx")
print("wrote tiny_tagger.onnx")
