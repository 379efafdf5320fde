// Writer for fixture models: a model file that the host runtime answers with
// stored output tensors, whatever the input. Tests use it to drive the engines
// through their real code paths, failures included; a device engineer can use it
// to replay output tensors dumped on a board. The format is described in README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rknn_api.h"

namespace rknn_fixture {

struct Tensor {
    std::string name;
    std::vector<uint32_t> dims;            // outermost first, as in N C H W
    rknn_tensor_type type = RKNN_TENSOR_FLOAT32;
    rknn_tensor_format fmt = RKNN_TENSOR_NCHW;
    // Outputs only: one float vector per run; run i answers with runs[min(i, size-1)].
    // Each must hold the product of dims elements.
    std::vector<std::vector<float>> runs;
};

// A failure to inject: the named call ("init", "query", "inputs_set", "run",
// "outputs_get") returns `code` (negative) on its calls number skip+1 ..
// skip+times of the context (times 0: every call from then on).
struct Failure {
    std::string call;
    int32_t code = RKNN_ERR_FAIL;
    uint32_t skip = 0;
    uint32_t times = 0;
};

struct Model {
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    Failure failure;  // call empty: none
};

// The file's bytes; throws std::invalid_argument when a tensor's data disagree with its dims.
std::string serialize(const Model &model);
// Writes serialize(model) to path; false when the file cannot be written.
bool write(const std::string &path, const Model &model);

}  // namespace rknn_fixture
