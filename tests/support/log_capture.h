// Captures the records written through libzvlog while an instance lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zvlog_host.h"

namespace testsupport {

struct LogRecord {
    zvlog_level level;
    std::string message;
};

class LogCapture {
public:
    explicit LogCapture(zvlog_level threshold = ZVLOG_DEBUG);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // Messages at exactly this level, in order.
    std::vector<std::string> messages(zvlog_level level) const;
    bool contains(zvlog_level level, const std::string &message) const;
    void clear();

private:
    static void write(zvlog_level level, const char *message, size_t length, void *user);

    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    zvlog_level m_previousLevel;
};

}  // namespace testsupport
