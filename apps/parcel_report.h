// What parcel-run prints: one line per frame (text or JSON), then a summary of the
// run (frames, detector runs, skipped frames, the counts of each fence over time,
// the time spent per frame).
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace runner {

struct FrameResult {
    long index = 0;
    double time = 0;           // seconds into the input
    std::string text;          // PackageDetect_v1's answer; empty when skipped
    double milliseconds = 0;   // spent in PackageDetect_v1
    // The detector's boxes (left, top, right, bottom), printed when listsBoxes is set.
    bool listsBoxes = false;
    std::vector<std::array<int, 4>> boxes;
};

// "a,b,c" with three non-negative counts; false for anything else, the empty text
// of a skipped frame included.
bool parseCounts(const std::string &text, std::array<int, 3> &counts);

class ParcelReport {
public:
    ParcelReport(FILE *out, bool json);

    void frame(const FrameResult &result);
    void summary();

    // The counts in force: those of the last frame with an answer (0 before any).
    const std::array<int, 3> &counts() const { return m_counts; }

private:
    struct Change {
        long frame;
        double time;
        int count;
    };

    FILE *m_out;
    bool m_json;
    long m_frames = 0, m_runs = 0;
    bool m_answered = false;
    std::array<int, 3> m_counts{};
    std::array<std::vector<Change>, 3> m_changes;
    std::vector<double> m_ms, m_runMs, m_skipMs;
    double m_firstTime = 0, m_lastTime = 0;
};

}  // namespace runner
