// What the engine costs around its network: the host's call per 100 ms block, and
// the delay from the call that completes a window to the window's Notify, beside
// the network's own time. Networks: a fixture (answers at once) and the tiny ONNX
// network of the tests; the demo network of models/sound, when present, for its
// own time only (it reports nothing on the benchmark's audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "feature_inference.h"
#include "quiet_streams.h"
#include "sound_fixture.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when each event arrived.
class TimedCallback : public ISedCallBack {
public:
    int Notify(int, float) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(Clock::now());
        m_changed.notify_all();
        return 0;
    }
    Clock::time_point waitForEvent(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_times.size() >= n; });
        return m_times[n - 1];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
};

enum NetworkKind { kFixture = 0, kTiny = 1, kDemo = 2 };

// A model directory whose network reports the window below.
class Models {
public:
    explicit Models(NetworkKind kind) : m_fixture({scoresWith({{23, 0.9f}})}) {
        if (kind == kTiny) writeFile(m_fixture.dir().file("cedmini5s.rknn"), readFile(TINY_TAGGER_ONNX));
        if (kind == kDemo) writeFile(m_fixture.dir().file("cedmini5s.rknn"), readFile(DEMO_SOUND_NETWORK));
    }
    std::string path() const { return m_fixture.path(); }

private:
    SoundModelDir m_fixture;
};

void BM_IdentifyVoice100ms(benchmark::State &state) {
    QuietStreams quiet;
    SoundModelDir models;  // never reports, so nothing is discarded
    TimedCallback callback;
    InitEngine(0, kBlock, models.path().c_str(), &callback);
    const std::vector<int16_t> audio = windowAudio(1, 100);
    std::vector<int16_t> block(kBlock);
    size_t at = 0;
    for (auto _ : state) {
        std::copy_n(audio.begin() + static_cast<long>(at), kBlock, block.begin());
        benchmark::DoNotOptimize(IdentifyVoice(block.data()));
        at = (at + kBlock) % audio.size();
    }
    DeInitEngine();
}
BENCHMARK(BM_IdentifyVoice100ms)->Unit(benchmark::kMicrosecond);

void BM_CompletingCallToNotify(benchmark::State &state) {
    QuietStreams quiet;
    const Models models(static_cast<NetworkKind>(state.range(0)));
    const std::vector<int16_t> audio = burstWindow();
    for (auto _ : state) {
        // A fresh engine per window, so the pipeline surely starts empty.
        TimedCallback callback;
        InitEngine(0, kBlock, models.path().c_str(), &callback);
        feed(std::vector<int16_t>(audio.begin(), audio.end() - kBlock));
        std::vector<int16_t> last(audio.end() - kBlock, audio.end());
        const Clock::time_point start = Clock::now();
        IdentifyVoice(last.data());
        const Clock::time_point notified = callback.waitForEvent(1);
        state.SetIterationTime(std::chrono::duration<double>(notified - start).count());
        DeInitEngine();
    }
}
BENCHMARK(BM_CompletingCallToNotify)
    ->ArgName("kind")
    ->Arg(kFixture)
    ->Arg(kTiny)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

void BM_NetworkForward(benchmark::State &state) {
    QuietStreams quiet;
    const Models models(static_cast<NetworkKind>(state.range(0)));
    AudioRecognitionImpl network;
    if (network.LoadModel(models.path().c_str()) != 0) {
        state.SkipWithError("the network cannot be loaded");
        return;
    }
    const Frames window = referenceFeatures(burstWindow());
    std::vector<float> scores;
    for (auto _ : state) {
        network.Forward(window, scores);
        benchmark::DoNotOptimize(scores.data());
    }
}
BENCHMARK(BM_NetworkForward)->ArgName("kind")->Arg(kFixture)->Arg(kTiny)->Arg(kDemo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
