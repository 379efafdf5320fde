// A one-line progress bar on standard error, drawn only when standard error is a
// terminal. Lines that the runner prints meanwhile go through clear() first so the
// bar never ends up in the middle of them.
#pragma once

#include <chrono>
#include <string>

namespace runner {

class ProgressBar {
public:
    // `unit` names what is counted ("frames", "s"); `total` <= 0 when unknown.
    ProgressBar(bool enabled, std::string unit, double total);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Redraws at most a few times a second.
    void update(double done);
    // Removes the bar from the terminal; the next update() draws it again.
    void clear();
    bool enabled() const { return m_enabled; }

private:
    bool m_enabled;
    std::string m_unit;
    double m_total;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start, m_lastDraw;
};

// True when standard error is a terminal.
bool stderrIsTerminal();

}  // namespace runner
