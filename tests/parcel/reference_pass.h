// The detection pass written out plainly, image by image, every image made afresh:
// what the engine's own pass must match byte for byte, however it keeps its buffers.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace testsupport {

// The frame's grey image (first channel blue) after the 7x7 blur.
cv::Mat blurredGrey(const cv::Mat &img);

// The changed area of a frame whose blurred grey image is `grey`: the largest region
// of the closed change mask (the first of equal ones), widened by 30 pixels within the
// image; empty below 3600 square pixels.
cv::Rect residualBox(const cv::Mat &grey, const cv::Mat &background);

// A sequence of passes with a detector that never finds anything, so that every text
// is "0,0,0". Fences must lie inside the frame.
class ReferencePass {
public:
    // The network input the pass hands over for this frame, or no image when it skips
    // the frame.
    cv::Mat next(const cv::Mat &frame, const std::vector<cv::Rect> &fences);

private:
    cv::Mat m_background;
    int m_refresh = 0;
    int m_passes = 0;
};

}  // namespace testsupport
