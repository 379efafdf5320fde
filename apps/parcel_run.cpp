// parcel-run: feeds a video, a folder of images, a file of raw frames, a camera or a
// network stream through the parcel engine frame by frame, the way a camera's host
// application does, and prints what the engine answers. Uses nothing of the engine
// but its public header.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "cli_args.h"
#include "engine_streams.h"
#include "runner_main.h"
#include "frame_annotation.h"
#include "frame_format.h"
#include "frame_source.h"
#include "live_source.h"
#include "model_dir.h"
#include "parcel_report.h"
#include "progress_bar.h"
#include "stoopwatch_api.h"
#include "stop_signal.h"

using namespace runner;

namespace {

const char *const kProgram = "parcel-run";

// The names in this table are the keys readSettings() looks up, so the two must be changed
// together. The defaults quoted in the help are only text; the values themselves come from
// Settings, readSettings() and run().
CommandLine commandLine() {
    return CommandLine(
        kProgram, "[options] [--models DIR] INPUT",
        "Runs the parcel engine on every frame of INPUT (a video file, a folder of images\n"
        "taken in name order, a file of raw frames in the engine's format, a camera\n"
        "/dev/videoN or a stream rtsp://, http(s)://, udp://, tcp://, rtp://) and prints,\n"
        "per frame, its index, its time and the engine's answer: the parcels counted in\n"
        "fences 1, 2 and 3 (\"a,b,c\"), or nothing when the engine skipped the frame.\n"
        "A summary follows. Pictures are converted to the chosen format and size first.\n"
        "A camera or stream runs until Ctrl-C (or --max-seconds); when the engine falls\n"
        "behind, it gets the newest frame and the others are dropped and counted; a lost\n"
        "stream is reopened.",
        {
            {"models", 0, "DIR", "folder holding package_detect.rknn (default: the demo\n"
                                 "network installed with the program)"},
            {"input", 0, "KIND", "video, images or raw (default: a folder is images;\n"
                                 "*.raw, *.yuv, *.nv12, *.nv21, *.rgb, *.bgr raw; else video)"},
            {"size", 0, "WxH", "frame size given to the engine; pictures are scaled\n"
                               "to it (default: the input's; required for raw input)"},
            {"format", 0, "FORMAT", "packed (BGR), packed7 (7 bytes, then BGR), nv21 or\n"
                                    "nv12; or the codes 0..3 (default packed)"},
            {"dims", 0, "N", "cfgDims: every frame is W*H*N bytes long (default 3,\n"
                             "4 for packed7, whose data start at byte 7)"},
            {"fence1", 0, "L,T,R,B", "fence 1: left, top, right, bottom in frame pixels\n"
                                     "(default: the whole frame when no fence is given)"},
            {"fence2", 0, "L,T,R,B", "fence 2 (default: none, never counts)"},
            {"fence3", 0, "L,T,R,B", "fence 3 (default: none, never counts)"},
            {"sensitivity", 0, "N", "cfgSensitivityLevel (default 3)"},
            {"limit", 0, "N", "cfgLimitPackage: most boxes listed per frame (default 10)"},
            {"fps", 0, "X", "frame rate for the times (default: the video's, else 10)"},
            {"max-frames", 0, "N", "stop after N frames"},
            {"max-seconds", 0, "X", "stop after X seconds (a camera or stream runs until\n"
                                    "Ctrl-C otherwise)"},
            {"json", 0, "", "JSON lines instead of text"},
            {"boxes", 0, "", "each answered frame's line also lists the detector's\n"
                             "boxes (one more detector run per answered frame)"},
            {"annotate", 0, "PATH", "write the frames with fences and detections drawn:\n"
                                    "a video if PATH ends in .mp4, .mkv or .avi, else PNG\n"
                                    "files in the folder PATH"},
            {"no-progress", 0, "", "no progress bar (it is drawn only on a terminal)"},
            {"verbose", 'v', "", "let the engine's own printing through to standard error\n"
                                 "(its log threshold is ZVLOG_LEVEL, default error here)"},
            {"help", 'h', "", "show this help"},
        });
}

int usageError(const std::string &message) { return runner::usageError(kProgram, message); }
int failure(const std::string &message) { return runner::failure(kProgram, message); }

// Values that mean "not given" are kept apart from valid ones: an empty fence, 0 for fps and
// maxSeconds, -1 for maxFrames. run() works on a copy and fills in the size, the models folder and
// the default fence once they are known.
struct Settings {
    std::string input, models, annotate;
    InputKind kind = InputKind::Video;
    bool sizeGiven = false;
    int width = 0, height = 0, format = STOOPWATCH_FORMAT_PACKED, dims = 0, sensitivity = 3, limit = 10;
    std::array<std::vector<long long>, 3> fences;
    double fps = 0, maxSeconds = 0;
    long maxFrames = -1;
    bool live = false, json = false, boxes = false, progress = true, verbose = false;
};

// Reads the options into `s`; an empty result means they are all valid.
std::string readSettings(const CommandLine &cl, Settings &s) {
    std::string error;
    error = readInputAndModels(cl, s.input, s.models);
    if (!error.empty()) return error;
    s.kind = guessInputKind(s.input);
    if (cl.has("input") && !parseInputKind(cl.value("input"), s.kind, error)) return "--input: " + error;
    // An explicit --input also switches live handling off: a camera path with --input video goes
    // through openFrameSource() and is not treated as a live source.
    s.live = !cl.has("input") && isLiveSource(s.input);
    if (cl.has("size")) {
        if (!parseSize(cl.value("size"), 16384, s.width, s.height, error)) return "--size: " + error;
        s.sizeGiven = true;
    } else if (s.kind == InputKind::Raw) {
        // Raw bytes carry no size of their own, and openInput() needs width, height and dims to
        // know how long one frame is.
        return "raw input needs --size WxH";
    }
    if (cl.has("format") && !parseFrameFormat(cl.value("format"), s.format, error)) return "--format: " + error;
    // The default depends on the format, so --format is read first, and it must stand in s.dims
    // before readInt() gets the chance to replace it.
    s.dims = s.format == STOOPWATCH_FORMAT_PACKED_AFTER_7 ? 4 : 3;
    if (!(error = cl.readInt("dims", 1, 64, s.dims)).empty()) return error;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "fence" + std::to_string(k + 1);
        if (cl.has(name) && !parseIntList(cl.value(name), 4, s.fences[k], error)) return "--" + name + ": " + error;
    }
    if (!(error = cl.readInt("sensitivity", INT_MIN, INT_MAX, s.sensitivity)).empty()) return error;
    if (!(error = cl.readInt("limit", 0, INT_MAX, s.limit)).empty()) return error;
    if (!(error = cl.readDouble("fps", 0.01, 1000, s.fps)).empty()) return error;
    // The lower bound of 1 keeps -1 free as the mark for "no limit".
    if (!(error = cl.readInt("max-frames", 1, LONG_MAX, s.maxFrames)).empty()) return error;
    if (!(error = cl.readDouble("max-seconds", 0.001, 1e9, s.maxSeconds)).empty()) return error;
    s.annotate = cl.value("annotate");
    // An empty path is refused here because run() takes an empty annotate to mean that no drawing
    // was asked for.
    if (cl.has("annotate") && s.annotate.empty()) return "--annotate: the path is empty";
    s.json = cl.has("json");
    s.boxes = cl.has("boxes");
    s.progress = !cl.has("no-progress");
    s.verbose = cl.has("verbose");
    return "";
}

