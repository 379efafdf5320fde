// parcel-run's annotated output: the fences, the detections and the answer drawn on
// each frame, written as a video or as a PNG sequence.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace runner {

// The box list of LocalTestPackageDetect_v1 ("label:left,top,right,bottom;" items)
// as rectangles; malformed items are left out.
std::vector<cv::Rect> parseBoxList(const std::string &text);

struct Annotation {
    std::array<cv::Rect, 3> fences;
    std::array<int, 3> counts{};       // parcels per fence in force after this frame
    std::vector<cv::Rect> detections;  // the detector's last boxes
    long frame = 0;
    double time = 0;
    std::string result;                // the frame's result text; empty when skipped
};

// Draws onto `image` (8-bit BGR, in frame coordinates).
void drawAnnotation(cv::Mat &image, const Annotation &annotation);

class AnnotationWriter {
public:
    // A path ending in .mp4, .mkv or .avi becomes a video at `fps`; any other path a
    // folder (created if needed) of frame_NNNNNN.png files. Null with a reason when
    // the output cannot be created.
    static std::unique_ptr<AnnotationWriter> open(const std::string &path, double fps, cv::Size size,
                                                  std::string &error);
    bool write(const cv::Mat &image, std::string &error);
    // Finishes the video; false with a reason when that fails.
    bool close(std::string &error);

private:
    std::string m_path;
    bool m_video = false;
    cv::VideoWriter m_writer;
    long m_written = 0;
};

}  // namespace runner
