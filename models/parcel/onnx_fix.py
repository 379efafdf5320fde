"""Graph clean-up the host runtime needs.

PyTorch's exporter shares equal weight tensors: the second and later users get an
`Identity` node fed by the first one's initializer. OpenCV 4.6 cannot import an
`Identity` whose input is an initializer, so each such node is replaced by a copy
of the initializer under the node's output name.
"""
import onnx
from onnx import numpy_helper


def replace_initializer_identities(model):
    graph = model.graph
    inits = {t.name: t for t in graph.initializer}
    keep, replaced = [], 0
    for node in graph.node:
        if node.op_type == "Identity" and len(node.input) == 1 and node.input[0] in inits:
            copy = numpy_helper.from_array(numpy_helper.to_array(inits[node.input[0]]), node.output[0])
            graph.initializer.append(copy)
            inits[copy.name] = copy
            replaced += 1
        else:
            keep.append(node)
    del graph.node[:]
    graph.node.extend(keep)
    return replaced


def drop_unused_initializers(model):
    graph = model.graph
    used = {i for n in graph.node for i in n.input} | {o.name for o in graph.output}
    removed = {t.name for t in graph.initializer if t.name not in used}
    keep = [t for t in graph.initializer if t.name in used]
    del graph.initializer[:]
    graph.initializer.extend(keep)
    # Older exporters also list initializers among the graph inputs.
    inputs = [i for i in graph.input if i.name not in removed]
    del graph.input[:]
    graph.input.extend(inputs)
    return len(removed)


def fix_for_host_runtime(path_in, path_out):
    model = onnx.load(path_in)
    n = replace_initializer_identities(model)
    drop_unused_initializers(model)
    onnx.checker.check_model(model)
    onnx.save(model, path_out)
    return n