// Whether frames of the chosen size, format and length suit the engine; empty if so.
std::string checkFrameGeometry(const Settings &s) {
    // NV12 and NV21 store one pair of colour values for each 2x2 block of pixels, so an odd width
    // or height would leave an incomplete block.
    const bool yuv = s.format == STOOPWATCH_FORMAT_NV12 || s.format == STOOPWATCH_FORMAT_NV21;
    if (yuv && (s.width % 2 != 0 || s.height % 2 != 0))
        return std::string(frameFormatName(s.format)) + " frames need an even width and height, not " +
               std::to_string(s.width) + "x" + std::to_string(s.height) + " (choose one with --size)";
    // The product is taken in 64 bits: the largest --size and --dims, 16384 x 16384 x 64, give
    // 17,179,869,184, far beyond an int. The engine receives the length as an int, hence the limit
    // that follows.
    const uint64_t length = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) *
                            static_cast<uint64_t>(s.dims);
    if (length > INT_MAX) return "frames of " + std::to_string(length) + " bytes are too long for the engine";
    // Catches a length too short for the pixels. At 640x480, packed7 with --dims 3 gives 921,600
    // bytes, but 7 bytes followed by BGR pixels take 921,607; the default of 4 gives 1,228,800.
    const uint64_t needed = frameBytesRead(s.format, s.width, s.height);
    if (length < needed)
        return "--dims " + std::to_string(s.dims) + " makes frames of " + std::to_string(length) + " bytes, but " +
               frameFormatName(s.format) + " frames of this size need " + std::to_string(needed) +
               " (raise --dims)";
    return "";
}

