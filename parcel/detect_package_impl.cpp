/*
 * Loads an RKNN model and turns an 8-bit 3-channel image into scored boxes in that image's own
 * pixels. LoadModel has to succeed first; it accepts only a model whose outputs have the sizes the
 * decoder indexes. After that, forward fits the image into the 640 x 640 input, runs the network,
 * decodes three output grids into one list, sorts it by score, removes overlaps and scales the
 * survivors back. The scale factors, the kept input and the runtime context are members shared
 * between calls, so forward does this work under a mutex.
 */
#include "detect_package_impl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "zvlog.h"

namespace {

const char *const kModelName = "package_detect.rknn";
constexpr size_t kModelPathCapacity = 256;
// The strides, the anchors and the output sizes checked at load all refer to this side length, so
// it can only change together with the network.
constexpr int kInputSize = 640;
constexpr int kInputChannels = 3;
constexpr int kAnchorsPerScale = 3;
constexpr int kChannelsPerAnchor = 6;  // x, y, w, h, objectness, one class score
constexpr int kClassCount = 1;

// Describes one output grid: a cell covers stride x stride input pixels, and each of its three
// anchors gives a base width and height that the network's answer multiplies.
struct Scale {
    int stride;
    int anchors[6];  // w0, h0, w1, h1, w2, h2 in input pixels
};
// Output i of the network belongs to kScales[i].
constexpr Scale kScales[] = {
    {8, {10, 13, 16, 30, 33, 23}},
    {16, {30, 61, 62, 45, 59, 119}},
    {32, {116, 90, 156, 198, 373, 326}},
};
// Derived from the table, so the load check and the decoding loop follow when a scale is added or
// removed.
constexpr uint32_t kOutputCount = sizeof kScales / sizeof kScales[0];

// Number of floats in one output: 18 channels for each grid cell. Stride 8 gives an 80 x 80 grid
// and 115200 values, stride 16 gives 28800 and stride 32 gives 7200.
uint32_t outputElements(int stride) {
    const uint32_t grid = static_cast<uint32_t>(kInputSize / stride);
    return kAnchorsPerScale * kChannelsPerAnchor * grid * grid;
}

}  // namespace

// Appends one line per call, each value followed by a blank. If the file cannot be opened, the
// values are dropped with a message on standard error.
void writeResultsToFile(const std::string &path, const std::vector<float> &values) {
    std::ofstream out(path, std::ios::app);
    if (!out.is_open()) {
        std::cerr << "Error: Could not open the file for writing." << std::endl;
        return;
    }
    for (float value : values) out << value << " ";
    out << std::endl;
}

DetectPackageImpl::DetectPackageImpl() = default;

DetectPackageImpl::~DetectPackageImpl() {
    m_loaded = 0;
    __ReleaseRKNNObjs();
}

