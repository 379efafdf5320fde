// Host network behind a context: an ONNX graph run on the CPU by OpenCV's DNN module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "backend.h"

namespace rknn_host_impl {

class OnnxBackend : public Backend {
public:
    // Loads the graph from its bytes (not kept) and runs it once on zeros, which also fixes
    // the output shapes. RKNN_SUCC, or RKNN_ERR_MODEL_INVALID for anything OpenCV or the
    // runtime cannot take.
    static int create(const void *bytes, size_t size, std::unique_ptr<Backend> &out);

    int setInput(uint32_t index, const void *data, rknn_tensor_type type, rknn_tensor_format fmt) override;
    int run() override;
    const float *output(uint32_t index) const override;

private:
    OnnxBackend() = default;

    cv::dnn::Net net_;
    // Full names as the graph spells them; the descs' names are cut to fit the attribute record.
    std::vector<std::string> inputNames_;
    std::vector<cv::String> outputNames_;
    std::vector<std::vector<int>> inputShapes_;
    std::vector<cv::Mat> converted_, narrowed_;  // per input, for callers' tensors that need converting
    std::vector<cv::Mat> mats_;                  // the last forward's outputs, OpenCV's memory
    std::vector<std::vector<float>> results_, spare_;
};

}  // namespace rknn_host_impl
