#include "onnx_backend.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>

#include "onnx_graph.h"
#include "tensor_convert.h"

namespace rknn_host_impl {

namespace {

bool typeOf(int32_t elemType, rknn_tensor_type &type) {
    switch (elemType) {
    case kOnnxFloat: type = RKNN_TENSOR_FLOAT32; return true;
    case kOnnxUint8: type = RKNN_TENSOR_UINT8; return true;
    case kOnnxInt8: type = RKNN_TENSOR_INT8; return true;
    case kOnnxInt16: type = RKNN_TENSOR_INT16; return true;
    case kOnnxFloat16: type = RKNN_TENSOR_FLOAT16; return true;
    }
    return false;
}

// ONNX does not say which layout a four-dimensional input has. Channels last is taken when
// the last dim is a plausible channel count (1 to 4) and the second is not, as in 1x640x640x3;
// otherwise channels first, the exporters' default.
rknn_tensor_format layoutOf(const std::vector<uint32_t> &dims) {
    if (dims.size() == 4 && dims[3] <= 4 && dims[1] > 4) return RKNN_TENSOR_NHWC;
    return RKNN_TENSOR_NCHW;
}

Shape4 logicalShape(const TensorDesc &t) {
    const auto &d = t.dims;
    if (t.fmt == RKNN_TENSOR_NHWC) return {d[0], d[3], d[1], d[2]};
    return {d[0], d[1], d[2], d[3]};
}

// Symbolic or missing dims (a batch named "N") are taken as 1: the runtime feeds one tensor.
bool inputDesc(const OnnxValue &v, TensorDesc &t) {
    if (!v.hasShape || !typeOf(v.elemType, t.type)) return false;
    t.name = v.name.substr(0, rknn_fixture::kMaxNameLen);
    for (int64_t d : v.dims) {
        if (d > UINT32_MAX) return false;
        t.dims.push_back(d > 0 ? static_cast<uint32_t>(d) : 1);
    }
    if (t.dims.empty()) t.dims.push_back(1);
    t.fmt = layoutOf(t.dims);
    return withinLimits(t);
}

// The declared dims when they are all known and agree with what the graph produced, else the
// produced shape (OpenCV may fold or add leading dims of 1).
bool outputDesc(const OnnxValue &v, const cv::Mat &m, TensorDesc &t) {
    t.name = v.name.substr(0, rknn_fixture::kMaxNameLen);
    t.type = RKNN_TENSOR_FLOAT32;
    t.fmt = RKNN_TENSOR_NCHW;
    uint64_t declared = 1;
    for (int64_t d : v.dims) declared = d > 0 ? declared * static_cast<uint64_t>(d) : 0;
    if (v.hasShape && !v.dims.empty() && declared == m.total() && v.dims.size() <= rknn_fixture::kMaxDims) {
        for (int64_t d : v.dims) t.dims.push_back(static_cast<uint32_t>(d));
    } else {
        for (int i = 0; i < m.dims; ++i) t.dims.push_back(static_cast<uint32_t>(m.size[i]));
    }
    return m.total() > 0 && withinLimits(t);
}

// OpenCV keeps the first blob set on an input and copies later ones into it; a blob of
// another depth replaces it behind the input layer's back and the network then sees the old
// values. So each input is always fed at one depth: uint8 where the graph declares uint8
// (its input layer converts by value), float otherwise.
int blobDepth(const TensorDesc &t) { return t.type == RKNN_TENSOR_UINT8 ? CV_8U : CV_32F; }

}  // namespace

int OnnxBackend::create(const void *bytes, size_t size, std::unique_ptr<Backend> &out) {
    OnnxGraph graph;
    std::string why;
    if (!readOnnxGraph(bytes, size, graph, why)) {
        // Like the device runtime, which explains a refused model on standard error.
        std::fprintf(stderr, "rknn_init: model refused: %s\n", why.c_str());
        return RKNN_ERR_MODEL_INVALID;
    }
    if (graph.outputs.empty() ||
        graph.inputs.size() > rknn_fixture::kMaxTensors || graph.outputs.size() > rknn_fixture::kMaxTensors)
        return RKNN_ERR_MODEL_INVALID;
    std::unique_ptr<OnnxBackend> b(new OnnxBackend);
    for (const auto &v : graph.inputs) {
        TensorDesc t;
        if (!inputDesc(v, t)) return RKNN_ERR_MODEL_INVALID;
        b->inputs_.push_back(t);
        b->inputNames_.push_back(v.name);
        b->inputShapes_.emplace_back(t.dims.begin(), t.dims.end());
    }
    b->converted_.resize(b->inputs_.size());
    b->narrowed_.resize(b->inputs_.size());
    for (const auto &v : graph.outputs) b->outputNames_.push_back(v.name);
    try {
        // OpenCV builds its layer registry and other singletons lazily without locking them
        // (two first loads on two threads race), so loading and the first forward, which
        // also sets things up, take one process-wide lock. Later runs need none.
        static std::mutex loadMutex;
        std::lock_guard<std::mutex> lock(loadMutex);
        b->net_ = cv::dnn::readNetFromONNX(static_cast<const char *>(bytes), size);
        if (b->net_.empty()) return RKNN_ERR_MODEL_INVALID;
        b->net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        b->net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // The warm-up: the first forward costs several normal ones, and leaves zeros set for
        // a run that comes before any input.
        for (size_t i = 0; i < b->inputs_.size(); ++i) {
            const auto &shape = b->inputShapes_[i];
            b->net_.setInput(
                cv::Mat(static_cast<int>(shape.size()), shape.data(), blobDepth(b->inputs_[i]), cv::Scalar(0)),
                b->inputNames_[i]);
        }
        std::vector<cv::Mat> mats;
        b->net_.forward(mats, b->outputNames_);
        if (mats.size() != graph.outputs.size()) return RKNN_ERR_MODEL_INVALID;
        for (size_t i = 0; i < mats.size(); ++i) {
            TensorDesc t;
            if (!outputDesc(graph.outputs[i], mats[i], t)) return RKNN_ERR_MODEL_INVALID;
            b->outputs_.push_back(t);
        }
    } catch (const std::bad_alloc &) {
        return RKNN_ERR_MALLOC_FAIL;
    } catch (...) {
        // cv::Exception for junk and for layers OpenCV lacks; nothing may reach the caller.
        return RKNN_ERR_MODEL_INVALID;
    }
    out = std::move(b);
    return RKNN_SUCC;
}

int OnnxBackend::setInput(uint32_t index, const void *data, rknn_tensor_type type, rknn_tensor_format fmt) {
    const TensorDesc &t = inputs_[index];
    const auto &shape = inputShapes_[index];
    const int nDims = static_cast<int>(shape.size());
    const bool relayout = t.dims.size() == 4 && fmt != t.fmt;
    const int depth = blobDepth(t);
    if (!relayout && type == t.type && (depth == CV_8U || type == RKNN_TENSOR_FLOAT32)) {
        // The graph takes the caller's tensor as it is; setInput copies it.
        net_.setInput(cv::Mat(nDims, shape.data(), depth, const_cast<void *>(data)), inputNames_[index]);
        return RKNN_SUCC;
    }
    // Kept per input: a full-size image input is megabytes, and a fresh one each frame costs
    // its page faults every time.
    cv::Mat &blob = converted_[index];
    blob.create(nDims, shape.data(), CV_32F);
    float *dst = blob.ptr<float>();
    if (relayout)
        toFloatRelayout(data, type, logicalShape(t), fmt, dst);
    else
        toFloat(data, type, elemCount(t), dst);
    if (depth == CV_8U) {
        blob.convertTo(narrowed_[index], CV_8U);  // saturating, as the graph's own type
        net_.setInput(narrowed_[index], inputNames_[index]);
    } else {
        net_.setInput(blob, inputNames_[index]);
    }
    return RKNN_SUCC;
}

int OnnxBackend::run() {
    net_.forward(mats_, outputNames_);
    if (mats_.size() != outputs_.size()) return RKNN_ERR_FAIL;
    // OpenCV reuses its output memory on the next forward, so the results are copied: into
    // the spare set, which becomes current only when every output is there. The two sets
    // take turns, so a failed run leaves the last results whole and a run allocates nothing
    // once both have their sizes.
    spare_.resize(mats_.size());
    for (size_t i = 0; i < mats_.size(); ++i) {
        if (mats_[i].total() != elemCount(outputs_[i])) return RKNN_ERR_FAIL;
        cv::Mat f = mats_[i];
        if (f.depth() != CV_32F) mats_[i].convertTo(f, CV_32F);
        if (!f.isContinuous()) f = f.clone();
        spare_[i].assign(f.ptr<float>(), f.ptr<float>() + f.total());
    }
    results_.swap(spare_);
    return RKNN_SUCC;
}

const float *OnnxBackend::output(uint32_t index) const { return results_[index].data(); }

}  // namespace rknn_host_impl
