/*
 * Wraps the runtime's C calls so that a test can load a model, query it, feed it and read its
 * outputs in a line or two each. Context owns one runtime handle and gives it back on destruction,
 * while the free functions only borrow the handle they are passed. Structures handed to the
 * runtime are zeroed first, so fields that are not set explicitly hold zero. Results are copied
 * into vectors before the runtime's buffers are released, so they stay valid after later runs.
 */
#include "rknn_test_support.h"

#include <cstring>
#include <memory>

#include "rknn_host.h"
#include "temp_dir.h"

namespace rknn_test {

std::string net(const std::string &name) {
    return testsupport::readFile(std::string(RKNN_TEST_DATA_DIR) + "/" + name);
}

std::string traceText() {
    // The first call, with no buffer, gives only the length; one byte is added for the terminator,
    // and the resize below drops it again.
    std::string s(rknn_host_trace(nullptr, 0) + 1, '\0');
    s.resize(rknn_host_trace(&s[0], s.size()));
    return s;
}

Context::~Context() { destroy(); }

// Meant for a context that holds no handle: id is overwritten without destroying an earlier one.
int Context::init(const std::string &model) {
    std::unique_ptr<char[]> copy(new char[model.size() + 1]);
    std::memcpy(copy.get(), model.data(), model.size());
    return rknn_init(&id, copy.get(), static_cast<uint32_t>(model.size()), 0);
}

int Context::destroy() {
    // Makes a second call harmless, so a test may destroy explicitly and still let the destructor
    // run.
    if (id == 0) return RKNN_SUCC;
    const int ret = rknn_destroy(id);
    id = 0;
    return ret;
}

rknn_tensor_attr queryAttr(rknn_context ctx, rknn_query_cmd cmd, uint32_t index, int *ret) {
    rknn_tensor_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.index = index;
    const int r = rknn_query(ctx, cmd, &attr, sizeof attr);
    // On failure the caller gets whatever the call left in the zeroed structure, so ret is the way
    // to tell.
    if (ret) *ret = r;
    return attr;
}

rknn_input input(const void *data, uint32_t size, rknn_tensor_type type, rknn_tensor_format fmt, uint32_t index) {
    rknn_input in;
    std::memset(&in, 0, sizeof in);
    in.index = index;
    in.buf = const_cast<void *>(data);
    in.size = size;
    in.type = type;
    in.fmt = fmt;
    return in;
}

std::vector<std::vector<float>> floatOutputs(rknn_context ctx, uint32_t count, int *ret) {
    std::vector<rknn_output> outs(count);
    std::memset(outs.data(), 0, sizeof(rknn_output) * count);
    for (uint32_t i = 0; i < count; ++i) {
        outs[i].index = i;
        outs[i].want_float = 1;
    }
    const int r = rknn_outputs_get(ctx, count, outs.data(), nullptr);
    if (ret) *ret = r;
    std::vector<std::vector<float>> values;
    // Nothing was handed out, so there is nothing to release.
    if (r != RKNN_SUCC) return values;
    for (const auto &o : outs) {
        const float *p = static_cast<const float *>(o.buf);
        // The size is in bytes: 24 gives six floats.
        values.emplace_back(p, p + o.size / sizeof(float));
    }
    rknn_outputs_release(ctx, count, outs.data());
    return values;
}

rknn_fixture::Model sampleModel(const std::vector<std::vector<uint32_t>> &outputDims, int runs) {
    rknn_fixture::Model m;
    rknn_fixture::Tensor in;
    in.name = "images";
    in.dims = {1, 4, 4, 3};
    in.type = RKNN_TENSOR_UINT8;
    in.fmt = RKNN_TENSOR_NHWC;
    m.inputs.push_back(in);
    for (size_t o = 0; o < outputDims.size(); ++o) {
        rknn_fixture::Tensor t;
        t.name = "out" + std::to_string(o);
        t.dims = outputDims[o];
        size_t n = 1;
        for (uint32_t d : t.dims) n *= d;
        for (int r = 0; r < runs; ++r) {
            std::vector<float> v(n);
            // Run 1, output 2, element 5 gives 1205. Values stay distinct while an output has at
            // most 100 elements and there are at most 10 outputs.
            for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(r * 1000 + o * 100 + i);
            t.runs.push_back(v);
        }
        m.outputs.push_back(t);
    }
    return m;
}

}  // namespace rknn_test
