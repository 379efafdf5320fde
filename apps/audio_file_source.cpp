#include "audio_file_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

namespace runner {

namespace {

constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 384000;
// Frames read from the file at a time: a few hundred kilobytes even for the widest
// files libsndfile opens.
constexpr sf_count_t kPieceFrames = 1024;

std::string describe(int rate, int channels) {
    return std::to_string(rate) + " Hz with " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Not-a-number (a float file can hold one) becomes silence; the rest is rounded and
// saturated, so no value reaches the conversion that it cannot take.
int16_t toSample(float v) {
    if (std::isnan(v)) return 0;
    const float scaled = std::round(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

Resampler::Resampler(int rateIn, int rateOut) : rateIn_(rateIn), rateOut_(rateOut), g_(std::gcd(rateIn, rateOut)) {
    // Cut-off in cycles per input sample, a little below the lower Nyquist frequency;
    // the kernel spans 16 zero crossings of its sinc.
    const double cutoff = 0.47 * std::min(rateIn, rateOut) / rateIn;
    const double halfWidth = 8.0 / cutoff;
    reach_ = static_cast<int64_t>(std::ceil(halfWidth)) + 1;
    taps_ = static_cast<size_t>(2 * reach_ + 1);
    // Output sample n sits at input position n * rateIn / rateOut, whose fraction
    // repeats every rateOut / gcd outputs: one kernel per fraction, computed once.
    const int64_t phases = rateOut_ / g_;
    kernels_.resize(static_cast<size_t>(phases) * taps_);
    for (int64_t k = 0; k < phases; ++k) {
        const double fraction = static_cast<double>(k * g_) / static_cast<double>(rateOut_);
        for (int64_t j = -reach_; j <= reach_; ++j) {
            const double x = static_cast<double>(j) - fraction;
            double w = 0;
            if (std::abs(x) < halfWidth) {
                const double arg = 2 * cutoff * x;
                const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
                const double r = x / halfWidth;
                w = 2 * cutoff * sinc * (0.42 + 0.5 * std::cos(M_PI * r) + 0.08 * std::cos(2 * M_PI * r));
            }
            kernels_[static_cast<size_t>(k) * taps_ + static_cast<size_t>(j + reach_)] = static_cast<float>(w);
        }
    }
}

// Outputs up to (not including) index `until`; inputs before the stream and after its
// end so far count as silence.
void Resampler::emit(int64_t until, std::vector<float> &out) {
    for (; next_ < until; ++next_) {
        const int64_t position = next_ * rateIn_;
        const int64_t base = position / rateOut_;
        const float *kernel = &kernels_[static_cast<size_t>((position % rateOut_) / g_) * taps_];
        double sum = 0;
        for (int64_t j = std::max(-reach_, -base); j <= reach_ && base + j < inputs_; ++j)
            sum += static_cast<double>(held_[static_cast<size_t>(base + j - heldFrom_)]) *
                   kernel[static_cast<size_t>(j + reach_)];
        out.push_back(static_cast<float>(sum));
    }
    // What no later output reaches back to is dropped.
    const int64_t firstNeeded = std::min(inputs_, std::max<int64_t>(0, next_ * rateIn_ / rateOut_ - reach_));
    if (firstNeeded > heldFrom_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(firstNeeded - heldFrom_));
        heldFrom_ = firstNeeded;
    }
}

void Resampler::push(const float *in, size_t count, std::vector<float> &out) {
    held_.insert(held_.end(), in, in + count);
    inputs_ += static_cast<int64_t>(count);
    const int64_t complete = inputs_ - reach_;
    if (complete <= 0) return;
    // Output n reaches up to input floor(n * rateIn / rateOut) + reach, so those below
    // ceil(complete * rateOut / rateIn) are whole.
    emit((complete * rateOut_ + rateIn_ - 1) / rateIn_, out);
}

void Resampler::finish(std::vector<float> &out) { emit(inputs_ * rateOut_ / rateIn_, out); }

std::vector<float> resample(const std::vector<float> &in, int rateIn, int rateOut) {
    Resampler resampler(rateIn, rateOut);
    std::vector<float> out;
    resampler.push(in.data(), in.size(), out);
    resampler.finish(out);
    return out;
}

bool AudioFileSource::open(const std::string &path, bool strict, std::string &error) {
    m_path = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "'" + path + "': " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "'" + path + "' is a folder, not a sound file";
        return false;
    }
    std::memset(&m_info, 0, sizeof m_info);
    m_file.reset(sf_open(path.c_str(), SFM_READ, &m_info));
    if (!m_file) {
        error = "'" + path + "' is not a sound file that can be read (" + sf_strerror(nullptr) + ")";
        return false;
    }
    if (m_info.frames <= 0 || m_info.channels <= 0) {
        error = "'" + path + "' holds no audio";
        return false;
    }
    const bool asIs = m_info.samplerate == kEngineRate && m_info.channels == 1;
    if (!asIs && strict) {
        error = "'" + path + "' is " + describe(m_info.samplerate, m_info.channels) +
                "; the engine takes 16000 Hz mono (leave out --strict to convert)";
        return false;
    }
    if (m_info.samplerate < kLowestRate || m_info.samplerate > kHighestRate) {
        error = "'" + path + "' is " + describe(m_info.samplerate, m_info.channels) + "; only rates from " +
                std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
                " Hz can be converted to the engine's 16000 Hz";
        return false;
    }
    if (m_info.samplerate != kEngineRate) m_resampler = std::make_unique<Resampler>(m_info.samplerate, kEngineRate);
    m_piece.resize(static_cast<size_t>(kPieceFrames) * static_cast<size_t>(m_info.channels));
    // The header's frame count is not trusted: a file is refused only when reading
    // finds nothing in it.
    std::string why;
    while (m_pending.empty() && refill(why)) {
    }
    if (!why.empty()) {
        error = why;
        return false;
    }
    if (m_pending.empty()) {
        error = "'" + path + "' " + (m_resampler && m_ended ? "is too short to give a single sample at 16000 Hz"
                                                             : "holds no audio");
        return false;
    }
    return true;
}

bool AudioFileSource::refill(std::string &error) {
    if (m_ended) return false;
    // Floats for every file: 16-bit samples come back exactly, and a float file's
    // values all pass through toSample.
    const sf_count_t got = sf_readf_float(m_file.get(), m_piece.data(), kPieceFrames);
    if (got < 0 || (got == 0 && sf_error(m_file.get()) != SF_ERR_NO_ERROR)) {
        error = "cannot read the samples of '" + m_path + "' (" + sf_strerror(m_file.get()) + ")";
        return false;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingAt));
    m_pendingAt = 0;
    const size_t frames = static_cast<size_t>(got);
    const size_t channels = static_cast<size_t>(m_info.channels);
    m_mono.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += m_piece[i * channels + c];
        m_mono[i] = static_cast<float>(sum / static_cast<double>(channels));
    }
    if (got == 0) m_ended = true;
    if (!m_resampler) {
        m_pending.insert(m_pending.end(), m_mono.begin(), m_mono.end());
    } else if (m_ended) {
        m_resampler->finish(m_pending);
    } else {
        m_resampler->push(m_mono.data(), m_mono.size(), m_pending);
    }
    return !m_ended || m_pendingAt < m_pending.size();
}

long AudioFileSource::read(int16_t *out, size_t most, std::string &error) {
    size_t done = 0;
    std::string why;
    while (done < most) {
        if (m_pendingAt == m_pending.size()) {
            if (!refill(why)) break;
            continue;
        }
        const size_t n = std::min(most - done, m_pending.size() - m_pendingAt);
        std::transform(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingAt),
                       m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingAt + n), out + done, toSample);
        m_pendingAt += n;
        done += n;
    }
    if (!why.empty()) {
        error = why;
        return -1;
    }
    return static_cast<long>(done);
}

double AudioFileSource::announcedSeconds() const {
    return m_info.samplerate > 0 ? static_cast<double>(m_info.frames) / m_info.samplerate : 0.0;
}

}  // namespace runner