StoopwatchConfig engineConfig(const Settings &s) {
    StoopwatchConfig c;
    // Clearing the whole struct first gives a fence that was not given four zero edges, and leaves
    // no field undefined if it is not set below.
    std::memset(&c, 0, sizeof c);
    c.cfgWidth = s.width;
    c.cfgHeight = s.height;
    c.cfgDims = s.dims;
    c.cfgFormat = s.format;
    c.cfgSensitivityLevel = s.sensitivity;
    c.cfgLimitPackage = s.limit;
    // Pointers to the fields, by fence and then edge, so that one loop can fill all twelve. The
    // order within a row must stay left, top, right, bottom, the order in which the options list
    // the edges.
    int32_t *edges[3][4] = {
        {&c.cfgFirstVirtualFenceLeft, &c.cfgFirstVirtualFenceTop, &c.cfgFirstVirtualFenceRight,
         &c.cfgFirstVirtualFenceBottom},
        {&c.cfgSecondVirtualFenceLeft, &c.cfgSecondVirtualFenceTop, &c.cfgSecondVirtualFenceRight,
         &c.cfgSecondVirtualFenceBottom},
        {&c.cfgThirdVirtualFenceLeft, &c.cfgThirdVirtualFenceTop, &c.cfgThirdVirtualFenceRight,
         &c.cfgThirdVirtualFenceBottom},
    };
    for (int k = 0; k < 3; ++k)
        for (int e = 0; e < 4 && !s.fences[k].empty(); ++e) *edges[k][e] = static_cast<int32_t>(s.fences[k][e]);
    return c;
}

// A fence left out stays an empty rectangle, as its zeroed fields are to the engine.
std::array<cv::Rect, 3> fenceRects(const Settings &s) {
    // Built from two corners, so right and bottom lie just outside the rectangle: 10,20,110,220
    // becomes x 10, y 20, width 100, height 200.
    std::array<cv::Rect, 3> rects{};
    for (size_t k = 0; k < rects.size(); ++k) {
        const std::vector<long long> &f = s.fences[k];
        if (!f.empty())
            rects[k] = cv::Rect(cv::Point(static_cast<int>(f[0]), static_cast<int>(f[1])),
                                cv::Point(static_cast<int>(f[2]), static_cast<int>(f[3])));
    }
    return rects;
}

// Opens the input: a camera or stream through LiveFrameSource, the rest through
// openFrameSource. `live` is set for the former.
std::unique_ptr<FrameSource> openInput(const Settings &s, const std::function<bool()> &shouldStop,
                                       LiveFrameSource *&live, std::string &error) {
    // Cleared first, so that the caller can use a null `live` as the test for an input that is not
    // live.
    live = nullptr;
    if (s.live) {
        LiveOptions options;
        options.shouldStop = shouldStop;
        // Notices go to standard error, which keeps them out of the result lines and so out of the
        // JSON.
        options.notice = [](const std::string &message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); };
        std::unique_ptr<LiveFrameSource> source = LiveFrameSource::open(s.input, options, error);
        // Only a borrowed pointer: the returned source owns the object, and `live` is valid just
        // as long as the caller keeps it. If opening failed, both are null.
        live = source.get();
        return source;
    }
    // The length of one frame, 921,600 bytes for 640x480 with dims 3. It is 0 when no size was
    // given, which readSettings() rules out for raw input.
    const uint64_t rawBytes = s.sizeGiven ? static_cast<uint64_t>(s.width) * s.height * s.dims : 0;
    return openFrameSource(s.input, s.kind, rawBytes, error);
}

