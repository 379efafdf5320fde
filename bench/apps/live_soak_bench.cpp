// Memory of a long live run of parcel-run: its live path (LiveFrameSource taking
// frames at the source's pace, the engine through its public header, the report)
// for thousands of frames, the source lost and reopened every 100 of them: a short
// video read as a "stream" ends, and each end is a lost stream reopened. The
// counters give the resident memory after a warm-up and at the end, and the growth
// per 1000 frames, which must stay near 0 for a camera watched for hours.
//
// The video is small (320x180, made here) and the tiny test detector stands in for
// the demo network, so that the run takes a minute, not hours: the reading thread
// decodes as fast as it can, and every frame the engine has no time for is decoded
// in vain. A second benchmark puts a day's worth of frames (10 fps) through the
// report alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "frame_format.h"
#include "live_source.h"
#include "parcel_report.h"
#include "stoopwatch_api.h"

using namespace runner;

namespace {

double residentMiB() {
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void reportGrowth(benchmark::State &state, double warm, double end, long frames) {
    state.counters["rss_after_warmup_MiB"] = warm;
    state.counters["rss_end_MiB"] = end;
    state.counters["growth_KiB_per_1000_frames"] = (end - warm) * 1024.0 * 1000.0 / static_cast<double>(frames);
}

// A doorstep of 100 frames where a bright square comes and goes.
std::string makeVideo(const std::string &dir) {
    const std::string path = dir + "/doorstep.avi";
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 180));
    for (int i = 0; i < 100; ++i) {
        cv::Mat picture(180, 320, CV_8UC3, cv::Scalar(40, 40, 40));
        if (i % 40 >= 20) cv::rectangle(picture, cv::Rect(60 + i % 20, 60, 48, 48), cv::Scalar(255, 200, 90), cv::FILLED);
        writer.write(picture);
    }
    return path;
}

void BM_LiveRunMemory(benchmark::State &state) {
    const long frames = state.range(0), warmup = 500;
    const std::string models = (std::filesystem::temp_directory_path() / "bench_live_soak").string();
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(TINY_DETECTOR_ONNX, models + "/package_detect.rknn",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string video = makeVideo(models);
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        if (InitPackageEngine_v1(models.c_str()) != 0) {
            state.SkipWithError("the engine cannot load the tiny detector");
            break;
        }
        LiveOptions options;
        options.firstRetry = std::chrono::milliseconds(1);
        long reopened = 0;
        options.notice = [&](const std::string &message) { reopened += message.find(" is back ") != std::string::npos; };
        std::string error;
        auto source = LiveFrameSource::open(video, options, error);
        if (!source) {
            state.SkipWithError(error.c_str());
            break;
        }
        const cv::Size size = source->size();
        StoopwatchConfig config;
        std::memset(&config, 0, sizeof config);
        config.cfgWidth = size.width;
        config.cfgHeight = size.height;
        config.cfgDims = 3;
        config.cfgFormat = STOOPWATCH_FORMAT_PACKED;
        config.cfgSensitivityLevel = 3;
        config.cfgLimitPackage = 10;
        config.cfgFirstVirtualFenceRight = size.width;
        config.cfgFirstVirtualFenceBottom = size.height;
        UpdatePackageConfig_v1(config);
        ParcelReport report(sink, true);
        std::vector<uint8_t> buffer(static_cast<size_t>(size.width) * size.height * 3);
        Frame frame;
        double warm = 0;
        for (long n = 0; n < frames && source->next(frame, error); ++n) {
            encodeFrame(frame.bgr, STOOPWATCH_FORMAT_PACKED, buffer);
            const std::string text = PackageDetect_v1(buffer.data(), static_cast<int>(buffer.size()));
            report.frame({source->index(), source->time(), text, 1.0});
            if (n + 1 == warmup) warm = residentMiB();
        }
        report.setDropped(source->dropped());
        report.summary();
        reportGrowth(state, warm, residentMiB(), frames - warmup);
        state.counters["reopened"] = static_cast<double>(reopened);
        state.counters["dropped"] = static_cast<double>(source->dropped());
        source.reset();
        DeInitPackageEngine_v1();
    }
    std::fclose(sink);
}
BENCHMARK(BM_LiveRunMemory)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReportMemory(benchmark::State &state) {
    const long frames = state.range(0), warmup = 10000;
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        ParcelReport report(sink, false);
        double warm = 0;
        for (long i = 0; i < frames; ++i) {
            // Somebody walks past every minute, and the times vary as a detector's do.
            const char *text = i % 600 < 20 ? "1,0,0" : i % 3 == 0 ? "0,0,0" : "";
            report.frame({i, static_cast<double>(i) / 10, text, 5.0 + static_cast<double>(i % 997) / 7.0});
            if (i + 1 == warmup) warm = residentMiB();
        }
        report.summary();
        reportGrowth(state, warm, residentMiB(), frames - warmup);
    }
    std::fclose(sink);
}
BENCHMARK(BM_ReportMemory)->Arg(24L * 3600 * 10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
