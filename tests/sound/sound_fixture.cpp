/*
 * Supplies the sound tests with fixture networks in temporary model folders, repeatable audio and
 * views of what reached the runtime. A test gives its scores to SoundModelDir, starts the engine
 * on that folder and pushes audio in through feed. referenceFeatures runs the same audio through a
 * separate pipeline with the engine's configuration, so networkInput of those frames can be
 * compared with lastEngineInput. stopEngine shuts the engine down and checks that no runtime
 * context outlives it.
 */
#include "sound_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <stdexcept>

#include "earshot.h"
#include "earshot_api.h"
#include "feature_inference.h"
#include "feature_settings.h"
#include "rknn_host.h"
#include "sed_impl.h"
#include "stream_capture.h"

#include <gtest/gtest.h>

// Yields 0 while the engine has no m_pSed or no m_pSpotter, so it can be called before the engine
// is set up.
rknn_context EarshotProbe::engineContext() {
    earshot_v1 *engine = earshot::GetInstance();
    if (!engine->m_pSed || !engine->m_pSed->m_pSpotter) return 0;
    return engine->m_pSed->m_pSpotter->m_ctx;
}

rknn_context EarshotProbe::context(const AudioRecognitionImpl &network) { return network.m_ctx; }

namespace testsupport {

std::vector<float> scoresWith(const std::vector<std::pair<int, float>> &entries) {
    std::vector<float> scores(kClasses, 0.0f);
    // An index outside 0 to kClasses - 1 throws; if a class is listed twice, the later score wins.
    for (const auto &entry : entries) scores.at(static_cast<size_t>(entry.first)) = entry.second;
    return scores;
}

std::string numberedLabels(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(i) + " label" + std::to_string(i) + "\n";
    return text;
}

rknn_fixture::Model soundModel(const std::vector<std::vector<float>> &runs) {
    rknn_fixture::Model model;
    rknn_fixture::Tensor input;
    input.name = "fbank";
    input.dims = {1, 1, static_cast<uint32_t>(kWindowFrames), static_cast<uint32_t>(kBins)};
    model.inputs.push_back(input);
    rknn_fixture::Tensor output;
    output.name = "scores";
    output.dims = {1, static_cast<uint32_t>(kClasses)};
    output.runs = runs;
    model.outputs.push_back(output);
    return model;
}

SoundModelDir::SoundModelDir(const rknn_fixture::Model &model, const char *labels) {
    if (!rknn_fixture::write(m_dir.file("cedmini5s.rknn"), model)) throw std::runtime_error("cannot write model");
    // Null leaves the label file absent, whereas an empty string creates an empty one.
    if (labels != nullptr) writeFile(m_dir.file("clszh.txt"), labels);
}

SoundModelDir::SoundModelDir(const std::vector<std::vector<float>> &runs, const std::string &labels)
    : SoundModelDir(soundModel(runs), labels.c_str()) {}

std::vector<int16_t> noise(size_t samples, uint32_t seed, int amplitude) {
    std::vector<int16_t> audio(samples);
    uint32_t state = seed * 2654435761u + 1u;
    for (auto &sample : audio) {
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are used because the low bits of such a generator repeat quickly. The
        // remainder spans -amplitude to +amplitude: 65535 with amplitude 100 gives 65535 % 201 -
        // 100 = -91.
        const int value = static_cast<int>(state >> 16) % (2 * amplitude + 1) - amplitude;
        sample = static_cast<int16_t>(value);
    }
    return audio;
}

void feed(const std::vector<int16_t> &audio, int blockLength) {
    // The length is tested for zero first, since the remainder would otherwise divide by it.
    if (blockLength <= 0 || audio.size() % static_cast<size_t>(blockLength) != 0)
        throw std::invalid_argument("audio is not a whole number of blocks");
    for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(blockLength)) {
        std::vector<int16_t> block(audio.begin() + static_cast<long>(at),
                                   audio.begin() + static_cast<long>(at) + blockLength);
        IdentifyVoice(block.data());
    }
}

std::vector<int16_t> windowAudio(uint32_t seed, int blocks) {
    return noise(static_cast<size_t>(blocks) * kBlock, seed);
}

std::vector<int16_t> burstWindow() {
    std::vector<int16_t> audio(static_cast<size_t>(kBlocksPerWindow) * kBlock, 0);
    const std::vector<int16_t> burst = noise(160, 5);
    // The burst fills samples 52036 to 52195; the rest of the window stays silent.
    std::copy(burst.begin(), burst.end(), audio.begin() + 324 * 160 + 196);
    return audio;
}

Frames referenceFeatures(const std::vector<int16_t> &audio) {
    const wenet::FeaturePipelineConfig config = earshot_features::EngineFeatureConfig();
    wenet::FeaturePipeline pipeline(config);
    pipeline.AcceptWaveform(audio);
    // Reading happens on this same thread, so without the end mark a Read short of frames would
    // wait forever.
    pipeline.set_input_finished();
    // Once finished, Read drains the queue and then reports the shortfall.
    Frames frames, window;
    bool full = true;
    while (full) {
        full = pipeline.Read(kWindowFrames, &window);
        // Appended before the loop tests full, because the last, incomplete Read still delivers
        // the remaining frames.
        frames.insert(frames.end(), window.begin(), window.end());
    }
    return frames;
}

std::vector<float> networkInput(const Frames &frames, size_t first) {
    std::vector<float> input;
    // Frames are joined in time order; at() throws if fewer than kWindowFrames follow first.
    for (size_t t = first; t < first + kWindowFrames; ++t) input.insert(input.end(), frames.at(t).begin(), frames.at(t).end());
    return input;
}

std::vector<float> lastInput(rknn_context context) {
    std::vector<float> input(static_cast<size_t>(kWindowFrames) * kBins);
    // The count is in bytes, hence the division below; a negative one is an error and gives an
    // empty vector.
    const int64_t n = rknn_host_last_input(context, 0, input.data(), input.size() * sizeof(float));
    if (n < 0) return {};
    input.resize(static_cast<size_t>(n) / sizeof(float));
    return input;
}

std::vector<float> lastEngineInput() { return lastInput(EarshotProbe::engineContext()); }

void stopEngine() {
    {
        // The capture ends with this scope, before the check, so a failure message is not
        // swallowed. The result of DeInitEngine is ignored because tests may have stopped the
        // engine already.
        StreamCapture quiet;
        DeInitEngine();
    }
    EXPECT_EQ(rknn_host_live_contexts(), 0);
}

std::string runtimeTrace() {
    // The first call only asks for the length, and the extra byte holds the terminator, which the
    // resize then cuts off: a trace of 3 characters needs a buffer of 4.
    std::string trace(rknn_host_trace(nullptr, 0) + 1, '\0');
    trace.resize(rknn_host_trace(&trace[0], trace.size()));
    return trace;
}

int threadCount() {
    int n = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        // Linux lists one numeric entry per thread here; the dot test skips "." and "..".
        while (dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++n;
        closedir(tasks);
    }
    return n;
}

}  // namespace testsupport
