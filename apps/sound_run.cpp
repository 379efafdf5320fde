// sound-run: plays a sound file to the sound engine block by block, paced like a
// live microphone, and prints every event with the stretch of audio its window
// covered. Uses nothing of the engine but its public header.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_file_source.h"
#include "cli_args.h"
#include "earshot_api.h"
#include "engine_streams.h"
#include "runner_main.h"
#include "json_text.h"
#include "label_file.h"
#include "progress_bar.h"
#include "sound_session.h"

using namespace runner;
using Clock = std::chrono::steady_clock;

namespace {

const char *const kProgram = "sound-run";

CommandLine commandLine() {
    return CommandLine(
        kProgram, "[options] --models DIR FILE",
        "Plays FILE (a WAV file, or any other format libsndfile reads) to the sound engine\n"
        "in blocks, at the pace of a live microphone or --speed times faster, and prints\n"
        "each sound event with the start and end of the window it was heard in, its class\n"
        "and its label. 16000 Hz mono files are used as they are; other rates and channel\n"
        "counts are mixed down and resampled. The engine analyses consecutive windows of\n"
        "about 5 s and, after a window with an event, starts afresh from the audio that\n"
        "follows; a window still incomplete at the end of the file is not analysed.",
        {
            {"models", 0, "DIR", "folder holding cedmini5s.rknn and clszh.txt (required)"},
            {"block", 0, "N", "samples per IdentifyVoice call (default 1600, 100 ms)"},
            {"speed", 0, "X", "play X times faster than real time (default 1). The\n"
                              "engine must finish a window in 5 s / X, or later events\n"
                              "are given the wrong window"},
            {"pad", 0, "", "complete the last window with silence so it is analysed"},
            {"strict", 0, "", "refuse files that are not 16000 Hz mono"},
            {"json", 0, "", "JSON lines instead of text"},
            {"no-progress", 0, "", "no progress bar (it is drawn only on a terminal)"},
            {"verbose", 'v', "", "let the engine's own printing through to standard error"},
            {"help", 'h', "", "show this help"},
        });
}

int failure(const std::string &message) { return runner::failure(kProgram, message); }

struct Settings {
    std::string input, models;
    long block = 1600;
    double speed = 1;
    bool pad = false, strict = false, json = false, progress = true, verbose = false;
};

std::string readSettings(const CommandLine &cl, Settings &s) {
    std::string error;
    error = readInputAndModels(cl, s.input, s.models);
    if (!error.empty()) return error;
    if (!(error = cl.readInt("block", 1, 10 * kEngineRate, s.block)).empty()) return error;
    if (!(error = cl.readDouble("speed", 0.1, 1000, s.speed)).empty()) return error;
    s.pad = cl.has("pad");
    s.strict = cl.has("strict");
    s.json = cl.has("json");
    s.progress = !cl.has("no-progress");
    s.verbose = cl.has("verbose");
    return "";
}

std::string labelOf(const std::vector<std::string> &labels, int classIndex) {
    if (classIndex < 0 || static_cast<size_t>(classIndex) >= labels.size()) return "";
    std::string label = labels[static_cast<size_t>(classIndex)];
    while (!label.empty() && (label.back() == '\r' || label.back() == '\n')) label.pop_back();
    return label;
}

class EventPrinter {
public:
    EventPrinter(FILE *out, bool json, const std::vector<std::string> &labels, ProgressBar &bar)
        : m_out(out), m_json(json), m_labels(labels), m_bar(bar), m_onTerminal(isatty(fileno(out)) == 1) {}

