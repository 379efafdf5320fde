// What the runtime needs to know of an ONNX model before OpenCV sees it: the graph's real
// inputs with their element type and dims, and its outputs in declared order. Read straight
// from the protobuf bytes, so no protobuf library or generated code is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rknn_host_impl {

// TensorProto.DataType numbers the runtime can take.
enum OnnxElemType : int32_t {
    kOnnxFloat = 1,
    kOnnxUint8 = 2,
    kOnnxInt8 = 3,
    kOnnxInt16 = 5,
    kOnnxFloat16 = 10,
};

struct OnnxValue {
    std::string name;
    int32_t elemType = 0;       // 0 when not declared
    bool hasShape = false;
    std::vector<int64_t> dims;  // outermost first; -1 where symbolic or missing
};

struct OnnxGraph {
    std::vector<OnnxValue> inputs;  // initializers that are also listed as inputs left out
    std::vector<OnnxValue> outputs;
};

// False when the bytes are not a well-formed protobuf ModelProto holding a graph, or when
// a tensor the model carries (initializers, constants, tensors of subgraphs) does not hold
// exactly the values its dims and data type declare: OpenCV's importer trusts those and
// reads past the data. `why` then says what is wrong.
bool readOnnxGraph(const void *bytes, size_t size, OnnxGraph &graph, std::string &why);

}  // namespace rknn_host_impl
