// The host runtime on any model image: rknn_init, and for an image it takes, every query,
// an input of the declared size, a run and both kinds of output.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "rknn_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> model(data, data + size);  // rknn_init takes a non-const pointer
    rknn_context ctx = 0;
    // A refused image is an ordinary outcome: there is no context to destroy, so the input ends
    // here.
    if (rknn_init(&ctx, model.data(), static_cast<uint32_t>(model.size()), 0) != RKNN_SUCC) return 0;
    rknn_input_output_num num{};
    if (rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num) == RKNN_SUCC) {
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<rknn_input> inputs;
        for (uint32_t i = 0; i < num.n_input; ++i) {
            rknn_tensor_attr attr{};
            attr.index = i;
            if (rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &attr, sizeof attr) != RKNN_SUCC) break;
            // Each input gets attr.size bytes, all set to 1. Growing the outer vector moves the
            // inner ones without moving their storage, so the pointers already put in inputs stay
            // valid.
            buffers.emplace_back(attr.size, 1);
            rknn_input in{};
            in.index = i;
            in.buf = buffers.back().data();
            in.size = attr.size;
            // With pass_through the bytes go in as they are, so type and format repeat what the
            // query declared.
            in.pass_through = 1;
            in.type = attr.type;
            in.fmt = attr.fmt;
            inputs.push_back(in);
        }
        std::vector<rknn_tensor_attr> outAttrs(num.n_output);
        for (uint32_t i = 0; i < num.n_output; ++i) {
            outAttrs[i].index = i;
            rknn_query(ctx, RKNN_QUERY_OUTPUT_ATTR, &outAttrs[i], sizeof outAttrs[i]);
        }
        // The loop above stops at the first refused query, leaving fewer entries than n_input;
        // setting them anyway would read past the end of the vector. The run is tried either way.
        if (inputs.size() == num.n_input) rknn_inputs_set(ctx, num.n_input, inputs.data());
        if (rknn_run(ctx, nullptr) == RKNN_SUCC) {
            std::vector<rknn_output> outputs(num.n_output);
            for (auto &out : outputs) out.want_float = 1;
            // Here the runtime supplies the buffers, so they go back to it before the same array
            // is used again.
            if (rknn_outputs_get(ctx, num.n_output, outputs.data(), nullptr) == RKNN_SUCC)
                rknn_outputs_release(ctx, num.n_output, outputs.data());
            // Into the caller's buffers, each sized as the query said.
            std::vector<std::vector<float>> mine(num.n_output);
            for (uint32_t i = 0; i < num.n_output; ++i) {
                mine[i].resize(outAttrs[i].n_elems);
                // Clears what the first fetch left in the entry, its released buffer pointer
                // included.
                outputs[i] = rknn_output{};
                outputs[i].want_float = 1;
                outputs[i].is_prealloc = 1;
                outputs[i].buf = mine[i].data();
                // The size is in bytes, while n_elems counts floats: 10 elements make 40.
                outputs[i].size = static_cast<uint32_t>(mine[i].size() * sizeof(float));
            }
            rknn_outputs_get(ctx, num.n_output, outputs.data(), nullptr);
        }
    }
    rknn_destroy(ctx);
    return 0;
}
