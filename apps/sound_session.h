// sound-run's side of the sound engine: hands blocks to IdentifyVoice, receives the
// events, and works out which stretch of the input each event's window covered.
//
// The engine cuts its feature frames (512 samples every 160) into consecutive
// windows of 501 frames from the first sample it holds, and after a window with an
// event it discards everything queued: its next window starts with the first block
// handed in after the report. The session mirrors that count. When Notify arrives
// no block is being handed over (the two share a lock), so the blocks counted so
// far are exactly the ones the engine's reset discards; feeding then pauses briefly
// so that the reset, which follows the report at once, lands before the next block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "earshot_api.h"

namespace runner {

// Window geometry of the engine, in samples at 16 kHz.
constexpr long kFrameLength = 512;
constexpr long kFrameShift = 160;
constexpr long kWindowFrames = 501;
constexpr long kWindowHop = kWindowFrames * kFrameShift;                     // 80160
constexpr long kWindowSpan = (kWindowFrames - 1) * kFrameShift + kFrameLength;  // 80512

// Feature frames that `samples` consecutive samples give, and the whole windows.
long framesFor(long samples);
long windowsFor(long samples);

struct SoundEvent {
    int classIndex = 0;
    float score = 0;
    long start = 0, end = 0;  // the window, in samples of the input
};

class SoundSession : public ISedCallBack {
public:
    // After a report, feeding waits this long for the engine's reset.
    static constexpr std::chrono::milliseconds kResetPause{250};

    // Hands one block of `samples` samples, the length InitEngine was given, to the
    // engine, first waiting out the pause after a report; returns IdentifyVoice's
    // result.
    int feed(short *block, long samples);
    // Waits until an event arrives or the deadline passes; true if one arrived.
    bool waitForEvent(std::chrono::steady_clock::time_point deadline);

    int Notify(int classIndex, float score) override;

    // Events reported since the last call, oldest first.
    std::vector<SoundEvent> takeEvents();
    // Whole windows the engine holds since its last reset (or the start).
    long pendingWindows() const;
    // Frames of the window under way, not yet whole.
    long partialFrames() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_eventArrived;
    long m_fed = 0;
    long m_origin = 0;             // first sample of the engine's current run of windows
    bool m_reported = false;       // a report arrived since the last block
    SoundEvent m_window;           // the window of that report
    std::vector<SoundEvent> m_events;
    std::chrono::steady_clock::time_point m_pauseUntil{};
};

}  // namespace runner
