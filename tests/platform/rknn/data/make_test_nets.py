#!/usr/bin/python3
"""Writes the small ONNX networks the runtime's tests load (committed beside this script).

Run with Debian's python3-onnx: /usr/bin/python3 make_test_nets.py
Each network's arithmetic is simple enough for the tests to compute the expected values.
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def const(name, values, dims=None):
    return helper.make_tensor(name, TensorProto.FLOAT, dims or [len(values)], values)


def save(name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)],
                              producer_name="rknn-host-tests")
    model.ir_version = 7
    if not any(n.domain for n in nodes):
        onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name + ".onnx"))


def value(name, elem, dims):
    return helper.make_tensor_value_info(name, elem, dims)


# Float NCHW input; y = x * 0.5 + 1.
save("scale_nchw",
     [helper.make_node("Mul", ["x", "half"], ["t"]), helper.make_node("Add", ["t", "one"], ["y"])],
     [value("x", TensorProto.FLOAT, [1, 3, 4, 5])],
     [value("y", TensorProto.FLOAT, [1, 3, 4, 5])],
     [const("half", [0.5]), const("one", [1.0])])

# Declared outputs zeta, alpha, mid.1 (OpenCV lists them alphabetically), of different shapes.
# The weight k is also listed as a graph input, as older exporters do.
save("multi_output",
     [helper.make_node("Mul", ["x", "k"], ["zeta"]),
      helper.make_node("Add", ["x", "one"], ["a"]),
      helper.make_node("Reshape", ["a", "shape"], ["alpha"]),
      helper.make_node("Relu", ["x"], ["mid.1"])],
     [value("x", TensorProto.FLOAT, [1, 6]), value("k", TensorProto.FLOAT, [1])],
     [value("zeta", TensorProto.FLOAT, [1, 6]), value("alpha", TensorProto.FLOAT, [1, 2, 3]),
      value("mid.1", TensorProto.FLOAT, [1, 6])],
     [const("k", [3.0]), const("one", [1.0]),
      helper.make_tensor("shape", TensorProto.INT64, [3], [1, 2, 3])])

# uint8 NHWC image input converted inside the graph: y = transpose(float(image)) * 2 - 1.
save("u8_nhwc",
     [helper.make_node("Cast", ["image"], ["f"], to=TensorProto.FLOAT),
      helper.make_node("Transpose", ["f"], ["t"], perm=[0, 3, 1, 2]),
      helper.make_node("Mul", ["t", "two"], ["m"]),
      helper.make_node("Sub", ["m", "one"], ["y"])],
     [value("image", TensorProto.UINT8, [1, 8, 8, 3])],
     [value("y", TensorProto.FLOAT, [1, 3, 8, 8])],
     [const("two", [2.0]), const("one", [1.0])])

# Three-dimensional input with a symbolic batch; output shape left symbolic too: y = x * 2.
save("seq_3d",
     [helper.make_node("Mul", ["x", "two"], ["y"])],
     [value("x", TensorProto.FLOAT, ["N", 5, 4])],
     [value("y", TensorProto.FLOAT, ["N", 5, 4])],
     [const("two", [2.0])])

# Well-formed ONNX that OpenCV cannot build.
save("unknown_op",
     [helper.make_node("NoSuchOperator", ["x"], ["y"], domain="org.example")],
     [value("x", TensorProto.FLOAT, [1, 4])],
     [value("y", TensorProto.FLOAT, [1, 4])])

# Full-size image inputs for the benchmarks: y = x * 0.5, with the uint8 one converted inside.
save("image_f32_640",
     [helper.make_node("Mul", ["x", "half"], ["y"])],
     [value("x", TensorProto.FLOAT, [1, 3, 640, 640])],
     [value("y", TensorProto.FLOAT, [1, 3, 640, 640])],
     [const("half", [0.5])])
save("image_u8_640",
     [helper.make_node("Cast", ["image"], ["f"], to=TensorProto.FLOAT),
      helper.make_node("Transpose", ["f"], ["t"], perm=[0, 3, 1, 2]),
      helper.make_node("Mul", ["t", "half"], ["y"])],
     [value("image", TensorProto.UINT8, [1, 640, 640, 3])],
     [value("y", TensorProto.FLOAT, [1, 3, 640, 640])],
     [const("half", [0.5])])

# scale_nchw with one byte changed: the dims of the initializer "half" say 100 values
# where its float data holds one. No exporter writes such a file; the runtime must refuse it
# before OpenCV's importer reads past the data.
with open(os.path.join(HERE, "scale_nchw.onnx"), "rb") as f:
    lying = bytearray(f.read())
at = lying.index(bytes.fromhex("2a1008011001220400")) + 3  # initializer, dims, then the dim
lying[at] = 100
with open(os.path.join(HERE, "lying_initializer.onnx"), "wb") as f:
    f.write(lying)
