// What parcel-run prints: one line per frame (text or JSON), then a summary of the
// run (frames, detector runs, skipped frames, the counts of each fence over time,
// the time spent per frame). Its memory does not grow with the number of frames, so
// a live run can last for days: times go into a histogram and only the latest
// changes of each fence are kept.
#pragma once

#include <array>
#include <cstdint>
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
    std::vector<std::array<int, 4>> boxes{};  // the initializer keeps brace-initialised results warning-free
};

// "a,b,c" with three non-negative counts; false for anything else, the empty text
// of a skipped frame included.
bool parseCounts(const std::string &text, std::array<int, 3> &counts);

class ParcelReport {
public:
    ParcelReport(FILE *out, bool json);

    void frame(const FrameResult &result);
    // Frames of a live source that the engine had no time for; shown in the
    // summary once set.
    void setDropped(long dropped) { m_dropped = dropped; }
    void summary();

    // Changes listed per fence; earlier ones are only counted.
    static constexpr size_t kChangesKept = 1000;

    // The counts in force: those of the last frame with an answer (0 before any).
    const std::array<int, 3> &counts() const { return m_counts; }

private:
    struct Change {
        long frame;
        double time;
        int count;
    };

    // Milliseconds per frame: exact count, sum and maximum, and a histogram with
    // bins 0.1 % wide (from 1 us to about 17 min) for the median.
    class Times {
    public:
        void add(double ms);
        long count() const { return m_count; }
        double mean() const { return m_count == 0 ? 0 : m_sum / static_cast<double>(m_count); }
        double max() const { return m_max; }
        double median() const;

    private:
        std::vector<uint32_t> m_bins;
        long m_count = 0;
        double m_sum = 0, m_max = 0;
    };

    FILE *m_out;
    bool m_json;
    long m_frames = 0, m_runs = 0, m_dropped = -1;
    bool m_answered = false;
    std::array<int, 3> m_counts{};
    std::array<std::vector<Change>, 3> m_changes;  // the latest kChangesKept, oldest first
    std::array<long, 3> m_changesDropped{};
    Times m_ms, m_runMs, m_skipMs;
    double m_firstTime = 0, m_lastTime = 0;
};

}  // namespace runner
