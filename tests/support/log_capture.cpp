/*
 * Takes over the libzvlog writer and level for its lifetime and keeps a copy of each record it is
 * handed. Queries filter a snapshot from records(), which is taken under the mutex, so they do not
 * hold up threads that are logging.
 */
#include "log_capture.h"

namespace testsupport {

LogCapture::LogCapture(zvlog_level threshold) : m_previousLevel(zvlog_get_level()) {
    zvlog_set_level(threshold);
    zvlog_set_writer(&LogCapture::write, this);
}

LogCapture::~LogCapture() {
    zvlog_set_writer(nullptr, nullptr);
    zvlog_set_level(m_previousLevel);
}

void LogCapture::write(zvlog_level level, const char *message, size_t length, void *user) {
    auto *self = static_cast<LogCapture *>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // Copies exactly length bytes, so the text need not end in a NUL.
    self->m_records.push_back({level, std::string(message, length)});
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    // records() locks the mutex itself, so the caller must not hold it here.
    for (const auto &r : records()) out.push_back(r.message);
    return out;
}

std::vector<std::string> LogCapture::messages(zvlog_level level) const {
    std::vector<std::string> out;
    for (const auto &r : records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(zvlog_level level, const std::string &message) const {
    for (const auto &r : records())
        if (r.level == level && r.message == message) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

}  // namespace testsupport
