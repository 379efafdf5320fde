// A host callback that records every reported event and can hold the engine's
// decoding thread inside Notify until the test lets it go.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "earshot_api.h"

namespace testsupport {

// The kernel's id of the calling thread; unlike a pthread handle it is not
// handed to the next thread once this one has ended.
long currentThread();

struct SoundEvent {
    int classIndex;
    float score;
    long thread;  // currentThread() of the caller of Notify
};

class EventRecorder : public ISedCallBack {
public:
    int Notify(int classIndex, float score) override;

    std::vector<SoundEvent> events() const;
    // Waits until at least n events arrived; false only after a generous safety limit.
    bool waitForEvents(size_t n);

    // While closed, Notify records its event and then waits until the gate opens.
    void closeGate();
    void openGate();
    // Runs inside Notify on the decoding thread, before the event is recorded.
    void onNotify(std::function<void(int, float)> hook);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SoundEvent> m_events;
    bool m_gateOpen = true;
    std::function<void(int, float)> m_hook;
};

}  // namespace testsupport
