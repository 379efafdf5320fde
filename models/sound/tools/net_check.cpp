// Runs the sound network file through the NPU runtime the way the engine
// feeds it (one float32 window of 501 × 64 values, scores as floats into the
// caller's buffer) and prints the 527 scores, one per line. With it the export
// can be compared with the training framework on the exact runtime path.
//
//   net_check MODEL FEATURES [FIRST_FRAME]
//
// FEATURES: raw float32 frames of 64 values (fbank_dump output without .npy).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rknn_api.h"

namespace {

constexpr int kFrames = 501;
constexpr int kBins = 64;
constexpr int kClasses = 527;

std::vector<char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: net_check MODEL FEATURES.f32 [FIRST_FRAME]\n");
    return 2;
  }
  std::vector<char> model = ReadAll(argv[1]);
  const std::vector<char> raw = ReadAll(argv[2]);
  const long first = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  const size_t window = static_cast<size_t>(kFrames) * kBins * sizeof(float);
  const size_t offset = static_cast<size_t>(first) * kBins * sizeof(float);
  if (model.empty() || first < 0 || raw.size() < offset ||
      raw.size() - offset < window) {
    std::fprintf(stderr, "net_check: need a model and %d frames from frame %ld\n",
                 kFrames, first);
    return 1;
  }
  std::vector<float> feats(static_cast<size_t>(kFrames) * kBins);
  std::copy(raw.begin() + static_cast<long>(offset),
            raw.begin() + static_cast<long>(offset + window),
            reinterpret_cast<char*>(feats.data()));

  rknn_context ctx = 0;
  int ret = rknn_init(&ctx, model.data(), static_cast<uint32_t>(model.size()), 0);
  if (ret < 0) {
    std::fprintf(stderr, "net_check: rknn_init %d\n", ret);
    return 1;
  }
  rknn_input input{};
  input.index = 0;
  input.buf = feats.data();
  input.size = static_cast<uint32_t>(window);
  input.pass_through = 0;
  input.type = RKNN_TENSOR_FLOAT32;
  input.fmt = RKNN_TENSOR_NHWC;
  std::vector<float> scores(kClasses, -1.0f);
  rknn_output output{};
  output.want_float = 1;
  output.is_prealloc = 1;
  output.index = 0;
  output.buf = scores.data();
  output.size = kClasses * sizeof(float);
  if ((ret = rknn_inputs_set(ctx, 1, &input)) < 0 ||
      (ret = rknn_run(ctx, nullptr)) < 0 ||
      (ret = rknn_outputs_get(ctx, 1, &output, nullptr)) < 0) {
    std::fprintf(stderr, "net_check: runtime call failed %d\n", ret);
    rknn_destroy(ctx);
    return 1;
  }
  rknn_destroy(ctx);
  for (float s : scores) std::printf("%.9g\n", s);
  return 0;
}