// Returns 0 on success and -1 on failure. m_loaded is set only after every check has passed, and
// forward refuses to run until then. A second call after a success keeps the model already loaded,
// whatever path it is given.
int DetectPackageImpl::LoadModel(const char *pAllModelsRootPath) {
    if (m_loaded) {
        zv_log_err("%s: Model already init yet!", "LoadModel");
        return 0;
    }
    if (pAllModelsRootPath == nullptr) {
        zv_log_err("%s: Bad parameters!", "LoadModel");
        return -1;
    }

    // The joined path has to fit in 255 characters plus the terminator.
    char modelPath[kModelPathCapacity] = {0};
    snprintf(modelPath, sizeof modelPath, "%s/%s", pAllModelsRootPath, kModelName);

    int modelLength = 0;
    char *model = __ReadModel(modelPath, &modelLength);
    if (model == nullptr) modelLength = 0;

    zv_log_info("%s: pModelName %s!", "LoadModel", modelPath);
    printf("pModelName: %s\n", modelPath);

    m_ret = rknn_init(&m_ctx, model, static_cast<uint32_t>(modelLength), 0);
    free(model);  // the runtime keeps its own copy
    if (m_ret < 0) {
        m_ctx = 0;
        zv_log_err("%s rknn_init fail! ret=%d\n", "LoadModel", m_ret);
        return -1;
    }

    m_ret = rknn_query(m_ctx, RKNN_QUERY_IN_OUT_NUM, &m_ioNum, sizeof m_ioNum);
    if (m_ret != 0) {
        zv_log_err("rknn_query fail! ret=%d\n", m_ret);
        return -1;
    }

    // Filled from the output queries alone, so position i here is output i of the network.
    std::vector<uint32_t> outputElems;
    const struct {
        rknn_query_cmd cmd;
        uint32_t count;
    } tensorQueries[] = {{RKNN_QUERY_INPUT_ATTR, m_ioNum.n_input},
                         {RKNN_QUERY_OUTPUT_ATTR, m_ioNum.n_output}};
    for (const auto &query : tensorQueries) {
        for (uint32_t i = 0; i < query.count; ++i) {
            rknn_tensor_attr attr;
            memset(&attr, 0, sizeof attr);
            // The index is an input to the query: it selects which tensor the runtime describes in
            // the rest of the record.
            attr.index = i;
            m_ret = rknn_query(m_ctx, query.cmd, &attr, sizeof attr);
            if (m_ret != 0) {
                zv_log_err("rknn_query fail! ret=%d\n", m_ret);
                return -1;
            }
            __PrintRKNNTensor(&attr);
            if (query.cmd == RKNN_QUERY_OUTPUT_ATTR) outputElems.push_back(attr.n_elems);
        }
    }

    // The decoder reads one input and three outputs of fixed sizes; a model with
    // another shape is refused here rather than read out of bounds at every frame.
    if (m_ioNum.n_input != 1 || m_ioNum.n_output != kOutputCount) {
        zv_log_err("%s: model has %u inputs and %u outputs, expected 1 and %u\n", "LoadModel",
                   m_ioNum.n_input, m_ioNum.n_output, kOutputCount);
        return -1;
    }
    // The output count was checked just before, so outputElems has an entry for each i. Order
    // matters as well as size: output 0 must be the stride 8 grid, because forward pairs outputs
    // and scales by position.
    for (uint32_t i = 0; i < kOutputCount; ++i) {
        const uint32_t expected = outputElements(kScales[i].stride);
        if (outputElems[i] != expected) {
            zv_log_err("%s: output %u holds %u values, expected %u\n", "LoadModel", i,
                       outputElems[i], expected);
            return -1;
        }
    }

    m_loaded = 1;
    zv_log_debug("load %s success!\n", kModelName);
    return 0;
}

// Returns the whole file in a malloc buffer that the caller must release with free, or nullptr on
// failure. *model_size is written only on success.
char *DetectPackageImpl::__ReadModel(const char *filename, int *model_size) {
    FILE *fp = fopen(filename, "rb");
    if (fp == nullptr) {
        zv_log_err("#AI# fopen %s fail!\n", filename);
        return nullptr;
    }
    fseek(fp, 0, SEEK_END);
    // ftell reports failure as -1, which the length check below catches together with an empty
    // file.
    long length = ftell(fp);
    // The length travels on as an int (the runtime takes 32 bits); larger files
    // could not be handed over whole, so they are refused like an empty one.
    if (length <= 0 || length > INT32_MAX) {
        zv_log_err("#AI# Invalid model length: %ld\n", length);
        fclose(fp);
        return nullptr;
    }
    char *buffer = static_cast<char *>(malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) {
        zv_log_err("#AI# malloc failed for model buffer!\n");
        fclose(fp);
        return nullptr;
    }
    // The position is still at the end from measuring the length; without this the read would
    // return nothing.
    fseek(fp, 0, SEEK_SET);
    zv_log_debug("#AI# ------------ model_len= %ld --------!\n", length);
    if (fread(buffer, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length)) {
        zv_log_err("#AI# fread %s fail!\n", filename);
        free(buffer);
        fclose(fp);
        return nullptr;
    }
    *model_size = static_cast<int>(length);
    fclose(fp);
    zv_log_debug("#AI# load %s success!\n", filename);
    return buffer;
}

void DetectPackageImpl::__PrintRKNNTensor(rknn_tensor_attr *attr) {
    zv_log_debug(
        "# AI person detection.# index=%d name=%s n_dims=%d dims=[%d %d %d %d] n_elems=%d "
        "size=%d fmt=%d type=%d qnt_type=%d fl=%d zp=%d scale=%f\n",
        attr->index, attr->name, attr->n_dims, attr->dims[3], attr->dims[2], attr->dims[1],
        attr->dims[0], attr->n_elems, attr->size, attr->fmt, attr->type, attr->qnt_type,
        attr->fl, attr->zp, static_cast<double>(attr->scale));
}

