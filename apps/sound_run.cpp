// sound-run: plays a sound file to the sound engine block by block, paced like a
// live microphone, or hands it a live microphone's audio, and prints every event
// with the stretch of audio its window covered. Uses nothing of the engine but its
// public header.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alsa_capture.h"
#include "audio_file_source.h"
#include "cli_args.h"
#include "earshot_api.h"
#include "engine_streams.h"
#include "runner_main.h"
#include "json_text.h"
#include "label_file.h"
#include "model_dir.h"
#include "progress_bar.h"
#include "sound_session.h"
#include "stop_signal.h"

using namespace runner;
using Clock = std::chrono::steady_clock;

namespace {

// Streams audio into the sound engine and prints the events that come back. Everything runs on one
// sample count: blocks are pulled from a file or a device through the same kind of function,
// handed to the session when their time on the paced clock comes, and the events collected so far
// are printed after each block. The settings are filled first and shared by the later steps. The
// session, the labels and the progress bar are used by reference or pointer throughout a run, so
// they have to live until the engine is shut down and the last events are printed.
const char *const kProgram = "sound-run";

// The option names must match the ones readSettings looks up. The device after --capture is not a
// value of that option: it arrives as a positional argument, as FILE does.
CommandLine commandLine() {
    return CommandLine(
        kProgram, "[options] [--models DIR] FILE\n       sound-run [options] [--models DIR] --capture [DEVICE]",
        "Plays FILE (a WAV file, or any other format libsndfile reads) to the sound engine\n"
        "in blocks, at the pace of a live microphone or --speed times faster, and prints\n"
        "each sound event with the start and end of the window it was heard in, its class\n"
        "and its label. 16000 Hz mono files are used as they are; other rates and channel\n"
        "counts are mixed down and resampled. The engine analyses consecutive windows of\n"
        "about 5 s and, after a window with an event, starts afresh from the audio that\n"
        "follows; a window still incomplete at the end of the file is not analysed.\n"
        "With --capture, the audio comes from the ALSA capture DEVICE (default \"default\")\n"
        "as it is recorded, until Ctrl-C or --max-seconds; times count from its start.",
        {
            {"models", 0, "DIR", "folder holding cedmini5s.rknn and clszh.txt (default:\n"
                                 "the demo network installed with the program)"},
            {"capture", 0, "", "record from an ALSA device (the optional DEVICE) instead\n"
                               "of reading a file; 16000 Hz mono is asked of it, or ALSA\n"
                               "converts"},
            {"block", 0, "N", "samples per IdentifyVoice call (default 1600, 100 ms)"},
            {"speed", 0, "X", "play X times faster than real time (default 1). The\n"
                              "engine must finish a window in 5 s / X, or later events\n"
                              "are given the wrong window"},
            {"max-seconds", 0, "X", "stop after X seconds of audio"},
            {"pad", 0, "", "complete the last window with silence so it is analysed"},
            {"strict", 0, "", "refuse files (devices) that are not 16000 Hz mono"},
            {"json", 0, "", "JSON lines instead of text"},
            {"no-progress", 0, "", "no progress bar (it is drawn only on a terminal)"},
            {"verbose", 'v', "", "let the engine's own printing through to standard error"},
            {"help", 'h', "", "show this help"},
        });
}

// The qualifier is needed: an unqualified call in here would find just this one-argument function,
// which hides the one in runner.
int failure(const std::string &message) { return runner::failure(kProgram, message); }

struct Settings {
    std::string input, models;  // input: the file, or the device with --capture
    long block = 1600;
    // A maxSeconds of 0 means no limit; the option itself accepts nothing below 0.001, so the two
    // cannot be confused.
    double speed = 1, maxSeconds = 0;
    bool capture = false, pad = false, strict = false, json = false, progress = true, verbose = false;
};

// Returns the first reason found, or an empty string when all options are usable. --capture is
// looked at first because it decides whether the positional argument is an optional device or a
// required file.
std::string readSettings(const CommandLine &cl, Settings &s) {
    std::string error;
    s.capture = cl.has("capture");
    if (s.capture) {
        if (cl.positionals().size() > 1) return "one capture device only, got " + std::to_string(cl.positionals().size());
        s.input = cl.positionals().empty() ? "default" : cl.positionals()[0];
        error = readModels(cl, s.models);
    } else {
        error = readInputAndModels(cl, s.input, s.models);
    }
    if (!error.empty()) return error;
    // The upper bound is ten seconds of samples, which keeps the number small enough for the int
    // that InitEngine takes.
    if (!(error = cl.readInt("block", 1, 10 * kEngineRate, s.block)).empty()) return error;
    if (!(error = cl.readDouble("speed", 0.1, 1000, s.speed)).empty()) return error;
    if (!(error = cl.readDouble("max-seconds", 0.001, 1e9, s.maxSeconds)).empty()) return error;
    s.pad = cl.has("pad");
    s.strict = cl.has("strict");
    s.json = cl.has("json");
    s.progress = !cl.has("no-progress");
    s.verbose = cl.has("verbose");
    return "";
}

// An index outside the label file gives an empty label rather than an error, so the event is still
// printed with its class number. Line ends left on a label are cut off: "dog\r" from a file with
// CRLF endings becomes "dog", and the carriage return does not reach the output.
std::string labelOf(const std::vector<std::string> &labels, int classIndex) {
    if (classIndex < 0 || static_cast<size_t>(classIndex) >= labels.size()) return "";
    std::string label = labels[static_cast<size_t>(classIndex)];
    while (!label.empty() && (label.back() == '\r' || label.back() == '\n')) label.pop_back();
    return label;
}

// Keeps references to the labels and the bar, so both must outlive it. The count it gathers goes
// into the summary.
class EventPrinter {
public:
    EventPrinter(FILE *out, bool json, const std::vector<std::string> &labels, ProgressBar &bar)
        : m_out(out), m_json(json), m_labels(labels), m_bar(bar), m_onTerminal(isatty(fileno(out)) == 1) {}

