// Per-frame cost of the detection pass with a fixture model (inference nearly free),
// beside the image operations the pass is built from, measured in the same binary:
// format conversion, grey conversion, 7x7 blur, difference, threshold, 11x11 closing
// and contour search (OpenCV on one thread, every destination image kept from frame to
// frame as the cheapest caller would).
//
// Four streams (640x640 packed, 1280x720, 1920x1080 and 2560x1440 NV12) and the three
// regimes of the pass, each held steady:
// - skip: a settled, unchanging scene;
// - change: a square that moves inside fence 1 every frame, so every frame runs the
//   detector on the region image;
// - settle: a quiet scene whose answer never settles (the configuration alternates
//   between two fence layouts that count the detector's one box differently), so
//   every frame runs the detector on the whole frame.
//
// A host's heap has a history, and the pass must cost the same whatever it is. Before
// any benchmark runs, the heap is churned as a camera host's is: frame-sized buffers
// (up to a 1080p colour frame) are allocated, written and freed, with small long-lived
// blocks left between them. Freeing them raises glibc's threshold for serving large
// blocks from the heap, which then hands freed space at its top back to the system, so
// a pass that allocates large images would fault its pages in again every frame.
// `--heap=fresh` skips the churn. Page faults per pass are reported as "faults".
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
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
const Stream kStreams[] = {{640, 640, 0}, {1280, 720, 3}, {1920, 1080, 3}, {2560, 1440, 3}};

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
StoopwatchConfig thirds(const Stream &s) {
    const int third = s.width / 3;
    return testsupport::hostConfig(
        s.width, s.height,
        {testsupport::Fence{0, 0, third, s.height}, testsupport::Fence{third, 0, 2 * third, s.height},
         testsupport::Fence{2 * third, 0, s.width, s.height}},
        s.format);
}

// One engine for the whole program, with a fixture that reports one box near the
// top-left corner of every frame (in no fence of thirds() beyond the first; in all
// three fences of a whole-frame layout).
class Engine {
public:
    Engine() {
        zvlog_set_level(ZVLOG_OFF);
        testsupport::DetectorFixture fixture;
        fixture.setPassingCell(32, 0, 2, 3);
        fixture.writeTo(m_models.path());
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

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Counts the page faults of the timed loop; reported per iteration.
class FaultCounter {
public:
    explicit FaultCounter(benchmark::State &state) : m_state(state), m_start(minorFaults()) {}
    ~FaultCounter() {
        m_state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - m_start),
                                                        benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State &m_state;
    long m_start;
};

void BM_PrescribedOperations(benchmark::State &state) {
    const Stream &s = kStreams[state.range(0)];
    const bool change = state.range(1) != 0;
    const auto background = frameBytes(s);
    const auto frame = change ? frameBytes(s, cv::Rect(s.width / 8, s.height / 4, 120, 120)) : background;

    cv::Mat image, grey, blurred, mask;
    auto toImage = [&](const std::vector<unsigned char> &bytes) {
        auto *data = const_cast<unsigned char *>(bytes.data());
        if (s.format == 0)
            cv::Mat(s.height, s.width, CV_8UC3, data).copyTo(image);
        else
            cv::cvtColor(cv::Mat(s.height * 3 / 2, s.width, CV_8UC1, data), image, cv::COLOR_YUV2BGR_NV12);
    };
    auto blurredGrey = [&](cv::Mat &out) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey, out, cv::Size(7, 7), 0, 0);
    };
    cv::Mat bg;
    toImage(background);
    blurredGrey(bg);
    const cv::Mat kernel = cv::Mat::ones(11, 11, CV_8U);
    std::vector<std::vector<cv::Point>> contours;
    FaultCounter faults(state);
    for (auto _ : state) {
        toImage(frame);
        blurredGrey(blurred);
        cv::absdiff(blurred, bg, mask);
        cv::threshold(mask, mask, 30, 255, cv::THRESH_BINARY);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        benchmark::DoNotOptimize(contours.data());
    }
    state.counters["contours"] = static_cast<double>(contours.size());
}

