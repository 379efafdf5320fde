/*
 * Swaps descriptors 1 and 2 for the write ends of two pipes and lets one thread per pipe append
 * what arrives to a text buffer. One mutex guards both buffers, and each new chunk wakes the
 * waiters, so waitFor() can search text that is still growing. stop() restores the descriptors
 * before it joins the readers, and the destructor calls it before echoing anything.
 */
#include "stream_capture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testsupport {

namespace {
// Long enough for a sanitizer build on a busy machine; reaching it is a failure.
constexpr std::chrono::seconds kSafetyLimit(60);
}  // namespace

// An empty needle counts as 0, since the search would otherwise never advance. Each hit skips the
// whole needle, so "aa" occurs once in "aaa".
int countOf(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

StreamCapture::StreamCapture() : m_failedBefore(::testing::Test::HasFailure()) {
    // Text buffered before the capture must leave now, or it would end up in the pipe.
    fflush(stdout);
    fflush(stderr);
    std::cout.flush();
    for (int i = 0; i < 2; ++i) {
        const int fd = i + 1;
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        m_saved[i] = dup(fd);
        dup2(ends[1], fd);
        // The redirected descriptor stays as the write end; an extra one here would keep the
        // reader from ever seeing the end.
        close(ends[1]);
        m_pipe[i] = ends[0];
        m_readers[i] = std::thread(&StreamCapture::drain, this, i);
    }
}

StreamCapture::~StreamCapture() {
    stop();
    if (::testing::Test::HasFailure() && !m_failedBefore)
        std::cerr << "--- captured standard output ---\n" << out() << "--- captured standard error ---\n"
                  << err() << "--- end of capture ---\n";
}

void StreamCapture::drain(int index) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_pipe[index], buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text[index].append(buffer, static_cast<size_t>(n));
        m_changed.notify_all();
    }
}

void StreamCapture::stop() {
    if (m_stopped) return;
    m_stopped = true;
    fflush(stdout);
    fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    for (int i = 0; i < 2; ++i) {
        // Once the descriptor is given back no write end is left, so the reader
        // sees the end of the pipe after the last byte.
        dup2(m_saved[i], i + 1);
        close(m_saved[i]);
        m_readers[i].join();
        close(m_pipe[i]);
    }
}

std::string StreamCapture::text(Stream stream) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text[stream];
}

bool StreamCapture::waitFor(Stream stream, const std::string &needle, int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The whole text is searched each time, so a needle split over two reads is still found.
    return m_changed.wait_for(lock, kSafetyLimit, [&] { return countOf(m_text[stream], needle) >= count; });
}

}  // namespace testsupport