    void print(const std::vector<SoundEvent> &events) {
        for (const auto &e : events) {
            if (m_onTerminal) m_bar.clear();
            const double start = static_cast<double>(e.start) / kEngineRate, end = static_cast<double>(e.end) / kEngineRate;
            const std::string label = labelOf(m_labels, e.classIndex);
            if (m_json)
                std::fprintf(m_out, "{\"start\":%s,\"end\":%s,\"class\":%d,\"label\":%s,\"score\":%s}\n",
                             jsonNumber(start, 3).c_str(), jsonNumber(end, 3).c_str(), e.classIndex,
                             jsonString(label).c_str(), jsonNumber(e.score, 4).c_str());
            else
                std::fprintf(m_out, "event %9.3f s - %9.3f s  class %3d  score %.3f  %s\n", start, end, e.classIndex,
                             e.score, label.c_str());
            ++m_count;
        }
    }
    long count() const { return m_count; }

private:
    FILE *m_out;
    bool m_json;
    const std::vector<std::string> &m_labels;
    ProgressBar &m_bar;
    bool m_onTerminal;
    long m_count = 0;
};

// The model files, checked before the engine is asked, for clearer messages.
std::string checkModels(const std::string &dir, std::vector<std::string> &labels) {
    std::string error = checkReadable(dir + "/cedmini5s.rknn");
    if (!error.empty()) return error;
    if (!readLabels(dir + "/clszh.txt", labels, error)) return error;
    if (labels.empty()) return "'" + dir + "/clszh.txt' names no class";
    return "";
}

int run(const Settings &s) {
    std::string error;
    AudioFileSource source;
    if (!source.open(s.input, s.strict, error)) return failure(error);
    std::vector<std::string> labels;
    error = checkModels(s.models, labels);
    if (!error.empty()) return failure(error);

    SoundSession session;
    // The engine appends the label file's name to the folder as given.
    const std::string dir = s.models.back() == '/' ? s.models : s.models + "/";
    const int init = InitEngine(0, static_cast<int>(s.block), dir.c_str(), &session);
    if (init != 0)
        return failure("the sound engine cannot load the network in '" + s.models + "' (InitEngine returned " +
                       std::to_string(init) + "; run with -v for its messages)");

    FILE *out = resultStream();
    ProgressBar bar(s.progress && stderrIsTerminal(), "s", source.announcedSeconds());
    EventPrinter printer(out, s.json, labels, bar);
    const auto start = Clock::now();
    auto lastWindowDone = start;
    std::vector<short> block(static_cast<size_t>(s.block));
    long offset = 0;
    int status = 0;
    // Hands over the next block, at its time on the paced clock.
    auto feedNext = [&](const int16_t *samples, size_t count) {
        std::fill(std::copy(samples, samples + count, block.begin()), block.end(), short{0});
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(offset) / kEngineRate / s.speed)));
        const long before = session.pendingWindows();
        if (session.feed(block.data(), s.block) != 0) status = failure("the sound engine refused a block");
        if (session.pendingWindows() > before) lastWindowDone = Clock::now();
        offset += s.block;
        printer.print(session.takeEvents());
        bar.update(std::min(source.announcedSeconds(), static_cast<double>(offset) / kEngineRate));
    };
    // The file is read a block ahead of the pace, never as a whole.
    std::vector<int16_t> next(static_cast<size_t>(s.block));
    long total = 0;
    while (status == 0) {
        const long count = source.read(next.data(), next.size(), error);
        if (count < 0) status = failure(error);
        if (count <= 0) break;
        feedNext(next.data(), static_cast<size_t>(count));
        total += count;
    }
    // Silence up to the end of the window under way, if asked for and if that window
    // holds anything.
    if (s.pad && status == 0 && session.partialFrames() > 0) {
        const long windows = session.pendingWindows();
        for (long n = 0; n <= kWindowSpan / s.block + 1 && status == 0 && session.partialFrames() > 0 &&
                         session.pendingWindows() == windows;
             ++n)
            feedNext(nullptr, 0);
    }
    // The last whole window may still be under analysis.
    if (session.pendingWindows() > 0) {
        const double drain = std::clamp(static_cast<double>(kWindowHop) / kEngineRate / s.speed, 0.5, 3.0);
        session.waitForEvent(lastWindowDone + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(drain)));
    }
    DeInitEngine();
    printer.print(session.takeEvents());
    bar.clear();
    if (status != 0) return status;

    const double seconds = static_cast<double>(total) / kEngineRate;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (s.json) {
        std::fprintf(out,
                     "{\"summary\":{\"events\":%ld,\"audio_seconds\":%s,\"source_rate\":%d,\"source_channels\":%d,"
                     "\"converted\":%s,\"wall_seconds\":%s,\"speed\":%s}}\n",
                     printer.count(), jsonNumber(seconds, 3).c_str(), source.sourceRate(), source.sourceChannels(),
                     source.converted() ? "true" : "false", jsonNumber(wall, 3).c_str(), jsonNumber(s.speed, 2).c_str());
    } else {
        const std::string from = source.converted() ? ", converted from " + std::to_string(source.sourceRate()) +
                                                          " Hz with " + std::to_string(source.sourceChannels()) +
                                                          " channel(s)"
                                                    : "";
        std::fprintf(out, "summary: %ld event(s) in %.3f s of audio%s; played in %.1f s at %gx real time\n",
                     printer.count(), seconds, from.c_str(), wall, s.speed);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    return runnerMain(argc, argv, commandLine(),
                      {[&](const CommandLine &cl) { return readSettings(cl, settings); },
                       [&] { return settings.verbose; }, [&] { return run(settings); }});
}
