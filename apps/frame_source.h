// Where parcel-run's frames come from: a video file (OpenCV's FFmpeg reader), a
// folder of images in name order, or a file of raw frames already in the engine's
// format, back to back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace runner {

enum class InputKind { Video, Images, Raw };

// "video", "images" or "raw".
bool parseInputKind(const std::string &text, InputKind &kind, std::string &error);
// A folder holds images; a file named *.raw, *.yuv, *.nv12, *.nv21, *.rgb or *.bgr
// raw frames; anything else is read as a video.
InputKind guessInputKind(const std::string &path);

struct Frame {
    cv::Mat bgr;               // video and image input: the picture as read
    std::vector<uint8_t> raw;  // raw input: the frame's bytes as stored
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame: true with a frame, false at the end (error empty) or on a
    // failure (error set).
    virtual bool next(Frame &frame, std::string &error) = 0;
    // Frames expected in all; -1 when not known beforehand.
    virtual long total() const = 0;
    // Frames per second stored with the input; 0 when it has none.
    virtual double fps() const = 0;
    // Size of the pictures (of the first one, for a folder); empty for raw input.
    virtual cv::Size size() const = 0;
    // Something worth telling the user about the input (empty when nothing).
    virtual std::string warning() const { return ""; }
};

// Opens the input; null with a one-line reason when it cannot be read. Raw input
// needs the frame length, which callers pass as `rawFrameBytes` (ignored otherwise).
std::unique_ptr<FrameSource> openFrameSource(const std::string &path, InputKind kind, uint64_t rawFrameBytes,
                                             std::string &error);

}  // namespace runner
