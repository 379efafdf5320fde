// Memory over long runs: the heap a host process keeps after each Init/DeInit cycle of
// each engine, and after 10,000 parcel frames. Measured as the growth of the heap in use
// (mallinfo2) from the end of a warm-up, so first-use allocations of OpenCV and the C++
// library do not count. A steady engine reports about 0.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detector_fixture.h"
#include "earshot_api.h"
#include "engine_probe.h"
#include "quiet_streams.h"
#include "sound_fixture.h"
#include "stoopwatch_api.h"

namespace {

double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Runs `step` `warmUp` times, then the benchmark's iterations, and reports the heap
// growth over the latter, per `per` steps.
template <typename Step>
void measureGrowth(benchmark::State &state, const char *counter, double per, int warmUp, Step step) {
    QuietStreams quiet;
    for (int i = 0; i < warmUp; ++i) step();
    malloc_trim(0);
    const double before = heapInUse();
    for (auto _ : state) step();
    malloc_trim(0);
    const double after = heapInUse();
    state.counters[counter] = (after - before) * per / static_cast<double>(state.iterations());
}

void soundCycle(const std::string &dir, const std::vector<int16_t> &block) {
    static ISedCallBack callback;
    InitEngine(0, static_cast<int>(block.size()), dir.c_str(), &callback);
    std::vector<int16_t> copy = block;
    IdentifyVoice(copy.data());
    DeInitEngine();
}

// The demo network of models/sound, as a device runs it (the label file beside it).
void BM_SoundInitDeInitDemoNetwork(benchmark::State &state) {
    if (access(DEMO_SOUND_DIR "/cedmini5s.rknn", R_OK) != 0) {
        state.SkipWithError("no demo network in models/sound");
        return;
    }
    const std::vector<int16_t> block = testsupport::noise(1600, 1);
    measureGrowth(state, "heap_bytes_per_cycle", 1, 3, [&] { soundCycle(DEMO_SOUND_DIR "/", block); });
}
BENCHMARK(BM_SoundInitDeInitDemoNetwork)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_SoundInitDeInitFixture(benchmark::State &state) {
    const testsupport::SoundModelDir models;
    const std::vector<int16_t> block = testsupport::noise(1600, 1);
    measureGrowth(state, "heap_bytes_per_cycle", 1, 3, [&] { soundCycle(models.path(), block); });
}
BENCHMARK(BM_SoundInitDeInitFixture)->Iterations(200)->Unit(benchmark::kMillisecond);

struct ParcelModels {
    ParcelModels() {
        testsupport::DetectorFixture fixture;
        fixture.setPassingCell(32, 0, 2, 2);
        fixture.writeTo(dir.path());
    }
    testsupport::TempDir dir;
};

void BM_ParcelInitDeInit(benchmark::State &state) {
    const ParcelModels models;
    measureGrowth(state, "heap_bytes_per_cycle", 1, 3, [&] {
        InitPackageEngine_v1(models.dir.path().c_str());
        DeInitPackageEngine_v1();
    });
}
BENCHMARK(BM_ParcelInitDeInit)->Iterations(200)->Unit(benchmark::kMillisecond);

// Small frames that alternate, so that every pass finds a change and runs the detector.
void BM_ParcelFrames(benchmark::State &state) {
    const ParcelModels models;
    if (InitPackageEngine_v1(models.dir.path().c_str()) != 0) {
        state.SkipWithError("the parcel engine does not load its fixture");
        return;
    }
    UpdatePackageConfig_v1(testsupport::hostConfig(64, 48));
    std::vector<unsigned char> frames[2] = {std::vector<unsigned char>(64 * 48 * 3, 20),
                                            std::vector<unsigned char>(64 * 48 * 3, 200)};
    size_t n = 0;
    measureGrowth(state, "heap_bytes_per_10000_frames", 10000, 100, [&] {
        std::vector<unsigned char> &frame = frames[n++ % 2];
        benchmark::DoNotOptimize(PackageDetect_v1(frame.data(), static_cast<int>(frame.size())));
    });
    DeInitPackageEngine_v1();
}
BENCHMARK(BM_ParcelFrames)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
