#include "parcel_report.h"

#include <algorithm>
#include <numeric>

#include "cli_args.h"
#include "json_text.h"

namespace runner {

namespace {

double mean(const std::vector<double> &v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

bool parseCounts(const std::string &text, std::array<int, 3> &counts) {
    std::vector<long long> values;
    std::string ignored;
    if (!parseIntList(text, 3, values, ignored)) return false;
    for (int k = 0; k < 3; ++k) {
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
    m_ms.push_back(r.milliseconds);
    std::array<int, 3> counts;
    const bool answered = parseCounts(r.text, counts);
    if (answered) {
        ++m_runs;
        m_runMs.push_back(r.milliseconds);
        for (int k = 0; k < 3; ++k)
            if (!m_answered || counts[k] != m_counts[k]) m_changes[k].push_back({r.index, r.time, counts[k]});
        m_counts = counts;
        m_answered = true;
    } else {
        m_skipMs.push_back(r.milliseconds);
    }
    std::string boxes;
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
                      ",\"final\":" + (m_answered ? std::to_string(m_counts[k]) : "null") + ",\"changes\":[" +
                      changes + "]}";
        }
        std::fprintf(m_out,
                     "{\"summary\":{\"frames\":%ld,\"detector_runs\":%ld,\"skipped\":%ld,\"fences\":[%s],"
                     "\"ms_per_frame\":{\"mean\":%s,\"median\":%s,\"max\":%s},"
                     "\"ms_per_detector_run\":%s,\"ms_per_skipped_frame\":%s}}\n",
                     m_frames, m_runs, skipped, fences.c_str(), jsonNumber(mean(m_ms), 2).c_str(),
                     jsonNumber(median(m_ms), 2).c_str(),
                     jsonNumber(m_ms.empty() ? 0 : *std::max_element(m_ms.begin(), m_ms.end()), 2).c_str(),
                     jsonNumber(mean(m_runMs), 2).c_str(), jsonNumber(mean(m_skipMs), 2).c_str());
        return;
    }
    std::fprintf(m_out, "summary: %ld frames (%.3f s to %.3f s), %ld detector runs, %ld skipped\n", m_frames,
                 m_firstTime, m_lastTime, m_runs, skipped);
    for (int k = 0; k < 3; ++k) {
        std::string line = "fence " + std::to_string(k + 1) + ":";
        if (!m_answered) {
            line += " no answer";
        } else {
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
    const double maxMs = m_ms.empty() ? 0 : *std::max_element(m_ms.begin(), m_ms.end());
    std::fprintf(m_out,
                 "time per frame: mean %.1f ms, median %.1f ms, max %.1f ms; detector runs %.1f ms, "
                 "skipped frames %.1f ms on average\n",
                 mean(m_ms), median(m_ms), maxMs, mean(m_runMs), mean(m_skipMs));
}

}  // namespace runner
