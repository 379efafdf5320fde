#include "frame_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "cli_args.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

class VideoSource : public FrameSource {
public:
    bool open(const std::string &path, std::string &error) {
        if (!m_capture.open(path, cv::CAP_FFMPEG)) {
            error = "cannot read '" + path + "' as a video";
            return false;
        }
        if (!m_capture.read(m_pending) || m_pending.empty()) {
            error = "'" + path + "' holds no video frame that can be decoded";
            return false;
        }
        m_size = m_pending.size();
        const double count = m_capture.get(cv::CAP_PROP_FRAME_COUNT);
        m_total = std::isfinite(count) && count >= 1 ? static_cast<long>(count) : -1;
        const double fps = m_capture.get(cv::CAP_PROP_FPS);
        m_fps = std::isfinite(fps) && fps > 0 && fps < 1000 ? fps : 0;
        return true;
    }
    bool next(Frame &frame, std::string &) override {
        if (!m_pending.empty()) {
            frame.bgr = m_pending;
            m_pending.release();
            return true;
        }
        return m_capture.read(frame.bgr) && !frame.bgr.empty();
    }
    long total() const override { return m_total; }
    double fps() const override { return m_fps; }
    cv::Size size() const override { return m_size; }

private:
    cv::VideoCapture m_capture;
    cv::Mat m_pending;
    long m_total = -1;
    double m_fps = 0;
    cv::Size m_size;
};

class ImageFolderSource : public FrameSource {
public:
    bool open(const std::string &dir, std::string &error) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().string();
            if (it->is_regular_file() &&
                isOneOf(lowerExtension(name), {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".ppm",
                                               ".pgm", ".pnm"}))
                m_files.push_back(name);
        }
        if (ec) {
            error = "cannot list the folder '" + dir + "': " + ec.message();
            return false;
        }
        if (m_files.empty()) {
            error = "the folder '" + dir + "' holds no images (png, jpg, bmp, tif, webp, ppm)";
            return false;
        }
        std::sort(m_files.begin(), m_files.end());
        m_first = cv::imread(m_files[0], cv::IMREAD_COLOR);
        if (m_first.empty()) {
            error = "cannot read the image '" + m_files[0] + "'";
            return false;
        }
        return true;
    }
    bool next(Frame &frame, std::string &error) override {
        if (m_next >= m_files.size()) return false;
        const std::string &file = m_files[m_next++];
        frame.bgr = m_next == 1 ? m_first : cv::imread(file, cv::IMREAD_COLOR);
        if (frame.bgr.empty()) {
            error = "cannot read the image '" + file + "'";
            return false;
        }
        return true;
    }
    long total() const override { return static_cast<long>(m_files.size()); }
    double fps() const override { return 0; }
    cv::Size size() const override { return m_first.size(); }

private:
    std::vector<std::string> m_files;
    size_t m_next = 0;
    cv::Mat m_first;
};

class RawSource : public FrameSource {
public:
    bool open(const std::string &path, uint64_t frameBytes, std::string &error) {
        m_frameBytes = frameBytes;
        m_in.open(path, std::ios::binary);
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(path, ec);
        if (!m_in || ec) {
            error = "cannot read '" + path + "'";
            return false;
        }
        m_total = static_cast<long>(bytes / frameBytes);
        if (m_total == 0) {
            error = "'" + path + "' holds " + std::to_string(bytes) + " bytes, less than one frame of " +
                    std::to_string(frameBytes) + " bytes (check --size, --format and --dims)";
            return false;
        }
        if (bytes % frameBytes != 0)
            m_warning = "'" + path + "' ends with " + std::to_string(bytes % frameBytes) +
                        " bytes that make no whole frame of " + std::to_string(frameBytes) + " bytes; they are ignored";
        return true;
    }
    bool next(Frame &frame, std::string &error) override {
        if (m_read >= m_total) return false;
        frame.raw.resize(m_frameBytes);
        if (!m_in.read(reinterpret_cast<char *>(frame.raw.data()), static_cast<std::streamsize>(m_frameBytes))) {
            error = "reading frame " + std::to_string(m_read) + " failed";
            return false;
        }
        ++m_read;
        return true;
    }
    long total() const override { return m_total; }
    double fps() const override { return 0; }
    cv::Size size() const override { return {}; }
    std::string warning() const override { return m_warning; }

private:
    std::ifstream m_in;
    uint64_t m_frameBytes = 0;
    long m_total = 0, m_read = 0;
    std::string m_warning;
};

}  // namespace

bool parseInputKind(const std::string &text, InputKind &kind, std::string &error) {
    if (text == "video") kind = InputKind::Video;
    else if (text == "images") kind = InputKind::Images;
    else if (text == "raw") kind = InputKind::Raw;
    else {
        error = "'" + text + "' is not an input kind (video, images or raw)";
        return false;
    }
    return true;
}

InputKind guessInputKind(const std::string &path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return InputKind::Images;
    if (isOneOf(lowerExtension(path), {".raw", ".yuv", ".nv12", ".nv21", ".rgb", ".bgr"})) return InputKind::Raw;
    return InputKind::Video;
}

std::unique_ptr<FrameSource> openFrameSource(const std::string &path, InputKind kind, uint64_t rawFrameBytes,
                                             std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "'" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    if (isDir != (kind == InputKind::Images)) {
        error = isDir ? "'" + path + "' is a folder; a video or raw input must be a file"
                      : "'" + path + "' is a file; image input must be a folder";
        return nullptr;
    }
    switch (kind) {
    case InputKind::Video: {
        auto source = std::make_unique<VideoSource>();
        if (!source->open(path, error)) return nullptr;
        return source;
    }
    case InputKind::Images: {
        auto source = std::make_unique<ImageFolderSource>();
        if (!source->open(path, error)) return nullptr;
        return source;
    }
    case InputKind::Raw: {
        auto source = std::make_unique<RawSource>();
        if (!source->open(path, rawFrameBytes, error)) return nullptr;
        return source;
    }
    }
    return nullptr;
}

}  // namespace runner
