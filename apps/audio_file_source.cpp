#include "wav_input.h"

#include <sys/stat.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace runner {

namespace {

constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 384000;
// An hour of 16 kHz audio, or the same number of source samples: far beyond any
// sample, small enough that the buffers stay reasonable.
constexpr sf_count_t kMostSamples = 3600LL * 384000LL;

struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

std::string describe(int rate, int channels) {
    return std::to_string(rate) + " Hz with " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

int16_t toSample(float v) {
    const float scaled = std::round(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

std::vector<float> resample(const std::vector<float> &in, int rateIn, int rateOut) {
    const size_t outCount = static_cast<size_t>(static_cast<double>(in.size()) * rateOut / rateIn);
    std::vector<float> out(outCount);
    // Cut-off in cycles per input sample, a little below the lower Nyquist frequency;
    // the kernel spans 16 zero crossings of its sinc.
    const double cutoff = 0.47 * std::min(rateIn, rateOut) / rateIn;
    const double halfWidth = 8.0 / cutoff;
    const long reach = static_cast<long>(std::ceil(halfWidth)) + 1;
    const size_t taps = static_cast<size_t>(2 * reach + 1);
    // Output sample n sits at input position n * rateIn / rateOut, whose fraction
    // repeats every rateOut / gcd outputs: one kernel per fraction, computed once.
    const long g = std::gcd(rateIn, rateOut);
    const long phases = rateOut / g;
    std::vector<float> kernels(static_cast<size_t>(phases) * taps);
    for (long k = 0; k < phases; ++k) {
        const double fraction = static_cast<double>(k * g) / rateOut;
        for (long j = -reach; j <= reach; ++j) {
            const double x = static_cast<double>(j) - fraction;
            double w = 0;
            if (std::abs(x) < halfWidth) {
                const double arg = 2 * cutoff * x;
                const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
                const double r = x / halfWidth;
                w = 2 * cutoff * sinc * (0.42 + 0.5 * std::cos(M_PI * r) + 0.08 * std::cos(2 * M_PI * r));
            }
            kernels[static_cast<size_t>(k) * taps + static_cast<size_t>(j + reach)] = static_cast<float>(w);
        }
    }
    const long size = static_cast<long>(in.size());
    for (size_t n = 0; n < outCount; ++n) {
        const long long position = static_cast<long long>(n) * rateIn;
        const long base = static_cast<long>(position / rateOut);
        const float *kernel = &kernels[static_cast<size_t>((position % rateOut) / g) * taps];
        double sum = 0;
        for (long j = std::max(-reach, -base); j <= reach && base + j < size; ++j)
            sum += static_cast<double>(in[static_cast<size_t>(base + j)]) * kernel[j + reach];
        out[n] = static_cast<float>(sum);
    }
    return out;
}

bool readAudio(const std::string &path, bool strict, Audio &audio, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "'" + path + "': " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "'" + path + "' is a folder, not a sound file";
        return false;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = "'" + path + "' is not a sound file that can be read (" + sf_strerror(nullptr) + ")";
        return false;
    }
    audio.sourceRate = info.samplerate;
    audio.sourceChannels = info.channels;
    if (info.frames <= 0) {
        error = "'" + path + "' holds no audio";
        return false;
    }
    if (info.channels <= 0 || info.frames > kMostSamples / info.channels) {
        error = "'" + path + "' is too long (more than an hour of audio)";
        return false;
    }
    const bool asIs = info.samplerate == kEngineRate && info.channels == 1;
    if (!asIs && strict) {
        error = "'" + path + "' is " + describe(info.samplerate, info.channels) +
                "; the engine takes 16000 Hz mono (leave out --strict to convert)";
        return false;
    }
    if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
        error = "'" + path + "' is " + describe(info.samplerate, info.channels) + "; only rates from " +
                std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
                " Hz can be converted to the engine's 16000 Hz";
        return false;
    }
    const size_t frames = static_cast<size_t>(info.frames);
    if (asIs) {
        audio.samples.resize(frames);
        const sf_count_t got = sf_readf_short(file.get(), audio.samples.data(), info.frames);
        if (got <= 0) {
            error = "cannot read the samples of '" + path + "' (" + sf_strerror(file.get()) + ")";
            return false;
        }
        audio.samples.resize(static_cast<size_t>(got));
        audio.converted = false;
        return true;
    }
    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<float> interleaved(frames * channels);
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (got <= 0) {
        error = "cannot read the samples of '" + path + "' (" + sf_strerror(file.get()) + ")";
        return false;
    }
    std::vector<float> mono(static_cast<size_t>(got));
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
        mono[i] = static_cast<float>(sum / static_cast<double>(channels));
    }
    if (info.samplerate != kEngineRate) mono = resample(mono, info.samplerate, kEngineRate);
    audio.samples.resize(mono.size());
    std::transform(mono.begin(), mono.end(), audio.samples.begin(), toSample);
    audio.converted = true;
    if (audio.samples.empty()) {
        error = "'" + path + "' is too short to give a single sample at 16000 Hz";
        return false;
    }
    return true;
}

}  // namespace runner
