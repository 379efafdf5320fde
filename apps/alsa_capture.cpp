#include "alsa_capture.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "audio_file_source.h"

namespace runner {

namespace {

// Half a second of buffer: room for the engine's thread and the runner to be late
// without an overrun, little enough delay for a live run.
constexpr unsigned kLatencyMicroseconds = 500000;

// Opens and sets up `name`; the ALSA error code on failure (the PCM is closed).
int openAs(const std::string &name, bool resample, snd_pcm_t *&pcm) {
    int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (rc < 0) return rc;
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kEngineRate,
                            resample ? 1 : 0, kLatencyMicroseconds);
    if (rc < 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    return rc;
}

// ALSA prints its own account of every failure on standard error; the runner's one
// line says what matters.
void quiet(const char *, int, const char *, int, const char *, ...) {}

}  // namespace

std::unique_ptr<AlsaCapture> AlsaCapture::open(const std::string &device, bool allowConversion, std::string &error) {
    snd_lib_error_set_handler(quiet);
    snd_pcm_t *pcm = nullptr;
    const int direct = openAs(device, false, pcm);
    if (direct >= 0) return std::unique_ptr<AlsaCapture>(new AlsaCapture(pcm, false));
    // A device that exists but cannot give 16 kHz mono itself goes through plug,
    // which converts channels, format and rate. The name goes in quoted, so it
    // cannot add arguments of its own.
    const bool quotable = device.find_first_of("'\\") == std::string::npos;
    if (direct != -ENOENT && allowConversion && quotable && openAs("plug:'" + device + "'", true, pcm) >= 0)
        return std::unique_ptr<AlsaCapture>(new AlsaCapture(pcm, true));
    if (direct == -ENOENT)
        error = "there is no ALSA capture device '" + device + "' (arecord -L lists them)";
    else
        error = "cannot capture 16000 Hz mono audio from the ALSA device '" + device + "': " + snd_strerror(direct) +
                (allowConversion ? "" : " (leave out --strict to let ALSA convert)");
    return nullptr;
}

AlsaCapture::~AlsaCapture() { snd_pcm_close(m_pcm); }

long AlsaCapture::read(int16_t *samples, long count, std::string &error) {
    const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, samples, static_cast<snd_pcm_uframes_t>(count));
    if (got > 0) return static_cast<long>(got);
    if (got == 0 || got == -EINTR || got == -EAGAIN) return 0;
    if (got == -EPIPE) ++m_overruns;
    // Overrun (EPIPE) and a suspended device (ESTRPIPE) are recovered by a restart.
    const int rc = snd_pcm_recover(m_pcm, static_cast<int>(got), 1);
    if (rc >= 0) return 0;
    error = std::string("capture failed: ") + snd_strerror(rc);
    return -1;
}

}  // namespace runner
