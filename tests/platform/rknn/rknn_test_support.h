// Helpers shared by the runtime's test suites: model bytes, contexts that clean up after
// themselves, and one-call wrappers for the common sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rknn_api.h"
#include "rknn_fixture.h"

namespace rknn_test {

// A committed test network from data/.
std::string net(const std::string &name);
std::string traceText();

// A context destroyed at the end of the scope (when one was created).
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    // rknn_init on a copy of the bytes, freed before the call returns, as the engines do.
    int init(const std::string &model);
    int destroy();
    rknn_context id = 0;
};

rknn_tensor_attr queryAttr(rknn_context ctx, rknn_query_cmd cmd, uint32_t index, int *ret = nullptr);

// One input in the caller's type and layout.
rknn_input input(const void *data, uint32_t size, rknn_tensor_type type, rknn_tensor_format fmt,
                 uint32_t index = 0);

// outputs_get of `count` want_float outputs; their values copied out, then released.
// Empty when a call fails (the failing result in *ret).
std::vector<std::vector<float>> floatOutputs(rknn_context ctx, uint32_t count, int *ret = nullptr);

// A fixture with one uint8 NHWC input and float outputs of the given dims, each answering
// `runs` runs whose values are run * 1000 + output * 100 + element.
rknn_fixture::Model sampleModel(const std::vector<std::vector<uint32_t>> &outputDims, int runs);

}  // namespace rknn_test
