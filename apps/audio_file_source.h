// sound-run's input from a file: a sound file read with libsndfile a bounded block at
// a time and brought to what the sound engine takes, 16-bit mono PCM at 16000 samples
// per second. Memory stays the same whatever the file's length or its header claims.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace runner {

constexpr int kEngineRate = 16000;

// Band-limited resampling (windowed sinc, cut off just below the lower of the two
// Nyquist frequencies) of a stream handed over in pieces. The whole stream gives
// floor(inputs * rateOut / rateIn) samples, whatever the pieces.
class Resampler {
public:
    Resampler(int rateIn, int rateOut);
    // Takes `count` more input samples and appends every output they complete.
    void push(const float *in, size_t count, std::vector<float> &out);
    // The stream has ended: appends the outputs left, with silence after the last input.
    void finish(std::vector<float> &out);

private:
    void emit(int64_t until, std::vector<float> &out);

    int64_t rateIn_, rateOut_, g_;
    int64_t reach_;           // input samples each side of an output's position
    size_t taps_;
    std::vector<float> kernels_;  // one kernel per fraction of an input step
    std::vector<float> held_;     // the inputs from index heldFrom_ on
    int64_t heldFrom_ = 0;
    int64_t inputs_ = 0;          // input samples taken so far
    int64_t next_ = 0;            // index of the next output
};

// The whole of `in` through a Resampler.
std::vector<float> resample(const std::vector<float> &in, int rateIn, int rateOut);

class AudioFileSource {
public:
    // Opens `path`. 16 kHz mono files are taken sample for sample; other rates (8 kHz
    // and above) and channel counts are mixed down to mono and resampled, unless
    // `strict` is set, which refuses them. A file without a single sample is refused
    // here. False with a one-line reason on failure.
    bool open(const std::string &path, bool strict, std::string &error);

    // Up to `most` of the next samples into `out`; fewer only at the end of the file.
    // 0 at the end, -1 with a one-line reason when the file cannot be read further.
    long read(int16_t *out, size_t most, std::string &error);

    int sourceRate() const { return m_info.samplerate; }
    int sourceChannels() const { return m_info.channels; }
    bool converted() const { return m_resampler != nullptr || m_info.channels != 1; }
    // The length the header announces, for progress only: the file may hold less.
    double announcedSeconds() const;

private:
    struct SndfileCloser {
        void operator()(SNDFILE *f) const { sf_close(f); }
    };
    // Reads one more piece of the file into m_pending; false at the end or on failure.
    bool refill(std::string &error);

    std::string m_path;
    SF_INFO m_info{};
    std::unique_ptr<SNDFILE, SndfileCloser> m_file;
    std::unique_ptr<Resampler> m_resampler;  // none at 16000 Hz
    std::vector<float> m_piece;              // interleaved, as read
    std::vector<float> m_mono;
    std::vector<float> m_pending;            // at kEngineRate, from m_pendingAt on
    size_t m_pendingAt = 0;
    bool m_ended = false;
};

}  // namespace runner
