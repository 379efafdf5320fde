// sound-run's input: a sound file read with libsndfile and brought to what the sound
// engine takes, 16-bit mono PCM at 16000 samples per second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

constexpr int kEngineRate = 16000;

struct Audio {
    std::vector<int16_t> samples;  // mono, kEngineRate
    int sourceRate = 0;
    int sourceChannels = 0;
    bool converted = false;        // mixed down and/or resampled
};

// Reads `path`. 16 kHz mono files are taken sample for sample; other rates (8 kHz
// and above) and channel counts are mixed down to mono and resampled, unless
// `strict` is set, which refuses them. False with a one-line reason on failure.
bool readAudio(const std::string &path, bool strict, Audio &audio, std::string &error);

// Band-limited resampling (windowed sinc, cut off just below the lower of the two
// Nyquist frequencies). The result holds floor(in.size() * rateOut / rateIn) samples.
std::vector<float> resample(const std::vector<float> &in, int rateIn, int rateOut);

}  // namespace runner
