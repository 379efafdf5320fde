// Captures what the process writes to its standard output and standard error
// (file descriptors 1 and 2) while an instance lives, including the writes of
// other threads. Lines that the writer does not flush reach the capture at the
// latest when stop() flushes the process's streams.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class StreamCapture {
public:
    enum Stream { Out = 0, Err = 1 };

    StreamCapture();
    // Stops; when the running test failed while capturing, the captured text is
    // echoed to the real standard error so that the failure can be read.
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Flushes stdio and iostreams, gives the descriptors back and collects the rest.
    void stop();
    std::string text(Stream stream) const;
    std::string out() const { return text(Out); }
    std::string err() const { return text(Err); }
    // Waits until `needle` occurs `count` times in the stream. False only after a
    // generous safety limit, which means the text never came.
    bool waitFor(Stream stream, const std::string &needle, int count = 1);

private:
    void drain(int index);

    int m_saved[2] = {-1, -1};
    int m_pipe[2] = {-1, -1};  // read ends
    std::thread m_readers[2];
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text[2];
    bool m_stopped = false;
    bool m_failedBefore = false;
};

// Number of non-overlapping occurrences of needle in text.
int countOf(const std::string &text, const std::string &needle);

}  // namespace testsupport