void DetectPackageImpl::__ReleaseRKNNObjs() {
    if (m_ctx != 0) rknn_destroy(m_ctx);
}

// Fits the image into the network's square input with its aspect ratio kept, and leaves in
// m_scaleW and m_scaleH the factor that forward uses to map boxes back. The result may share
// pixels with img or with m_input, so it is valid only as long as those are unchanged.
int DetectPackageImpl::__ResizeImg(const cv::Mat &img, cv::Mat &input) {
    m_scaleH = 1.0f;
    m_scaleW = m_scaleH;
    if (img.cols == kInputSize && img.rows == kInputSize) {
        // The runtime reads the pixels as one block: an image with row gaps (a view
        // into a larger one) is gathered into the kept input first.
        if (img.isContinuous()) {
            // Assigning a Mat shares the pixels, so a frame that already fits is not copied.
            input = img;
        } else {
            img.copyTo(m_input);
            input = m_input;
        }
        return 0;
    }

    const float ratioW = static_cast<float>(img.cols) / static_cast<float>(kInputSize);
    const float ratioH = static_cast<float>(img.rows) / static_cast<float>(kInputSize);
    // The larger ratio makes the tighter side fit. For 1280 x 720 the ratios are 2 and 1.125, so
    // the scale is 2, the image becomes 640 x 360 and 280 rows of padding remain below it. A 320 x
    // 240 image has scale 0.5 and is enlarged to 640 x 480.
    const float scale = ratioW >= ratioH ? ratioW : ratioH;
    m_scaleW = scale;
    m_scaleH = scale;

    // A side so thin that it would shrink to nothing keeps one pixel, since an image
    // cannot be resized to zero rows or columns.
    const int cols = std::max(1, static_cast<int>(static_cast<float>(img.cols) / scale));
    // A 6400 x 5 image has scale 10, and its 5 rows would come out as 0.
    const int rows = std::max(1, static_cast<int>(static_cast<float>(img.rows) / scale));
    m_padW = kInputSize - cols;
    m_padH = kInputSize - rows;

    // The image is shrunk (or enlarged) straight into the top-left corner of the kept
    // input, and only the padding right of and below it is blacked out.
    m_input.create(kInputSize, kInputSize, CV_8UC3);
    // This is a view into m_input, and it already has the target size and type, so resize writes
    // into the kept buffer instead of allocating a new one.
    cv::Mat fitted = m_input(cv::Rect(0, 0, cols, rows));
    cv::resize(img, fitted, fitted.size(), 0, 0, cv::INTER_LINEAR);
    // The buffer still holds the previous image, so the padding has to be cleared each time. This
    // strip runs the full height, which is why the one below needs to be only cols wide.
    if (m_padW > 0) m_input(cv::Rect(cols, 0, m_padW, kInputSize)).setTo(cv::Scalar::all(0));
    if (m_padH > 0) m_input(cv::Rect(0, rows, cols, m_padH)).setTo(cv::Scalar::all(0));
    input = m_input;
    return 0;
}