    void print(const std::vector<SoundEvent> &events) {
        for (const auto &e : events) {
            // The bar is drawn on standard error, so it shares a line with the events just when
            // these go to a terminal too; redirected output needs no clearing.
            if (m_onTerminal) m_bar.clear();
            // Samples to seconds: at 16000 Hz the second window of a run, samples 80160 to 160672,
            // prints as 5.010 to 10.042.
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
std::string checkModels(std::string &dir, std::vector<std::string> &labels) {
    // The folder goes in as given, possibly empty, and is passed again as the place for the one
    // found. The caller relies on a non-empty folder after success, since it looks at its last
    // character.
    std::string error = findModels(dir, "sound", "cedmini5s.rknn", dir);
    if (error.empty()) error = checkReadable(dir + "/cedmini5s.rknn");
    if (!error.empty()) return error;
    if (!readLabels(dir + "/clszh.txt", labels, error)) return error;
    // A label file that can be read but holds nothing is refused here; otherwise each event would
    // be printed without a label.
    if (labels.empty()) return "'" + dir + "/clszh.txt' names no class";
    return "";
}

// Where the audio comes from: the next samples into `block`, at most its length.
// The number given (> 0), 0 at the end, -1 with `error` set.
using AudioPull = std::function<long(short *block, long count, std::string &error)>;

// A file, read a bounded block at a time as it is played.
AudioPull fromFile(AudioFileSource &file) {
    // The file is captured by reference and must stay open as long as the returned function is in
    // use.
    return [&file](short *block, long count, std::string &error) {
        return file.read(block, static_cast<size_t>(count), error);
    };
}

// A device: whole blocks as recorded; a block cut short by a stop request is
// returned as it is (0 when empty: the end).
AudioPull fromDevice(AlsaCapture &capture) {
    return [&capture](short *block, long count, std::string &error) {
        long got = 0;
        long overruns = capture.overruns();
        // One read may give fewer samples than asked for, so reads are joined until the block is
        // full. The stop flag is looked at between reads, which is how a block can end early.
        while (got < count && !stopRequested()) {
            const long n = capture.read(block + got, count - got, error);
            // An error gives up the samples already gathered for this block. The L suffix matters:
            // the lambda declares no return type, so its returns must agree, and got is a long.
            if (n < 0) return -1L;
            got += n;
            // Warns when the counter has risen since the last look, and prints the running total,
            // not the number of new overruns.
            if (capture.overruns() > overruns) {
                overruns = capture.overruns();
                std::fprintf(stderr, "%s: warning: capture overrun: audio was lost (%ld so far); going on\n",
                             kProgram, overruns);
            }
        }
        return got;
    };
}

// A null capture means the audio came from a file; that pointer chooses the wording, and the
// file's details are read in that case alone.
void printSummary(FILE *out, const Settings &s, long events, double seconds, double wall, const AudioFileSource &file,
                  const AlsaCapture *capture) {
    if (s.json) {
        // The fragment carries no comma at either end, because the format string below supplies
        // them.
        const std::string source =
            capture != nullptr
                ? "\"device\":" + jsonString(s.input) + ",\"overruns\":" + std::to_string(capture->overruns()) +
                      ",\"converted\":" + (capture->converted() ? "true" : "false")
                : "\"source_rate\":" + std::to_string(file.sourceRate()) +
                      ",\"source_channels\":" + std::to_string(file.sourceChannels()) +
                      ",\"converted\":" + (file.converted() ? "true" : "false");
        std::fprintf(out, "{\"summary\":{\"events\":%ld,\"audio_seconds\":%s,%s,\"wall_seconds\":%s,\"speed\":%s}}\n",
                     events, jsonNumber(seconds, 3).c_str(), source.c_str(), jsonNumber(wall, 3).c_str(),
                     jsonNumber(s.speed, 2).c_str());
    } else if (capture != nullptr) {
        std::fprintf(out, "summary: %ld event(s) in %.3f s of audio captured from '%s'%s; %ld overrun(s)\n", events,
                     seconds, s.input.c_str(), capture->converted() ? ", converted by ALSA" : "",
                     capture->overruns());
    } else {
        std::string source = file.converted() ? ", converted from " + std::to_string(file.sourceRate()) + " Hz with " +
                                                   std::to_string(file.sourceChannels()) + " channel(s)"
                                             : "";
        std::fprintf(out, "summary: %ld event(s) in %.3f s of audio%s; played in %.1f s at %gx real time\n", events,
                     seconds, source.c_str(), wall, s.speed);
    }
}

// The source and the model files are checked before the engine starts, so those failures can
// return directly. Once InitEngine has succeeded, errors are kept in status instead, and each path
// runs through DeInitEngine.
int run(const Settings &settings) {
    // A copy, because checkModels may replace the models folder.
    Settings s = settings;
    std::string error;
    AudioFileSource file;
    std::unique_ptr<AlsaCapture> capture;
    if (s.capture) {
        // Strictness is passed inverted here, as permission to convert, but as it stands to the
        // file's open.
        capture = AlsaCapture::open(s.input, !s.strict, error);
        if (!capture) return failure(error);
    } else if (!file.open(s.input, s.strict, error)) {
        return failure(error);
    }
    std::vector<std::string> labels;
    error = checkModels(s.models, labels);
    if (!error.empty()) return failure(error);

    // The engine gets a pointer to this object for its reports, so it must outlive the engine's
    // use of it.
    SoundSession session;
    // The engine appends the label file's name to the folder as given.
    const std::string dir = s.models.back() == '/' ? s.models : s.models + "/";
    const int init = InitEngine(0, static_cast<int>(s.block), dir.c_str(), &session);
    if (init != 0)
        return failure("the sound engine cannot load the network in '" + s.models + "' (InitEngine returned " +
                       std::to_string(init) + "; run with -v for its messages)");
    // From here on the first Ctrl-C just sets a flag, and the loop below ends in order with a
    // summary.
    catchStopSignals();

    FILE *out = resultStream();
    // The audio's length in seconds as far as known beforehand (0: not known); a
    // file's header may claim anything, so this only scales the progress bar.
    const double fileSeconds = capture ? 0.0 : file.announcedSeconds();
    // With a 60 s file, a limit of 10 gives 10 and a limit of 90 gives 60. A capture takes the
    // limit, or 0 without one. A file of unknown length stays at 0 even with a limit.
    const double expected = s.maxSeconds > 0 && (capture || s.maxSeconds < fileSeconds) ? s.maxSeconds : fileSeconds;
    ProgressBar bar(s.progress && stderrIsTerminal(), "s", expected);
    EventPrinter printer(out, s.json, labels, bar);
    // Rounded up, so a limit of 1.00001 s allows 16001 samples. The largest limit accepted, 1e9 s,
    // gives 1.6e13, which fits a 64-bit long.
    const long most = s.maxSeconds > 0 ? static_cast<long>(std::ceil(s.maxSeconds * kEngineRate)) : LONG_MAX;
    const AudioPull pull = capture ? fromDevice(*capture) : fromFile(file);
    // Taken after the network is loaded, so that loading counts neither towards the pace nor
    // towards the wall time.
    const auto start = Clock::now();
    auto lastWindowDone = start;
    std::vector<short> block(static_cast<size_t>(s.block));
    // Counts what the engine was fed, silence included, and so sets the pace; heard below counts
    // real audio.
    long offset = 0;
    int status = 0;
    // Hands over the block, the first `count` samples of which are audio, the rest
    // silence, at its time on the paced clock. A device that delivers faster than
    // real time (one fed from a file) is held to the same pace.
    auto feedNext = [&](long count) {
        // The buffer is reused and the engine is given its full length each time, so without this
        // a short block would repeat the tail of the one before.
        std::fill(block.begin() + count, block.end(), short{0});
        // The due time is worked out from the start, not from the previous block, so delays do not
        // add up and a late block goes out at once. At speed 2, the block at offset 1600 is due 50
        // ms after the start.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(offset) / kEngineRate / s.speed)));
        const long before = session.pendingWindows();
        if (session.feed(block.data(), s.block) != 0) status = failure("the sound engine refused a block");
        // The count rises when this block completed a window; that moment starts the time allowed
        // for its analysis at the end.
        if (session.pendingWindows() > before) lastWindowDone = Clock::now();
        offset += s.block;
        printer.print(session.takeEvents());
        const double done = static_cast<double>(offset) / kEngineRate;
        bar.update(expected > 0 ? std::min(expected, done) : done);
    };
    long heard = 0;  // samples taken from the source
    while (status == 0 && heard < most && !stopRequested()) {
        // Asks for no more than the limit leaves. With a limit of 16000 samples and blocks of
        // 1500, the eleventh pull asks for 1000, and feedNext adds 500 of silence.
        const long got = pull(block.data(), std::min(s.block, most - heard), error);
        if (got < 0) status = failure(error);
        // Zero is the normal end and leaves status at 0; a negative number has just set it.
        if (got <= 0) break;
        heard += got;
        feedNext(got);
    }
    // Silence up to the end of the window under way, if asked for and if that window
    // holds anything.
    if (s.pad && status == 0 && session.partialFrames() > 0) {
        // A changed count ends the padding, whether the window was completed or a report reset the
        // count. A 6 s file has one whole window and 96 frames of the next; without an event, 41
        // blocks of 1600 complete it. The bound on n is a backstop: 52 such blocks, more than a
        // whole window.
        const long windows = session.pendingWindows();
        for (long n = 0; n <= kWindowSpan / s.block + 1 && status == 0 && session.partialFrames() > 0 &&
                         session.pendingWindows() == windows;
             ++n)
            feedNext(0);
    }
    // The last whole window may still be under analysis.
    if (session.pendingWindows() > 0) {
        // One window's playing time, kept between 0.5 and 3 s: 5.01 s at speed 1 becomes 3, speed
        // 4 gives about 1.25, and speed 20 is raised to 0.5.
        const double drain = std::clamp(static_cast<double>(kWindowHop) / kEngineRate / s.speed, 0.5, 3.0);
        // The deadline counts from the completion of the last window, so time already spent since
        // then is not waited again. An event ends the wait early.
        session.waitForEvent(lastWindowDone + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(drain)));
    }
    DeInitEngine();
    // Collected once more after the shutdown, so that an event reported during the wait or while
    // the engine was stopping is still printed and counted.
    printer.print(session.takeEvents());
    bar.clear();
    // A failed run has printed its events but gets no summary.
    if (status != 0) return status;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Uses heard, so the silence added by --pad or to fill the last block is not reported as
    // audio.
    printSummary(out, s, printer.count(), static_cast<double>(heard) / kEngineRate, wall, file, capture.get());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Lives here because the three steps share it by reference: the first fills it, and the other
    // two read it afterwards.
    Settings settings;
    return runnerMain(argc, argv, commandLine(),
                      {[&](const CommandLine &cl) { return readSettings(cl, settings); },
                       [&] { return settings.verbose; }, [&] { return run(settings); }});
}
