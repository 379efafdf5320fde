/*
 * Passes events from the decoding thread to the test thread under one mutex. A single condition
 * variable serves both directions: a new event wakes waitForEvents, and opening the gate wakes a
 * Notify that is held.
 */
#include "event_recorder.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

namespace {
constexpr std::chrono::seconds kSafetyLimit(60);
}  // namespace

long currentThread() { return syscall(SYS_gettid); }

int EventRecorder::Notify(int classIndex, float score) {
    std::function<void(int, float)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The hook is copied under the lock and run without it, so it may call events() or
        // closeGate(), which would otherwise deadlock on this non-recursive mutex.
        hook = m_hook;
    }
    if (hook) hook(classIndex, score);

    std::unique_lock<std::mutex> lock(m_mutex);
    m_events.push_back({classIndex, score, currentThread()});
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_gateOpen; });
    return 0;
}

std::vector<SoundEvent> EventRecorder::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool EventRecorder::waitForEvents(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kSafetyLimit, [&] { return m_events.size() >= n; });
}

void EventRecorder::closeGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateOpen = false;
}

void EventRecorder::openGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateOpen = true;
    m_changed.notify_all();
}

void EventRecorder::onNotify(std::function<void(int, float)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

}  // namespace testsupport