// Returns the number of boxes, highest score first, or -1 on failure. objects is emptied before
// anything else, so a failed call never leaves boxes from an earlier frame.
int DetectPackageImpl::forward(cv::Mat img, std::vector<Object> &objects) {
    objects.clear();
    // Only 8-bit 3-channel images fit the input description below.
    if (!m_loaded || img.empty() || img.type() != CV_8UC3) {
        zv_log_err("%s: Bad Call, empty frame or model not init yet!", "forward");
        return -1;
    }
    // Held until return, because another call would overwrite the scale factors, the kept input
    // and the state of the runtime context while this one still needs them.
    std::lock_guard<std::mutex> lock(m_runMutex);

    cv::Mat input;
    __ResizeImg(img, input);

    rknn_input in;
    memset(&in, 0, sizeof in);
    in.index = 0;
    in.buf = input.data;
    // For the fixed input size this is 640 * 640 * 3 = 1228800 bytes.
    in.size = static_cast<uint32_t>(input.cols * input.rows * kInputChannels);
    in.pass_through = 0;
    in.type = RKNN_TENSOR_UINT8;
    in.fmt = RKNN_TENSOR_NHWC;
    m_ret = rknn_inputs_set(m_ctx, m_ioNum.n_input, &in);
    if (m_ret < 0) {
        zv_log_err("rknn_input_set fail! ret=%d\n", m_ret);
        return -1;
    }

    m_ret = rknn_run(m_ctx, nullptr);
    if (m_ret < 0) {
        zv_log_err("rknn_run fail! ret=%d\n", m_ret);
        return -1;
    }

    std::vector<rknn_output> outputs(m_ioNum.n_output);
    // Zeroing leaves is_prealloc at 0, so the runtime provides the output buffers and they have to
    // be handed back after decoding.
    memset(outputs.data(), 0, outputs.size() * sizeof(rknn_output));
    // The decoder reads plain floats; this has the runtime convert quantised outputs.
    for (auto &out : outputs) out.want_float = 1;
    m_ret = rknn_outputs_get(m_ctx, m_ioNum.n_output, outputs.data(), nullptr);
    if (m_ret < 0) {
        zv_log_err("rknn_outputs_get fail! ret=%d\n", m_ret);
        return -1;
    }

    // The three scales share one list, so a parcel found on two grids can be reduced to one box by
    // the overlap step.
    std::vector<Object> proposals;
    for (uint32_t i = 0; i < kOutputCount; ++i)
        __generate_proposals(static_cast<const float *>(outputs[i].buf), kScales[i].anchors,
                             kScales[i].stride, proposals);
    __qsort_descent_inplace(proposals);
    std::vector<int> picked;
    __nms_sorted_bboxes(proposals, picked, m_nmsThreshold, false);

    const float imageW = static_cast<float>(img.cols);
    const float imageH = static_cast<float>(img.rows);
    objects.resize(picked.size());
    for (size_t j = 0; j < picked.size(); ++j) {
        Object &obj = objects[j];
        // picked holds indices into the sorted proposals. The copy is still in input pixels; with
        // a scale of 2, an x of 100 becomes 200 in the delivered image.
        obj = proposals[static_cast<size_t>(picked[j])];
        // Padding lies only right of and below the image, so a box maps back by
        // scale alone. Sizes are bounded by the whole image, not by the distance
        // to its edge.
        obj.rect.x *= m_scaleW;
        if (obj.rect.x < 0) obj.rect.x = 0;
        obj.rect.y *= m_scaleH;
        if (obj.rect.y < 0) obj.rect.y = 0;
        obj.rect.width *= m_scaleW;
        if (obj.rect.width > imageW) obj.rect.width = imageW;
        obj.rect.height *= m_scaleH;
        if (obj.rect.height > imageH) obj.rect.height = imageH;
    }

    // Nothing points into the output buffers any more, as the proposals hold copied values.
    rknn_outputs_release(m_ctx, m_ioNum.n_output, outputs.data());
    zv_log_debug("[INFO] ===== objects size: %lu", static_cast<unsigned long>(objects.size()));
    return static_cast<int>(objects.size());
}

float DetectPackageImpl::__sigmoid(float x) { return 1.0f / (1.0f + expf(-x)); }

// Appends the boxes of one output grid in input pixels. The data is planar: channel c of anchor a
// is a full grid starting at (a * 6 + c) * plane. At stride 32 a plane has 400 values, so the
// objectness of anchor 1 starts at 10 * 400 = 4000.
void DetectPackageImpl::__generate_proposals(const float *data, const int *anchor, int stride,
                                             std::vector<Object> &objects) {
    const int grid = kInputSize / stride;
    const int plane = grid * grid;
    for (int a = 0; a < kAnchorsPerScale; ++a) {
        const float *objectnessPlane = data + (a * kChannelsPerAnchor + 4) * plane;
        for (int i = 0; i < grid; ++i) {
            for (int j = 0; j < grid; ++j) {
                const float objectness = __sigmoid(objectnessPlane[i * grid + j]);
                // Tested first because most of the decoding can be skipped for a cell that fails.
                // Written as a negation, it also rejects a not-a-number value.
                if (!(objectness > m_objectnessThreshold)) continue;

                // Points at this cell in the anchor's first plane; adding k * plane reaches
                // channel k of the same cell.
                const float *p = data + a * kChannelsPerAnchor * plane + i * grid + j;
                int bestClass = 0;
                float bestValue = -FLT_MAX;
                for (int k = 0; k < kClassCount; ++k) {
                    const float value = p[(5 + k) * plane];
                    if (value > bestValue) {
                        bestClass = k;
                        bestValue = value;
                    }
                }
                // The class factor is at most 1, so the score never exceeds the objectness.
                const float score = objectness * __sigmoid(bestValue);
                if (!(score >= m_scoreThreshold)) continue;

                // Centre offsets in double, sizes in single precision: the network
                // was trained against exactly this arithmetic.
                float cx = static_cast<float>(__sigmoid(p[0]) * 2.0 - 0.5);
                float cy = static_cast<float>(__sigmoid(p[plane]) * 2.0 - 0.5);
                float w = __sigmoid(p[2 * plane]) * 2;
                float h = __sigmoid(p[3 * plane]) * 2;
                cx = (static_cast<float>(j) + cx) * static_cast<float>(stride);
                cy = (static_cast<float>(i) + cy) * static_cast<float>(stride);
                // The factor before squaring lies between 0 and 2, so a side reaches at most four
                // times its anchor. A raw value of 0 gives exactly the anchor size, for example
                // 10.
                w = w * w * static_cast<float>(anchor[2 * a]);
                h = h * h * static_cast<float>(anchor[2 * a + 1]);

                // A not-a-number logit (a replayed board dump can hold one) would
                // carry through to every later coordinate and integer conversion.
                if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h)) continue;

                Object obj;
                // From centre to top-left corner: centre 84 and width 10 give x = 79. Near the
                // border this can be negative; forward clamps it after scaling.
                obj.rect.x = static_cast<float>(cx - w / 2.0);
                obj.rect.y = static_cast<float>(cy - h / 2.0);
                obj.rect.width = w;
                obj.rect.height = h;
                obj.label = bestClass;
                obj.prob = score;
                objects.push_back(obj);
            }
        }
    }
}

