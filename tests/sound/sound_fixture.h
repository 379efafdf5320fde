// Model directories, audio and reference features for the sound engine's suites.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rknn_api.h"
#include "rknn_fixture.h"
#include "temp_dir.h"

class AudioRecognitionImpl;

// Opens the engine's runtime context to the tests.
struct EarshotProbe {
    // The context of the network of the process-wide engine; 0 when not initialised.
    static rknn_context engineContext();
    static rknn_context context(const AudioRecognitionImpl &network);
};

namespace testsupport {

constexpr int kClasses = 527;
constexpr int kBins = 64;
constexpr int kWindowFrames = 501;
// 100 ms blocks; 51 of them are the fewest that fill a window (507 frames).
constexpr int kBlock = 1600;
constexpr int kBlocksPerWindow = 51;

using Frames = std::vector<std::vector<float>>;

// kClasses scores, 0 except the given (class, score) pairs.
std::vector<float> scoresWith(const std::vector<std::pair<int, float>> &entries);
// "<i> label<i>" lines for i < count, each ending in a newline.
std::string numberedLabels(int count = kClasses);

// A fixture network with the engine's tensor shapes (input 1x1x501x64 float, output
// 1x527) whose window i is answered with runs[min(i, n-1)].
rknn_fixture::Model soundModel(const std::vector<std::vector<float>> &runs);

// A model directory: "cedmini5s.rknn" and, unless labels is null, "clszh.txt".
class SoundModelDir {
public:
    explicit SoundModelDir(const rknn_fixture::Model &model, const char *labels);
    explicit SoundModelDir(const std::vector<std::vector<float>> &runs = {std::vector<float>(kClasses, 0.0f)},
                           const std::string &labels = numberedLabels());
    // The directory with a trailing "/", as the engine wants it.
    std::string path() const { return m_dir.path() + "/"; }
    const TempDir &dir() const { return m_dir; }

private:
    TempDir m_dir;
};

// Deterministic white noise of the given peak amplitude.
std::vector<int16_t> noise(size_t samples, uint32_t seed, int amplitude = 8000);
// Hands audio to IdentifyVoice block by block, each block in a buffer of exactly
// blockLength samples; audio.size() must be a multiple of blockLength.
void feed(const std::vector<int16_t> &audio, int blockLength = kBlock);
// Audio of `blocks` noise blocks.
std::vector<int16_t> windowAudio(uint32_t seed, int blocks = kBlocksPerWindow);
// One window of silence with a 10 ms burst of noise near the middle of frame 324,
// which frames 325 and 323 see nearer their edges (325 a little more of it).
std::vector<int16_t> burstWindow();

// The feature frames the engine computes from this audio.
Frames referenceFeatures(const std::vector<int16_t> &audio);
// kWindowFrames frames from `first` on, laid out as the network's input.
std::vector<float> networkInput(const Frames &frames, size_t first = 0);
// What a network context was last handed, as floats (all of it, also when it is
// longer than a window); empty for a context the runtime does not know.
std::vector<float> lastInput(rknn_context context);
// The same for the running engine's network.
std::vector<float> lastEngineInput();
// DeInitEngine with its records kept off the test's output; then no runtime
// context may be left.
void stopEngine();
// The runtime's call trace since the last rknn_host_trace_reset.
std::string runtimeTrace();
// Threads of this process.
int threadCount();

}  // namespace testsupport
