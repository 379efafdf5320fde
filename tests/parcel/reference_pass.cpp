/*
 * Works out the detector input for a frame: find what changed against a stored background, cut the
 * frame down to that area and the fences it meets, then fit the result to 640 x 640. The
 * background and two counters carry over between calls to ReferencePass::next, so its result
 * depends on the frames before.
 */
#include "reference_pass.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace testsupport {

namespace {

// The 640 x 640 network input: a copy shrunk or enlarged to fit, black below and right.
cv::Mat letterbox(const cv::Mat &image) {
    cv::Mat img = image.clone();
    if (img.cols == 640 && img.rows == 640) return img;
    // The larger ratio makes both sides fit: 1280 x 720 gives 2, hence 640 x 360 with 280 black
    // rows below.
    const float scale =
        std::max(static_cast<float>(img.cols) / 640.0f, static_cast<float>(img.rows) / 640.0f);
    const int cols = static_cast<int>(static_cast<float>(img.cols) / scale);
    const int rows = static_cast<int>(static_cast<float>(img.rows) / scale);
    cv::resize(img, img, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    cv::copyMakeBorder(img, img, 0, 640 - rows, 0, 640 - cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return img;
}

}  // namespace

cv::Mat blurredGrey(const cv::Mat &img) {
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(7, 7), 0, 0, cv::BORDER_DEFAULT);
    return grey;
}

cv::Rect residualBox(const cv::Mat &grey, const cv::Mat &background) {
    cv::Mat mask;
    cv::absdiff(grey, background, mask);
    cv::threshold(mask, mask, 30, 255, cv::THRESH_BINARY);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::Mat::ones(11, 11, CV_8U), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double bestArea = 0;
    cv::Rect box;
    for (const auto &contour : contours) {
        const double area = cv::contourArea(contour);
        if (area > bestArea) {
            bestArea = area;
            box = cv::boundingRect(contour);
        }
    }
    // A contour runs through the centres of its border pixels, so a 61 x 61 block measures 60 * 60
    // = 3600 and just passes.
    if (bestArea < 3600) return {};
    const cv::Point topLeft(std::max(0, box.x - 30), std::max(0, box.y - 30));
    const cv::Point bottomRight(std::min(grey.cols, box.br().x + 30), std::min(grey.rows, box.br().y + 30));
    return cv::Rect(topLeft, bottomRight);
}

cv::Mat ReferencePass::next(const cv::Mat &frame, const std::vector<cv::Rect> &fences) {
    if (m_refresh != 0 && m_background.size() != frame.size()) m_refresh = 0;
    if (m_refresh == 0) m_background = blurredGrey(cv::Mat::zeros(frame.size(), frame.type()));
    const cv::Rect changed = residualBox(blurredGrey(frame), m_background);

    std::vector<cv::Rect> copied{changed};
    for (const cv::Rect &fence : fences)
        if (!changed.empty() && (fence & changed).area() > 0) copied.push_back(fence);
    const bool touched = copied.size() > 1;
    cv::Mat region = cv::Mat::zeros(frame.size(), frame.type());
    if (touched)
        for (const cv::Rect &r : copied) frame(r).copyTo(region(r));

    // The ninth frame is still compared with black and only then becomes the background; after
    // that every eighth frame replaces it. The counter restarts at 1 because 0 would bring the
    // black background back. Skipped frames count too, since this comes before the early return.
    if (++m_refresh > 8) {
        m_refresh = 1;
        m_background = blurredGrey(frame);
    }
    // Until five images have been handed over, an untouched frame goes out whole; later ones are
    // skipped.
    if (!touched && m_passes > 4) return cv::Mat();
    ++m_passes;
    return letterbox(touched ? region : frame);
}

}  // namespace testsupport