// Works from cheap checks to costly ones: options, model file, input, engine, then the frame loop.
// Several steps depend on earlier ones, as the configuration needs the final size and that may
// come from the opened input. Locals are destroyed in reverse order, so the engine is released
// before the source closes.
int run(const Settings &settings) {
    Settings s = settings;
    std::string error;
    // OpenCV's and FFmpeg's own warnings about unreadable inputs and lost streams
    // repeat what the runner says. FFmpeg's level is read when OpenCV first opens a
    // video; a level the user set stays.
    if (!s.verbose) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    }
    // A size from the options can be checked before anything is opened, and a bad one is a usage
    // error. Without --size the same check waits until the input is open.
    if (s.sizeGiven) {
        error = checkFrameGeometry(s);
        if (!error.empty()) return usageError(error);
    }
    // Installed before the input is opened, so that a stop request during a slow connection is
    // already seen by shouldStop.
    catchStopSignals();
    // The clock for --max-seconds starts here, so opening the input and loading the network count
    // towards the limit.
    const auto started = std::chrono::steady_clock::now();
    // Refers to s and started by reference; both are declared before the source that is given this
    // test, so they outlive it.
    const auto shouldStop = [&] {
        return stopRequested() || (s.maxSeconds > 0 && std::chrono::duration<double>(
                                                            std::chrono::steady_clock::now() - started)
                                                                .count() >= s.maxSeconds);
    };
    // The model file is checked before the engine is asked, for a clearer message.
    error = findModels(s.models, "parcel", "package_detect.rknn", s.models);
    if (error.empty()) error = checkReadable(s.models + "/package_detect.rknn");
    if (!error.empty()) return failure(error);
    LiveFrameSource *live = nullptr;
    std::unique_ptr<FrameSource> source = openInput(s, shouldStop, live, error);
    if (!source) return failure(error);
    if (!source->warning().empty()) std::fprintf(stderr, "%s: warning: %s\n", kProgram, source->warning().c_str());
    // A failed load returns before engineRelease exists, so DeInitPackageEngine_v1 runs only after
    // a successful InitPackageEngine_v1.
    if (InitPackageEngine_v1(s.models.c_str()) != 0)
        return failure("the parcel engine cannot load the network in '" + s.models + "' (run with -v for its log)");
    // Releases the engine on every way out from here on, the early returns included.
    struct EngineRelease {
        ~EngineRelease() { DeInitPackageEngine_v1(); }
    } engineRelease;
    if (!s.sizeGiven) {
        s.width = source->size().width;
        s.height = source->size().height;
        error = checkFrameGeometry(s);
        if (!error.empty()) return failure(error);
    }
    // Needs the final size, so it comes after the input's own size was taken: at 1920x1080 fence 1
    // becomes 0,0,1920,1080. A single given fence is enough to switch this default off.
    if (s.fences[0].empty() && s.fences[1].empty() && s.fences[2].empty()) s.fences[0] = {0, 0, s.width, s.height};
    // The option wins over the source's own rate, and 10 is the last resort. Frame times of inputs
    // that are not live follow from it: frame 25 at 10 fps is at 2.5 s.
    const double fps = s.fps > 0 ? s.fps : source->fps() > 0 ? source->fps() : 10.0;

    std::unique_ptr<AnnotationWriter> annotations;
    if (!s.annotate.empty()) {
        annotations = AnnotationWriter::open(s.annotate, fps, cv::Size(s.width, s.height), error);
        if (!annotations) return failure(error);
    }
    const StoopwatchConfig config = engineConfig(s);
    if (UpdatePackageConfig_v1(config) != 0) return failure("the parcel engine refused the configuration");

    FILE *out = resultStream();
    ParcelReport report(out, s.json);
    // The bar has to make way for result lines only when both share the terminal. With redirected
    // results it is left alone, since clear() also resets its redraw delay.
    const bool resultsOnTerminal = isatty(fileno(out)) == 1;
    // The total is the smaller of --max-frames and the source's length: a limit of 100 on 300
    // frames gives 100, a limit of 500 gives 300. A negative length means unknown, and without a
    // limit it is passed on so that the bar shows a plain count.
    ProgressBar bar(s.progress && stderrIsTerminal(), "frames",
                    s.maxFrames > 0 && (source->total() < 0 || s.maxFrames < source->total())
                        ? static_cast<double>(s.maxFrames)
                        : static_cast<double>(source->total()));
    std::vector<uint8_t> buffer(static_cast<size_t>(s.width) * s.height * s.dims);
    Annotation annotation;
    annotation.fences = fenceRects(s);
    Frame frame;
    cv::Mat picture;
    int status = 0;
    long processed = 0;
    // `processed` counts frames given to the engine, so frames a live source dropped do not use up
    // --max-frames.
    while ((s.maxFrames < 0 || processed < s.maxFrames) && !shouldStop()) {
        // False with an empty error is the normal end of the input; with a message it is a
        // failure, which sets the exit status.
        if (!source->next(frame, error)) {
            if (!error.empty()) status = failure(error);
            break;
        }
        // A live frame keeps its place among all the source delivered, and its time
        // is when it arrived.
        const long index = live != nullptr ? live->index() : processed;
        const double time = live != nullptr ? live->time() : static_cast<double>(index) / fps;
        if (s.kind == InputKind::Raw) {
            // Swapping takes over the frame's bytes without a copy and hands the previous storage
            // back to `frame`.
            buffer.swap(frame.raw);
        } else {
            if (frame.bgr.size() != cv::Size(s.width, s.height)) {
                // One larger side is enough to choose area averaging, which avoids the patterns
                // that skipped pixels cause: 1920x1080 to 1280x1280 counts as shrinking although
                // the height grows. The proportions are not kept.
                const bool shrink = frame.bgr.cols > s.width || frame.bgr.rows > s.height;
                cv::resize(frame.bgr, picture, cv::Size(s.width, s.height), 0, 0,
                           shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
            } else {
                // Assigning a cv::Mat shares the pixels, so `picture` and frame.bgr are the same
                // image here and must not be drawn on.
                picture = frame.bgr;
            }
            encodeFrame(picture, s.format, buffer);
        }
        // The cast relies on checkFrameGeometry() having limited width x height x dims to INT_MAX.
        const int length = static_cast<int>(buffer.size());
        const auto start = std::chrono::steady_clock::now();
        // Only this call lies between the two clock readings, so reading, scaling, converting and
        // listing boxes are left out of the reported time.
        const std::string text = PackageDetect_v1(buffer.data(), length);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        // The box list costs a detector run of its own, so it is asked for only on
        // frames with an answer; the drawing keeps the last one over skipped frames.
        if ((annotations || s.boxes) && !text.empty())
            annotation.detections = parseBoxList(LocalTestPackageDetect_v1(buffer.data(), length));
        if (resultsOnTerminal) bar.clear();
        FrameResult result;
        result.index = index;
        result.time = time;
        result.text = text;
        result.milliseconds = ms;
        if (s.boxes && !text.empty()) {
            result.listsBoxes = true;
            // Turns position and size back into edges: x 10 with width 50 is printed as left 10,
            // right 60.
            for (const cv::Rect &b : annotation.detections) result.boxes.push_back({b.x, b.y, b.x + b.width, b.y + b.height});
        }
        report.frame(result);
        if (annotations) {
            // Raw input has no picture, so one is decoded from the bytes the engine saw. Otherwise
            // the drawing goes on a clone, because `picture` may share its pixels with the
            // source's frame.
            cv::Mat image = s.kind == InputKind::Raw ? decodeFrame(buffer.data(), s.format, s.width, s.height)
                                                     : picture.clone();
            // Read after report.frame(), so the drawn counts already include this frame's answer;
            // on a skipped frame they are those of the last answer.
            annotation.counts = report.counts();
            annotation.frame = index;
            annotation.time = time;
            annotation.result = text;
            drawAnnotation(image, annotation);
            if (!annotations->write(image, error)) {
                status = failure(error);
                break;
            }
        }
        ++processed;
        bar.update(static_cast<double>(processed));
    }
    bar.clear();
    if (live != nullptr) report.setDropped(live->dropped());
    // After a failed read or write the frame lines already printed stand, but no summary follows.
    if (status != 0) return status;
    // Before the source closes: a live one may take up to its read timeout to let go.
    report.summary();
    std::fflush(out);
    // Closing can still fail after all frames were written, so its result decides the exit status
    // too.
    if (annotations && !annotations->close(error)) return failure(error);
    return 0;
}

}  // namespace

// The steps share `settings` by reference: runnerMain() calls the first to fill it before the
// other two read it.
int main(int argc, char **argv) {
    Settings settings;
    return runnerMain(argc, argv, commandLine(),
                      {[&](const CommandLine &cl) { return readSettings(cl, settings); },
                       [&] { return settings.verbose; }, [&] { return run(settings); }});
}
