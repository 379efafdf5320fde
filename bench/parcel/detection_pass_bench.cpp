// Per-frame cost of the detection pass with a fixture model (inference nearly free),
// beside the image operations the pass is built from, measured in the same binary:
// format conversion, grey conversion, 7x7 blur, difference, threshold, 11x11 closing
// and contour search (OpenCV on one thread). Two streams (640x640 packed, 1920x1080 NV12) and two regimes:
// skip (a settled, unchanging scene) and change near a fence (a square that moves
// inside fence 1 every frame, so every frame runs the detector on the cut-out image).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector_fixture.h"
#include "engine_probe.h"
#include "stoopwatch_api.h"
#include "temp_dir.h"
#include "zvlog_host.h"

namespace {

struct Stream {
    int width, height, format;
};
const Stream kStreams[] = {{640, 640, 0}, {1920, 1080, 3}};

// A frame as the host delivers it: a textured scene, with a bright square at `square`
// when its width is non-zero. NV12 frames are given 3 bytes a pixel, as configured.
std::vector<unsigned char> frameBytes(const Stream &s, cv::Rect square = {}) {
    cv::Mat scene(s.height, s.width, CV_8UC3);
    cv::theRNG().state = 7;
    cv::randu(scene, cv::Scalar::all(40), cv::Scalar::all(90));
    cv::GaussianBlur(scene, scene, cv::Size(9, 9), 0);
    if (square.width > 0) scene(square).setTo(cv::Scalar::all(250));
    if (s.format == 0) return std::vector<unsigned char>(scene.data, scene.data + scene.total() * 3);
    cv::Mat i420;
    cv::cvtColor(scene, i420, cv::COLOR_BGR2YUV_I420);
    const size_t luma = scene.total(), quarter = luma / 4;
    std::vector<unsigned char> bytes(luma * 3, 0);
    std::copy(i420.data, i420.data + luma, bytes.begin());
    for (size_t i = 0; i < quarter; ++i) {
        bytes[luma + 2 * i] = i420.data[luma + i];
        bytes[luma + 2 * i + 1] = i420.data[luma + quarter + i];
    }
    return bytes;
}

// Fence 1 the left third of the frame, fence 2 the middle third, fence 3 the rest.
StoopwatchConfig configFor(const Stream &s) {
    const int third = s.width / 3;
    return testsupport::hostConfig(
        s.width, s.height,
        {testsupport::Fence{0, 0, third, s.height}, testsupport::Fence{third, 0, 2 * third, s.height},
         testsupport::Fence{2 * third, 0, s.width, s.height}},
        s.format);
}

// One engine for the whole program, loaded with a fixture that reports nothing.
class Engine {
public:
    Engine() {
        zvlog_set_level(ZVLOG_OFF);
        testsupport::DetectorFixture().writeTo(m_models.path());
        m_ok = InitPackageEngine_v1(m_models.path().c_str()) == 0;
    }
    bool ok() const { return m_ok; }

private:
    testsupport::TempDir m_models;
    bool m_ok = false;
};

Engine &engine() {
    static Engine e;
    return e;
}

std::string detect(const std::vector<unsigned char> &frame) {
    return PackageDetect_v1(frame.data(), static_cast<int>(frame.size()));
}

void BM_PrescribedOperations(benchmark::State &state) {
    const Stream &s = kStreams[state.range(0)];
    const bool change = state.range(1) != 0;
    const auto background = frameBytes(s);
    const auto frame = change ? frameBytes(s, cv::Rect(s.width / 8, s.height / 4, 120, 120)) : background;

    auto toImage = [&](const std::vector<unsigned char> &bytes) {
        cv::Mat img;
        auto *data = const_cast<unsigned char *>(bytes.data());
        if (s.format == 0)
            img = cv::Mat(s.height, s.width, CV_8UC3, data).clone();
        else
            cv::cvtColor(cv::Mat(s.height * 3 / 2, s.width, CV_8UC1, data), img, cv::COLOR_YUV2BGR_NV12);
        return img;
    };
    auto blurredGrey = [](const cv::Mat &img) {
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey, grey, cv::Size(7, 7), 0, 0);
        return grey;
    };
    const cv::Mat bg = blurredGrey(toImage(background));
    const cv::Mat kernel = cv::Mat::ones(11, 11, CV_8U);
    size_t found = 0;
    for (auto _ : state) {
        const cv::Mat grey = blurredGrey(toImage(frame));
        cv::Mat mask;
        cv::absdiff(grey, bg, mask);
        cv::threshold(mask, mask, 30, 255, cv::THRESH_BINARY);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        found = contours.size();
        benchmark::DoNotOptimize(contours.data());
    }
    state.counters["contours"] = static_cast<double>(found);
}

void BM_PassSkip(benchmark::State &state) {
    if (!engine().ok()) return state.SkipWithError("engine did not initialise");
    const Stream &s = kStreams[state.range(0)];
    UpdatePackageConfig_v1(configFor(s));
    const auto frame = frameBytes(s);
    // Settle: nine frames against the first (black) background, then five equal texts.
    for (int i = 0; i < 20; ++i) detect(frame);
    if (!detect(frame).empty()) return state.SkipWithError("the scene did not settle");
    for (auto _ : state) benchmark::DoNotOptimize(PackageDetect_v1(frame.data(), static_cast<int>(frame.size())));
}

void BM_PassChangeNearFence(benchmark::State &state) {
    if (!engine().ok()) return state.SkipWithError("engine did not initialise");
    const Stream &s = kStreams[state.range(0)];
    UpdatePackageConfig_v1(configFor(s));
    // Nine places apart from each other, one more than the background's refresh period,
    // so no frame ever matches the background taken from an earlier one.
    std::vector<std::vector<unsigned char>> frames;
    for (int k = 0; k < 9; ++k)
        frames.push_back(frameBytes(s, cv::Rect(20 + 180 * (k % 3), 20 + 180 * (k / 3), 120, 120)));
    // The frames come round in one unbroken cycle, from the first settling frame on.
    size_t i = 0;
    for (; i < 18; ++i) detect(frames[i % frames.size()]);
    for (; i < 27; ++i)
        if (detect(frames[i % frames.size()]).empty())
            return state.SkipWithError("a frame did not reach the detector");
    for (auto _ : state) {
        const auto &f = frames[i++ % frames.size()];
        benchmark::DoNotOptimize(PackageDetect_v1(f.data(), static_cast<int>(f.size())));
    }
}

void streams(benchmark::internal::Benchmark *b) { b->ArgName("stream")->Arg(0)->Arg(1); }
void streamsBothScenes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream", "change"});
    for (int stream : {0, 1})
        for (int change : {0, 1}) b->Args({stream, change});
}

}  // namespace

// stream 0: 640x640 packed; stream 1: 1920x1080 NV12.
BENCHMARK(BM_PrescribedOperations)->Apply(streamsBothScenes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassSkip)->Apply(streams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassChangeNearFence)->Apply(streams)->Unit(benchmark::kMillisecond);

// OpenCV runs single-threaded here so that the CPU times count all the work done.
int main(int argc, char **argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
