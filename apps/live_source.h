// parcel-run's live inputs: a V4L2 camera (/dev/videoN) or a network stream
// (rtsp://, http(s)://, udp://, tcp://, rtp://, through OpenCV's FFmpeg back end).
//
// A thread of its own takes the frames at the source's pace and keeps only the
// newest one: when the engine falls behind, the frames it had no time for are
// dropped and counted, never queued. A source that stops delivering (a dropped
// stream, an unplugged camera) is reopened with growing pauses until it is back or
// the run is stopped; each step is reported through LiveOptions::notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/videoio.hpp>

#include "frame_source.h"

namespace runner {

// Whether `input` names a live source: /dev/video* or a stream URL.
bool isLiveSource(const std::string &input);

// `address` fit to be shown: the user name and password of a URL
// (scheme://user:password@host/...) are replaced by "***".
std::string shownAddress(const std::string &address);

struct LiveOptions {
    // Bounds of one attempt to open the source and of one wait for a frame; a
    // source that stays silent longer counts as lost.
    std::chrono::milliseconds openTimeout{5000}, readTimeout{5000};
    // Pause before the first attempt to reopen a lost source, doubled after each
    // failed attempt up to the longest.
    std::chrono::milliseconds firstRetry{500}, longestRetry{8000};
    // Asked often while next() waits; true ends the run (next() returns false).
    std::function<bool()> shouldStop;
    // Receives the reports about a lost and reopened source, on the thread that
    // calls next().
    std::function<void(const std::string &)> notice;
};

class LiveFrameSource : public FrameSource {
public:
    // Opens the source and waits for its first frame; null with a one-line reason
    // when there is none within the open timeout. Taking frames at the source's
    // pace starts with the first next(): until then they wait in the source's own
    // buffers, so the caller may load its engine first without losing any.
    static std::unique_ptr<LiveFrameSource> open(const std::string &address, const LiveOptions &options,
                                                 std::string &error);
    ~LiveFrameSource() override;
    LiveFrameSource(const LiveFrameSource &) = delete;
    LiveFrameSource &operator=(const LiveFrameSource &) = delete;

    // The newest frame not yet taken; waits for one. False (error empty) when
    // shouldStop says so. Call from one thread.
    bool next(Frame &frame, std::string &error) override;
    long total() const override { return -1; }
    double fps() const override { return m_fps; }
    cv::Size size() const override { return m_size; }

    // Of the frame next() returned last: its number among all frames the source
    // delivered (from 0, across reopenings), and its arrival in seconds after the
    // first frame's.
    long index() const { return m_index; }
    double time() const { return m_time; }
    // Frames the source delivered that next() never returned.
    long dropped() const;

private:
    using Clock = std::chrono::steady_clock;

    LiveFrameSource(std::string address, LiveOptions options);
    bool openCapture(std::chrono::milliseconds timeout);
    void grab();
    void publish(cv::Mat &image);
    void reopen();
    // Waits `pause` unless the source is being shut down; false when it is.
    bool pauseUnlessStopping(std::chrono::milliseconds pause);
    void tell(const std::string &message);

    const std::string m_address, m_shown;
    const LiveOptions m_options;
    const bool m_camera;
    cv::VideoCapture m_capture;  // the grabbing thread's alone once it runs
    double m_fps = 0;
    cv::Size m_size;
    Clock::time_point m_start;
    long m_index = -1;
    double m_time = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    cv::Mat m_newest;
    bool m_fresh = false;
    long m_newestIndex = -1;
    Clock::time_point m_newestArrival;
    long m_delivered = 0, m_taken = 0;
    std::vector<std::string> m_notices;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace runner
