// Cost of handing a 640x640x3 camera image to a host network, the engines' hot path:
// converted by the runtime's loop (uint8 NHWC into a float NCHW graph) or passed through
// (a uint8 NHWC graph converting inside), and a whole set + run + fetch round.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rknn_api.h"

namespace {

constexpr uint32_t kImageBytes = 640 * 640 * 3;

rknn_context load(const char *name) {
    std::ifstream in(std::string(RKNN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rknn_context ctx = 0;
    rknn_init(&ctx, &bytes[0], static_cast<uint32_t>(bytes.size()), 0);
    return ctx;
}

rknn_input imageInput(std::vector<uint8_t> &image) {
    rknn_input in;
    std::memset(&in, 0, sizeof in);
    in.buf = image.data();
    in.size = kImageBytes;
    in.type = RKNN_TENSOR_UINT8;
    in.fmt = RKNN_TENSOR_NHWC;
    return in;
}

void inputsSet(benchmark::State &state, const char *net) {
    const rknn_context ctx = load(net);
    if (ctx == 0) {
        state.SkipWithError("model not loaded");
        return;
    }
    std::vector<uint8_t> image(kImageBytes, 77);
    rknn_input in = imageInput(image);
    for (auto _ : state) benchmark::DoNotOptimize(rknn_inputs_set(ctx, 1, &in));
    rknn_destroy(ctx);
}

void BM_InputsSetConverted(benchmark::State &state) { inputsSet(state, "image_f32_640.onnx"); }
void BM_InputsSetPassedThrough(benchmark::State &state) { inputsSet(state, "image_u8_640.onnx"); }

void BM_WholeRound(benchmark::State &state) {
    const rknn_context ctx = load("image_u8_640.onnx");
    if (ctx == 0) {
        state.SkipWithError("model not loaded");
        return;
    }
    std::vector<uint8_t> image(kImageBytes, 77);
    rknn_input in = imageInput(image);
    for (auto _ : state) {
        rknn_inputs_set(ctx, 1, &in);
        rknn_run(ctx, nullptr);
        rknn_output out;
        std::memset(&out, 0, sizeof out);
        out.want_float = 1;
        rknn_outputs_get(ctx, 1, &out, nullptr);
        benchmark::DoNotOptimize(out.buf);
        rknn_outputs_release(ctx, 1, &out);
    }
    rknn_destroy(ctx);
}

BENCHMARK(BM_InputsSetConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputsSetPassedThrough)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRound)->Unit(benchmark::kMillisecond);

}  // namespace
