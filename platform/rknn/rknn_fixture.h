// Writer for fixture models: a model file that the host runtime answers with
// stored output tensors, whatever the input. Tests use it to drive the engines
// through their real code paths, failures included; a device engineer can use it
// to replay output tensors dumped on a board. The format is described in README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Each must hold the product of dims elements. Runs count from 0 per context, successful
    // runs only; an output without runs answers zeros.
    std::vector<std::vector<float>> runs;
};

// A failure to inject: the named call ("init", "query", "inputs_set", "run",
// "outputs_get") returns `code` (negative) on its calls number skip+1 ..
// skip+times of the context (times 0: every call from then on). Calls are counted per
// context and per call, failing ones included; init is a context's call 1, so only skip 0
// makes it fail.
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

// Limits of the format; the runtime holds every model it loads to the same ones.
constexpr uint32_t kMaxTensors = 256;             // inputs, and outputs, of one model
constexpr uint64_t kMaxTensorBytes = 64ull << 20;  // one tensor in its own type
constexpr uint32_t kMaxNameLen = RKNN_MAX_NAME_LEN - 1;
constexpr uint32_t kMaxDims = RKNN_MAX_DIMS;

// The enum fields of a record may hold any number; reading one as its enum type would then be
// undefined, so it is read as the integer it is.
template <typename E>
uint32_t enum_value(const E &field) {
    static_assert(sizeof(E) == sizeof(uint32_t), "enums of the interface are 32-bit");
    uint32_t v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// Bytes per element of `type`; 0 for a type the runtime does not know. raw_type_size takes
// the type's number as read from a record, where any value may stand.
uint32_t type_size(rknn_tensor_type type);
uint32_t raw_type_size(uint32_t type);
// Element count of a tensor, or 0 unless it has 1 to kMaxDims dims, none zero, a known type
// and at most kMaxTensorBytes in that type.
uint64_t checked_elems(const std::vector<uint32_t> &dims, uint32_t raw_type);

// n float32 values from 4 * n little-endian bytes, the way the format stores them.
std::vector<float> decode_floats(const void *bytes, size_t n);

// The file's bytes; throws std::invalid_argument when a tensor's data disagree with its dims,
// or when the model holds anything else the format cannot (an unknown type, layout or call
// name, a non-negative failure code, no dims or a zero dim, a name over kMaxNameLen bytes,
// data on an input, more than kMaxTensors tensors, a tensor over kMaxTensorBytes).
std::string serialize(const Model &model);
// Writes serialize(model) to path; false when the file cannot be written.
bool write(const std::string &path, const Model &model);

// True when the bytes begin with the fixture file's magic, whatever follows.
bool has_magic(const void *bytes, size_t size);
// Reads a fixture file back: RKNN_SUCC and the model, or RKNN_ERR_MODEL_INVALID for anything
// that is not a well-formed fixture (model then untouched; the reason in *why when given).
int parse(const void *bytes, size_t size, Model &model, std::string *why = nullptr);

}  // namespace rknn_fixture
