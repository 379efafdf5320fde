#include "live_source.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace runner {

namespace {

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

std::string seconds(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

// How long next() sleeps between looks at shouldStop.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

bool isLiveSource(const std::string &input) {
    if (startsWith(input, "/dev/video")) return true;
    for (const char *scheme : {"rtsp://", "rtsps://", "rtp://", "http://", "https://", "udp://", "tcp://"})
        if (startsWith(input, scheme)) return true;
    return false;
}

std::string shownAddress(const std::string &address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return address;
    const size_t hostStart = scheme + 3;
    const size_t pathStart = address.find_first_of("/?#", hostStart);
    const size_t at = address.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < hostStart) return address;
    return address.substr(0, hostStart) + "***" + address.substr(at);
}

LiveFrameSource::LiveFrameSource(std::string address, LiveOptions options)
    : m_address(std::move(address)), m_shown(shownAddress(m_address)), m_options(std::move(options)),
      m_camera(startsWith(m_address, "/dev/video")) {}

std::unique_ptr<LiveFrameSource> LiveFrameSource::open(const std::string &address, const LiveOptions &options,
                                                       std::string &error) {
    std::unique_ptr<LiveFrameSource> source(new LiveFrameSource(address, options));
    cv::Mat first;
    if (!source->openCapture(options.openTimeout) || !source->m_capture.read(first) || first.empty()) {
        error = source->m_camera ? "cannot take pictures from the camera '" + source->m_shown + "'"
                                 : "no video from '" + source->m_shown + "' within " + seconds(options.openTimeout);
        return nullptr;
    }
    source->m_size = first.size();
    const double fps = source->m_capture.get(cv::CAP_PROP_FPS);
    source->m_fps = std::isfinite(fps) && fps > 0 && fps < 1000 ? fps : 0;
    source->m_start = Clock::now();
    source->publish(first);
    return source;
}

LiveFrameSource::~LiveFrameSource() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Bounded by the read and open timeouts: the grabbing thread notices the flag
    // when its current call returns.
    if (m_thread.joinable()) m_thread.join();
}

bool LiveFrameSource::openCapture(std::chrono::milliseconds timeout) {
    try {
        if (m_camera) return m_capture.open(m_address, cv::CAP_V4L2);
        return m_capture.open(m_address, cv::CAP_FFMPEG,
                              {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, static_cast<int>(timeout.count()),
                               cv::CAP_PROP_READ_TIMEOUT_MSEC, static_cast<int>(m_options.readTimeout.count())});
    } catch (const cv::Exception &) {
        return false;
    }
}

void LiveFrameSource::publish(cv::Mat &image) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The slot holds one frame: a newer one replaces a frame nobody took.
    cv::swap(m_newest, image);
    m_fresh = true;
    m_newestIndex = m_delivered++;
    m_newestArrival = Clock::now();
    m_changed.notify_all();
}

void LiveFrameSource::tell(const std::string &message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back(message);
    m_changed.notify_all();
}

bool LiveFrameSource::pauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, pause, [this] { return m_stopping; });
}

void LiveFrameSource::grab() {
    cv::Mat image;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
        }
        bool got = false;
        try {
            got = m_capture.read(image) && !image.empty();
        } catch (const cv::Exception &) {
            got = false;
        }
        if (got)
            publish(image);
        else
            reopen();
    }
}

void LiveFrameSource::reopen() {
    m_capture.release();
    std::chrono::milliseconds pause = m_options.firstRetry;
    tell("lost '" + m_shown + "'; reopening it in " + seconds(pause));
    for (long attempt = 1;; ++attempt) {
        if (!pauseUnlessStopping(pause)) return;
        if (openCapture(m_options.openTimeout)) {
            tell("'" + m_shown + "' is back (attempt " + std::to_string(attempt) + ")");
            return;
        }
        pause = std::min(pause * 2, m_options.longestRetry);
        if (pause.count() <= 0) pause = std::chrono::milliseconds(1);
        tell("cannot reopen '" + m_shown + "' (attempt " + std::to_string(attempt) + "); next attempt in " +
             seconds(pause));
    }
}

bool LiveFrameSource::next(Frame &frame, std::string &) {
    if (!m_thread.joinable()) m_thread = std::thread(&LiveFrameSource::grab, this);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        // Reports are passed on outside the lock: the receiver may take its time.
        while (!m_notices.empty()) {
            std::vector<std::string> notices;
            notices.swap(m_notices);
            lock.unlock();
            if (m_options.notice)
                for (const auto &n : notices) m_options.notice(n);
            lock.lock();
        }
        if (m_options.shouldStop && m_options.shouldStop()) return false;
        if (m_fresh) break;
        m_changed.wait_for(lock, kStopPoll);
    }
    frame.bgr = m_newest;
    m_newest = cv::Mat();  // the grabber writes the next frame into a fresh buffer
    m_fresh = false;
    ++m_taken;
    m_index = m_newestIndex;
    m_time = std::chrono::duration<double>(m_newestArrival - m_start).count();
    return true;
}

long LiveFrameSource::dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered - m_taken - (m_fresh ? 1 : 0);
}

}  // namespace runner
