/*
 * Draws a bar with the time left, or a plain count when the total is unknown, by rewriting one
 * terminal line. update() limits how often that happens, and clear() wipes the line and lifts the
 * limit for the next update().
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace runner {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// The last drawing is dated one second back, so the first update() is not held up by the 150 ms
// limit.
ProgressBar::ProgressBar(bool enabled, std::string unit, double total)
    : m_enabled(enabled), m_unit(std::move(unit)), m_total(total), m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start - std::chrono::seconds(1)) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(double done) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < std::chrono::milliseconds(150)) return;
    m_lastDraw = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    char line[160];
    if (m_total > 0) {
        const double share = std::min(1.0, std::max(0.0, done / m_total));
        const int width = 30, filled = static_cast<int>(share * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        // Assumes a steady pace: 25 % done after 10 s gives 10 * 0.75 / 0.25 = 30 s left.
        const double eta = share > 0 ? elapsed * (1 - share) / share : 0;
        std::snprintf(line, sizeof line, "\r[%s] %3.0f%%  %.0f/%.0f %s  %.0f s left\033[K", bar.c_str(), share * 100,
                      done, m_total, m_unit.c_str(), eta);
    } else {
        std::snprintf(line, sizeof line, "\r%.0f %s  %.0f s\033[K", done, m_unit.c_str(), elapsed);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::clear() {
    if (!m_enabled || !m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
    m_lastDraw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
}

}  // namespace runner