// The empty list returns here because the recursive overload reads a pivot element at once.
void DetectPackageImpl::__qsort_descent_inplace(std::vector<Object> &objects) {
    if (objects.empty()) return;
    __qsort_descent_inplace(objects, 0, static_cast<int>(objects.size()) - 1);
}

// Sorts the inclusive range left..right by falling score, partitioning around the middle element's
// value. Scores 0.3, 0.9, 0.5 take pivot 0.9 and become 0.9, 0.3, 0.5; the right part is then
// sorted to 0.5, 0.3. Boxes with equal scores may change their order.
void DetectPackageImpl::__qsort_descent_inplace(std::vector<Object> &objects, int left, int right) {
    int i = left;
    int j = right;
    const float pivot = objects[static_cast<size_t>((left + right) / 2)].prob;
    while (i <= j) {
        while (objects[static_cast<size_t>(i)].prob > pivot) ++i;
        while (objects[static_cast<size_t>(j)].prob < pivot) --j;
        if (i <= j) {
            // Elements equal to the pivot are swapped too, and both indices then move, so the loop
            // ends even when all scores are the same.
            std::swap(objects[static_cast<size_t>(i)], objects[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
    }
    if (left < j) __qsort_descent_inplace(objects, left, j);
    if (i < right) __qsort_descent_inplace(objects, i, right);
}

// Greedy suppression: a box is kept unless it overlaps a box already kept by more than the
// threshold. The input must be sorted by falling score, otherwise a weak box could remove a
// stronger one. picked receives indices into objects, in the same order.
void DetectPackageImpl::__nms_sorted_bboxes(const std::vector<Object> &objects,
                                            std::vector<int> &picked, float nms_threshold,
                                            bool agnostic) {
    picked.clear();
    std::vector<float> areas(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) areas[i] = objects[i].rect.area();

    for (size_t i = 0; i < objects.size(); ++i) {
        const Object &a = objects[i];
        bool keep = true;
        for (int k : picked) {
            const Object &b = objects[static_cast<size_t>(k)];
            // Unless agnostic is set, boxes with different labels never suppress each other.
            if (!agnostic && a.label != b.label) continue;
            const float inter = __intersection_area(a, b);
            // The shared part is counted in both areas and so taken off once. Two 10 x 10 boxes
            // shifted by 2 pixels share 80, the union is 120 and the ratio is about 0.67.
            const float unionArea = areas[i] + areas[static_cast<size_t>(k)] - inter;
            // Two empty boxes give 0/0: not a number, so never above the threshold.
            if (inter / unionArea > nms_threshold) keep = false;
        }
        if (keep) picked.push_back(static_cast<int>(i));
    }
}

float DetectPackageImpl::__intersection_area(const Object &a, const Object &b) {
    // For rectangles that do not meet, OpenCV's & yields an empty one, so the area is 0.
    const cv::Rect_<float> inter = a.rect & b.rect;
    return inter.area();
}