void BM_PassSkip(benchmark::State &state) {
    if (!engine().ok()) return state.SkipWithError("engine did not initialise");
    const Stream &s = kStreams[state.range(0)];
    UpdatePackageConfig_v1(thirds(s));
    const auto frame = frameBytes(s);
    // Settle: nine frames against the first (black) background, then five equal texts.
    for (int i = 0; i < 20; ++i) detect(frame);
    if (!detect(frame).empty()) return state.SkipWithError("the scene did not settle");
    FaultCounter faults(state);
    for (auto _ : state) benchmark::DoNotOptimize(PackageDetect_v1(frame.data(), static_cast<int>(frame.size())));
}

void BM_PassChange(benchmark::State &state) {
    if (!engine().ok()) return state.SkipWithError("engine did not initialise");
    const Stream &s = kStreams[state.range(0)];
    UpdatePackageConfig_v1(thirds(s));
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
    FaultCounter faults(state);
    for (auto _ : state) {
        const auto &f = frames[i++ % frames.size()];
        benchmark::DoNotOptimize(PackageDetect_v1(f.data(), static_cast<int>(f.size())));
    }
}

void BM_PassSettle(benchmark::State &state) {
    if (!engine().ok()) return state.SkipWithError("engine did not initialise");
    const Stream &s = kStreams[state.range(0)];
    // The box counts in all three fences of the first layout and in two of the second:
    // every update empties the fences, and the answer flips from frame to frame.
    StoopwatchConfig layouts[2] = {testsupport::hostConfig(s.width, s.height, s.format),
                                   testsupport::hostConfig(s.width, s.height, s.format)};
    layouts[1].cfgThirdVirtualFenceRight = 0;
    const auto frame = frameBytes(s);
    // Nine frames make the scene the background; two more show the answer flipping.
    size_t k = 0;
    std::string texts[11];
    for (std::string &text : texts) {
        UpdatePackageConfig_v1(layouts[k++ % 2]);
        text = detect(frame);
    }
    if (texts[9].empty() || texts[9] == texts[10]) return state.SkipWithError("the answer did not flip");
    FaultCounter faults(state);
    for (auto _ : state) {
        UpdatePackageConfig_v1(layouts[k++ % 2]);
        benchmark::DoNotOptimize(PackageDetect_v1(frame.data(), static_cast<int>(frame.size())));
    }
}

void streams(benchmark::internal::Benchmark *b) { b->ArgName("stream")->DenseRange(0, 3); }
void streamsBothScenes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream", "change"});
    for (int stream = 0; stream < 4; ++stream)
        for (int change : {0, 1}) b->Args({stream, change});
}

// Frame-sized blocks allocated, written and freed, each followed by a small block that
// stays (a host's queues, strings, decoder state). The blocks are left allocated.
void churnHeap() {
    const size_t sizes[] = {256u << 10, 1u << 20, 1920u * 1080 * 3 / 2, 1920u * 1080 * 3};
    for (int round = 0; round < 8; ++round)
        for (size_t size : sizes) {
            void *frame = malloc(size);
            if (frame != nullptr) memset(frame, round, size);
            void *kept = malloc(1024u * static_cast<size_t>(1 + round));
            benchmark::DoNotOptimize(kept);
            free(frame);
        }
}

}  // namespace

// stream 0: 640x640 packed; 1: 1280x720, 2: 1920x1080, 3: 2560x1440, all NV12.
BENCHMARK(BM_PrescribedOperations)->Apply(streamsBothScenes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassSkip)->Apply(streams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassChange)->Apply(streams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassSettle)->Apply(streams)->Unit(benchmark::kMillisecond);

// OpenCV runs single-threaded here so that the CPU times count all the work done.
int main(int argc, char **argv) {
    bool churn = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--heap=fresh") == 0) {
            churn = false;
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (churn) churnHeap();
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
