// Cost of everything the detector does around the network: decoding the three
// output tensors, and forward end to end with a fixture model whose inference is
// nearly free (copy, letterbox, runtime hand-over, decode, mapping). Then the
// same with the demo network, whose inference through the host runtime has a
// budget of 80 ms at 640x640 (the wall-clock median is the figure to read).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_package_impl.h"
#include "detector_fixture.h"
#include "temp_dir.h"
#include "zvlog_host.h"

struct DetectPackageImplProbe {
    static void decode(DetectPackageImpl &d, const std::vector<std::vector<float>> &tensors,
                       std::vector<Object> &objects) {
        static const int anchors[3][6] = {{10, 13, 16, 30, 33, 23}, {30, 61, 62, 45, 59, 119},
                                          {116, 90, 156, 198, 373, 326}};
        objects.clear();
        for (int i = 0; i < 3; ++i) d.__generate_proposals(tensors[i].data(), anchors[i], 8 << i, objects);
        d.__qsort_descent_inplace(objects);
        std::vector<int> picked;
        d.__nms_sorted_bboxes(objects, picked, 0.35f, false);
        benchmark::DoNotOptimize(picked.data());
    }
};

namespace {

// Logits for the three tensors; `passing` cells chosen at random pass both thresholds.
std::vector<std::vector<float>> tensors(int passing) {
    std::vector<std::vector<float>> t;
    for (int g : {80, 40, 20}) t.emplace_back(18u * g * g, -4.0f);
    std::mt19937 rng(1);
    for (int n = 0; n < passing; ++n) {
        auto &data = t[rng() % 3];
        const size_t plane = data.size() / 18, a = rng() % 3, cell = rng() % plane;
        for (int k = 0; k < 4; ++k) data[(a * 6 + k) * plane + cell] = static_cast<float>(rng() % 200) / 100.0f - 1.0f;
        data[(a * 6 + 4) * plane + cell] = 5.0f;
        data[(a * 6 + 5) * plane + cell] = static_cast<float>(rng() % 500) / 100.0f;
    }
    return t;
}

void BM_Decode(benchmark::State &state) {
    DetectPackageImpl detector;
    const auto t = tensors(static_cast<int>(state.range(0)));
    std::vector<Object> objects;
    for (auto _ : state) DetectPackageImplProbe::decode(detector, t, objects);
    state.counters["proposals"] = static_cast<double>(objects.size());
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Random frames of the size in the benchmark's arguments through forward, with
// the model the folder holds.
void forwardFrames(benchmark::State &state, const std::string &modelDir) {
    DetectPackageImpl detector;
    if (detector.LoadModel(modelDir.c_str()) != 0) {
        state.SkipWithError("model did not load");
        return;
    }
    cv::Mat img(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<Object> objects;
    for (auto _ : state) benchmark::DoNotOptimize(detector.forward(img, objects));
}

void BM_ForwardWithFixture(benchmark::State &state) {
    zvlog_set_level(ZVLOG_OFF);
    testsupport::TempDir dir;
    testsupport::DetectorFixture fixture;
    fixture.setPassingCell(16, 0, 10, 10);
    fixture.writeTo(dir.path());
    forwardFrames(state, dir.path());
}
BENCHMARK(BM_ForwardWithFixture)->Args({640, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_ForwardWithDemoNetwork(benchmark::State &state) {
    zvlog_set_level(ZVLOG_OFF);
    testsupport::TempDir dir;
    std::filesystem::copy_file(DEMO_PARCEL_NETWORK, dir.path() + "/package_detect.rknn");
    forwardFrames(state, dir.path());
}
BENCHMARK(BM_ForwardWithDemoNetwork)
    ->Args({640, 640})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
