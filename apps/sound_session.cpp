#include "sound_session.h"

#include <thread>

namespace runner {

long framesFor(long samples) { return samples < kFrameLength ? 0 : (samples - kFrameLength) / kFrameShift + 1; }

long windowsFor(long samples) { return framesFor(samples) / kWindowFrames; }

int SoundSession::feed(short *block, long samples) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Checked under the lock: a report may have come in while this call waited for it.
    while (std::chrono::steady_clock::now() < m_pauseUntil) {
        const auto until = m_pauseUntil;
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
    }
    const int result = IdentifyVoice(block);
    m_fed += samples;
    m_reported = false;
    return result;
}

bool SoundSession::waitForEvent(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_eventArrived.wait_until(lock, deadline, [this] { return !m_events.empty(); });
}

int SoundSession::Notify(int classIndex, float score) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Several events of one window arrive with no block in between; the first of
    // them has already moved the origin, so they take its window.
    if (!m_reported) {
        const long windows = windowsFor(m_fed - m_origin);
        // The engine analyses a window once it is complete and the runner paces the
        // input so that it keeps up: the report is about the latest whole window.
        m_window.start = m_origin + (windows > 0 ? windows - 1 : 0) * kWindowHop;
        m_window.end = m_window.start + kWindowSpan;
        m_origin = m_fed;
        m_reported = true;
    }
    SoundEvent event = m_window;
    event.classIndex = classIndex;
    event.score = score;
    m_events.push_back(event);
    m_pauseUntil = std::chrono::steady_clock::now() + kResetPause;
    m_eventArrived.notify_all();
    return 0;
}

std::vector<SoundEvent> SoundSession::takeEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SoundEvent> events;
    events.swap(m_events);
    return events;
}

long SoundSession::pendingWindows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return windowsFor(m_fed - m_origin);
}

long SoundSession::partialFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return framesFor(m_fed - m_origin) % kWindowFrames;
}

}  // namespace runner
