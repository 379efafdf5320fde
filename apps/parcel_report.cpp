/*
 * Prints each frame's answer as a line and folds it into running totals for the closing summary.
 * Answered frames feed the change lists and m_runMs, the others m_skipMs, and both feed m_ms. The
 * summary only reads these totals, so it belongs after the last frame.
 */
#include "parcel_report.h"

#include <algorithm>
#include <cmath>

#include "cli_args.h"
#include "json_text.h"

namespace runner {

namespace {

constexpr double kSmallestMs = 0.001, kBinRatio = 1.001;
constexpr size_t kBins = 20800;  // up to kSmallestMs * kBinRatio^kBins, about 1.1e6 ms

// The negated test sends NaN as well as very short times to bin 0; finite times past the last bin
// are held in it. For 10 ms, log(10000) / log(1.001) is about 9214.9, so the bin is 9214, whose
// middle is about 9.996 ms.
size_t binOf(double ms) {
    if (!(ms > kSmallestMs)) return 0;
    const double bin = std::log(ms / kSmallestMs) / std::log(kBinRatio);
    return std::min(kBins - 1, static_cast<size_t>(bin));
}

// The bin's geometric middle: within 0.05 % of any time that fell into it.
double middleOf(size_t bin) { return kSmallestMs * std::pow(kBinRatio, static_cast<double>(bin) + 0.5); }

}  // namespace

void ParcelReport::Times::add(double ms) {
    // The bins are allocated at the first time, so a Times that is never fed takes no histogram
    // memory.
    if (m_bins.empty()) m_bins.assign(kBins, 0);
    ++m_bins[binOf(ms)];
    ++m_count;
    m_sum += ms;
    m_max = std::max(m_max, ms);
}

double ParcelReport::Times::median() const {
    if (m_count == 0) return 0;
    // The middle element, or the mean of the two middle ones, as from a sorted list.
    const long lower = (m_count - 1) / 2, upper = m_count / 2;
    // The scan adds up bins until the running total passes each rank: with 4 times the ranks are 1
    // and 2, with 5 both are 2 and one bin fills both values. lower is never above upper, so
    // stopping at upper leaves neither unset.
    double values[2] = {0, 0};
    long seen = 0;
    for (size_t b = 0; b < m_bins.size(); ++b) {
        const long before = seen;
        seen += m_bins[b];
        if (before <= lower && lower < seen) values[0] = middleOf(b);
        if (before <= upper && upper < seen) {
            values[1] = middleOf(b);
            break;
        }
    }
    // A bin's middle can lie above the longest time measured: a single 0 ms falls into bin 0,
    // whose middle is about 0.001 ms, and the cap brings the median back to 0.
    return std::min((values[0] + values[1]) / 2, m_max);
}

bool parseCounts(const std::string &text, std::array<int, 3> &counts) {
    std::vector<long long> values;
    std::string ignored;
    if (!parseIntList(text, 3, values, ignored)) return false;
    for (int k = 0; k < 3; ++k) {
        // Earlier counts are already stored by now: "1,-2,3" leaves counts[0] at 1, so the caller
        // must not use counts after false.
        if (values[k] < 0) return false;
        counts[k] = static_cast<int>(values[k]);
    }
    return true;
}

ParcelReport::ParcelReport(FILE *out, bool json) : m_out(out), m_json(json) {}

void ParcelReport::frame(const FrameResult &r) {
    if (m_frames == 0) m_firstTime = r.time;
    m_lastTime = r.time;
    ++m_frames;
    m_ms.add(r.milliseconds);
    std::array<int, 3> counts;
    // Only a text that parses as three counts is a detector run; other text is still printed, but
    // counts as skipped.
    const bool answered = parseCounts(r.text, counts);
    if (answered) {
        ++m_runs;
        m_runMs.add(r.milliseconds);
        for (int k = 0; k < 3; ++k) {
            // The first answer is recorded for all three fences, zeros included; later only a
            // differing count is. Answers 0,0,0 then 0,1,0 leave one entry for fences 1 and 3 and
            // two for fence 2. m_counts must therefore be replaced only after this loop.
            if (m_answered && counts[k] == m_counts[k]) continue;
            std::vector<Change> &changes = m_changes[k];
            if (changes.size() == kChangesKept) {
                changes.erase(changes.begin());
                ++m_changesDropped[k];
            }
            changes.push_back({r.index, r.time, counts[k]});
        }
        m_counts = counts;
        m_answered = true;
    } else {
        m_skipMs.add(r.milliseconds);
    }
    std::string boxes;
    // An empty list is printed too, as [] or "none", which tells a run that found nothing from a
    // frame whose boxes were not asked for.
    if (r.listsBoxes) {
        for (const auto &b : r.boxes) {
            const std::string edges = std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                                      std::to_string(b[2]) + "," + std::to_string(b[3]);
            boxes += m_json ? std::string(boxes.empty() ? "" : ",") + "[" + edges + "]" : " " + edges;
        }
        boxes = m_json ? ",\"boxes\":[" + boxes + "]" : "  boxes" + (boxes.empty() ? " none" : boxes);
    }
    if (m_json)
        std::fprintf(m_out, "{\"frame\":%ld,\"time\":%s,\"result\":%s,\"ms\":%s%s}\n", r.index,
                     jsonNumber(r.time, 3).c_str(), jsonString(r.text).c_str(), jsonNumber(r.milliseconds, 2).c_str(),
                     boxes.c_str());
    else
        std::fprintf(m_out, "frame %6ld  %9.3f s  %s%s\n", r.index, r.time, r.text.empty() ? "(skipped)" : r.text.c_str(),
                     boxes.c_str());
}

void ParcelReport::summary() {
    const long skipped = m_frames - m_runs;
    if (m_json) {
        std::string fences;
        for (int k = 0; k < 3; ++k) {
            std::string changes;
            for (const auto &c : m_changes[k])
                changes += std::string(changes.empty() ? "" : ",") + "{\"frame\":" + std::to_string(c.frame) +
                           ",\"time\":" + jsonNumber(c.time, 3) + ",\"count\":" + std::to_string(c.count) + "}";
            fences += std::string(k == 0 ? "" : ",") + "{\"fence\":" + std::to_string(k + 1) +
                      ",\"final\":" + (m_answered ? std::to_string(m_counts[k]) : "null") +
                      (m_changesDropped[k] > 0 ? ",\"earlier_changes\":" + std::to_string(m_changesDropped[k]) : "") +
                      ",\"changes\":[" + changes + "]}";
        }
        // m_dropped is -1 until setDropped(), so a live run that dropped nothing still prints 0,
        // while other inputs leave the field out.
        const std::string dropped = m_dropped >= 0 ? ",\"dropped\":" + std::to_string(m_dropped) : "";
        std::fprintf(m_out,
                     "{\"summary\":{\"frames\":%ld,\"detector_runs\":%ld,\"skipped\":%ld%s,\"fences\":[%s],"
                     "\"ms_per_frame\":{\"mean\":%s,\"median\":%s,\"max\":%s},"
                     "\"ms_per_detector_run\":%s,\"ms_per_skipped_frame\":%s}}\n",
                     m_frames, m_runs, skipped, dropped.c_str(), fences.c_str(), jsonNumber(m_ms.mean(), 2).c_str(),
                     jsonNumber(m_ms.median(), 2).c_str(), jsonNumber(m_ms.max(), 2).c_str(),
                     jsonNumber(m_runMs.mean(), 2).c_str(), jsonNumber(m_skipMs.mean(), 2).c_str());
        return;
    }
    const std::string dropped =
        m_dropped >= 0 ? "; " + std::to_string(m_dropped) + " dropped while the engine was busy" : "";
    std::fprintf(m_out, "summary: %ld frames (%.3f s to %.3f s), %ld detector runs, %ld skipped%s\n", m_frames,
                 m_firstTime, m_lastTime, m_runs, skipped, dropped.c_str());
    for (int k = 0; k < 3; ++k) {
        std::string line = "fence " + std::to_string(k + 1) + ":";
        if (!m_answered) {
            line += " no answer";
        } else {
            if (m_changesDropped[k] > 0) line += " (" + std::to_string(m_changesDropped[k]) + " earlier changes)";
            for (size_t i = 0; i < m_changes[k].size(); ++i) {
                char part[64];
                std::snprintf(part, sizeof part, "%s %d from %.3f s", i == 0 ? "" : ",", m_changes[k][i].count,
                              m_changes[k][i].time);
                line += part;
            }
            line += "; at the end " + std::to_string(m_counts[k]);
        }
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fprintf(m_out,
                 "time per frame: mean %.1f ms, median %.1f ms, max %.1f ms; detector runs %.1f ms, "
                 "skipped frames %.1f ms on average\n",
                 m_ms.mean(), m_ms.median(), m_ms.max(), m_runMs.mean(), m_skipMs.mean());
}

}  // namespace runner
