// sound-run's microphone: an ALSA capture device read as the sound engine takes its
// audio, 16-bit mono PCM at 16000 samples per second.
//
// The device is asked for that format itself; one that cannot give it is opened
// again through ALSA's "plug" layer, which converts (unless the caller wants no
// conversion). Reading blocks at the device's pace. An overrun (the device filled
// its buffer before it was read) loses audio but not the run: it is counted, the
// device restarted, and reading goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct _snd_pcm;

namespace runner {

class AlsaCapture {
public:
    // Opens `device` ("default", "hw:1", "plughw:1,0", a name from an ALSA
    // configuration). Null with a one-line reason when it cannot capture 16 kHz
    // mono 16-bit audio (with `allowConversion` false: not without conversion).
    static std::unique_ptr<AlsaCapture> open(const std::string &device, bool allowConversion, std::string &error);
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture &) = delete;
    AlsaCapture &operator=(const AlsaCapture &) = delete;

    // The next samples, up to `count`: how many were read (> 0); 0 when a signal
    // cut the wait short or an overrun was just recovered from (call again); -1
    // with a one-line reason when the device fails.
    long read(int16_t *samples, long count, std::string &error);

    long overruns() const { return m_overruns; }
    // Whether ALSA's plug layer converts for a device that could not give the
    // engine's format itself.
    bool converted() const { return m_converted; }

private:
    explicit AlsaCapture(_snd_pcm *pcm, bool converted) : m_pcm(pcm), m_converted(converted) {}

    _snd_pcm *m_pcm;
    bool m_converted;
    long m_overruns = 0;
};

}  // namespace runner
