// Inference and output decoding of the parcel detector: fixture models place logits
// at chosen cells; the runtime's record of its input shows what the network saw.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detect_package_impl.h"
#include "detector_fixture.h"
#include "engine_probe.h"
#include "log_capture.h"
#include "rknn_host.h"
#include "temp_dir.h"

using testsupport::box;
using testsupport::DetectorFixture;
using testsupport::LogCapture;
using testsupport::TempDir;

struct DetectPackageImplProbe {
    static void nms(DetectPackageImpl &d, const std::vector<Object> &objects, std::vector<int> &picked,
                    float threshold, bool agnostic) {
        d.__nms_sorted_bboxes(objects, picked, threshold, agnostic);
    }
    static void sort(DetectPackageImpl &d, std::vector<Object> &objects) {
        d.__qsort_descent_inplace(objects);
    }
    static float sigmoid(DetectPackageImpl &d, float x) { return d.__sigmoid(x); }
    static rknn_context context(DetectPackageImpl &d) { return d.m_ctx; }
};

namespace {

// The runtime's copy of the detector's last input.
cv::Mat lastInput(DetectPackageImpl &d) {
    cv::Mat m(640, 640, CV_8UC3);
    int64_t n = rknn_host_last_input(DetectPackageImplProbe::context(d), 0, m.data,
                                     m.total() * m.elemSize());
    EXPECT_EQ(n, 640 * 640 * 3);
    return m;
}

cv::Mat pattern(int cols, int rows) {
    cv::Mat img(rows, cols, CV_8UC3);
    cv::randu(img, cv::Scalar::all(1), cv::Scalar::all(255));  // no pixel is black
    return img;
}

class DetectorForward : public ::testing::Test {
protected:
    // Loads the fixture and returns the context it got (the runtime numbers them).
    void load(DetectorFixture &fixture) {
        fixture.writeTo(dir.path());
        ASSERT_EQ(detector.LoadModel(dir.path().c_str()), 0);
        log.clear();
    }
    int run(const cv::Mat &img) { return detector.forward(img, objects); }

    TempDir dir;
    LogCapture log;
    DetectPackageImpl detector;
    std::vector<Object> objects;
};

void expectBox(const Object &o, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(o.rect.x, x);
    EXPECT_FLOAT_EQ(o.rect.y, y);
    EXPECT_FLOAT_EQ(o.rect.width, w);
    EXPECT_FLOAT_EQ(o.rect.height, h);
}

// The float whose sigmoid, as the decoder computes it, is exactly `target`.
float logitFor(DetectPackageImpl &d, float target) {
    float x = std::log(target / (1.0f - target));
    for (int step = 0; step < 4096; ++step) {
        float s = DetectPackageImplProbe::sigmoid(d, x);
        if (s == target) return x;
        x = std::nextafter(x, s < target ? 100.0f : -100.0f);
    }
    return NAN;
}

}  // namespace

TEST_F(DetectorForward, ThresholdEdges) {
    DetectPackageImpl probe;
    const float objectnessAtThreshold = logitFor(probe, 0.45f);
    ASSERT_FALSE(std::isnan(objectnessAtThreshold));
    const float slightlyNegative = -1e-6f;  // its sigmoid lies just below 0.5
    struct Case {
        const char *name;
        float objectness, cls;
        int expected;
    } cases[] = {
        {"objectness exactly 0.45 is skipped", objectnessAtThreshold, 30.0f, 0},
        {"score exactly 0.5 is kept", 30.0f, 0.0f, 1},  // 1.0 * 0.5
        {"score just below 0.5 is dropped", 30.0f, slightlyNegative, 0},
        {"all logits zero: objectness 0.5, score 0.25", 0.0f, 0.0f, 0},
        {"not a number fails every test", NAN, 30.0f, 0},
    };
    DetectorFixture fixture;
    for (size_t i = 0; i < std::size(cases); ++i) {
        int r = i == 0 ? 0 : fixture.addRun();
        fixture.setCell(16, 1, 10, 10, 0, 0, 0, 0, cases[i].objectness, cases[i].cls, r);
    }
    load(fixture);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(pattern(640, 640)), c.expected);
    }
}

TEST_F(DetectorForward, AllZeroTensorsGiveNothing) {
    DetectorFixture fixture(0.0f);
    load(fixture);
    EXPECT_EQ(run(pattern(640, 640)), 0);
    EXPECT_TRUE(objects.empty());
    EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "[INFO] ===== objects size: 0"));
}

// A dumped tensor can hold NaN or infinity: a box with a NaN coordinate is
// dropped, never handed on to integer conversions; infinite logits still
// decode to finite boxes.
TEST_F(DetectorForward, NonFiniteLogitsGiveNoNonFiniteBox) {
    DetectorFixture fixture;
    fixture.setPassingCell(32, 0, 2, 2);
    fixture.setCell(32, 0, 6, 6, NAN, 0.0f, 0.0f, 0.0f, 10.0f, 5.0f);
    fixture.setCell(32, 0, 10, 10, 0.0f, 0.0f, INFINITY, -INFINITY, 10.0f, 5.0f);
    fixture.setCell(32, 0, 14, 14, 0.0f, 0.0f, 0.0f, 0.0f, NAN, 5.0f);
    fixture.setCell(32, 0, 18, 18, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f, NAN);
    load(fixture);
    ASSERT_EQ(run(pattern(640, 640)), 2);
    for (const Object &o : objects) {
        EXPECT_TRUE(std::isfinite(o.rect.x) && std::isfinite(o.rect.y));
        EXPECT_TRUE(std::isfinite(o.rect.width) && std::isfinite(o.rect.height));
    }
}

TEST_F(DetectorForward, EveryAnchorOfEveryStride) {
    // Box logits 0: centre offset 0.5 (the cell's centre), size factor 1 (the anchor).
    const int anchors[3][6] = {{10, 13, 16, 30, 33, 23}, {30, 61, 62, 45, 59, 119},
                               {116, 90, 156, 198, 373, 326}};
    DetectorFixture fixture;
    int run_index = 0;
    for (int s = 0; s < 3; ++s)
        for (int a = 0; a < 3; ++a) {
            if (run_index > 0) fixture.addRun();
            // Reset the previous run's cell, then set this one at row 6, column 9.
            for (int s2 = 0; s2 < 3; ++s2)
                for (int a2 = 0; a2 < 3; ++a2)
                    fixture.setCell(8 << s2, a2, 6, 9, -10, -10, -10, -10, -10, -10, run_index);
            fixture.setPassingCell(8 << s, a, 6, 9, run_index);
            ++run_index;
        }
    load(fixture);
    for (int s = 0; s < 3; ++s)
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(testing::Message() << "stride " << (8 << s) << " anchor " << a);
            const float stride = static_cast<float>(8 << s);
            const float w = static_cast<float>(anchors[s][2 * a]);
            const float h = static_cast<float>(anchors[s][2 * a + 1]);
            const float cx = 9.5f * stride, cy = 6.5f * stride;
            ASSERT_EQ(run(pattern(640, 640)), 1);
            // Positions below zero are clamped by the mapping, the size stays.
            expectBox(objects[0], std::max(0.0f, cx - w / 2), std::max(0.0f, cy - h / 2), w, h);
            EXPECT_EQ(objects[0].label, 0);
        }
}

TEST_F(DetectorForward, ExampleCellAtTheOrigin) {
    // Stride 8, anchor 0, cell (0, 0): the proposal is (-1, -2.5, 10, 13); on a 640x640
    // image the mapping moves it to (0, 0) keeping its size.
    DetectorFixture fixture;
    fixture.setPassingCell(8, 0, 0, 0);
    load(fixture);
    ASSERT_EQ(run(pattern(640, 640)), 1);
    expectBox(objects[0], 0, 0, 10, 13);
    EXPECT_FLOAT_EQ(objects[0].prob, 1.0f / (1.0f + std::exp(-10.0f)) / (1.0f + std::exp(-10.0f)));
}

TEST_F(DetectorForward, ResultsComeInDescendingScoreOrder) {
    DetectorFixture fixture;
    const float classLogits[] = {1.0f, 4.0f, 2.5f, 0.5f, 3.0f};
    for (int k = 0; k < 5; ++k)  // far-apart cells: no suppression
        fixture.setCell(8, 0, 10 * k + 5, 10 * k + 5, 0, 0, 0, 0, 20.0f, classLogits[k]);
    load(fixture);
    ASSERT_EQ(run(pattern(640, 640)), 5);
    for (size_t i = 1; i < objects.size(); ++i) EXPECT_GT(objects[i - 1].prob, objects[i].prob);
}

TEST(DetectorDecoding, SuppressionKeepsBoxesAtTheThresholdAndAcrossLabels) {
    DetectPackageImpl d;
    const float t = 0.35f;
    struct Case {
        const char *name;
        std::vector<Object> boxes;
        bool agnostic;
        std::vector<int> kept;
    } cases[] = {
        {"IoU 0.5, same label", {box(0, 0, 20, 20, .9f), box(0, 0, 20, 10, .8f)}, false, {0}},
        {"IoU exactly at the threshold", {box(0, 0, 20, 20, .9f), box(0, 0, 20, 7, .8f)}, false, {0, 1}},
        {"other labels do not suppress", {box(0, 0, 20, 20, .9f, 0), box(0, 0, 20, 10, .8f, 1)}, false, {0, 1}},
        {"agnostic: they do", {box(0, 0, 20, 20, .9f, 0), box(0, 0, 20, 10, .8f, 1)}, true, {0}},
        {"two empty boxes: 0/0 suppresses nothing", {box(5, 5, 0, 0, .9f), box(5, 5, 0, 0, .8f)}, false, {0, 1}},
        {"a suppressed box suppresses nothing",
         {box(0, 0, 20, 20, .9f), box(5, 0, 20, 20, .8f), box(15, 0, 20, 20, .7f)}, false, {0, 2}},
        {"empty list", {}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> picked = {42};
        DetectPackageImplProbe::nms(d, c.boxes, picked, t, c.agnostic);
        EXPECT_EQ(picked, c.kept);
    }
}

TEST(DetectorDecoding, SortIsADescendingPermutation) {
    DetectPackageImpl d;
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 3, 17, 500}) {
        std::vector<Object> v;
        std::uniform_int_distribution<int> score(0, 9);  // many ties
        for (int i = 0; i < n; ++i) v.push_back(box(static_cast<float>(i), 0, 1, 1, score(rng) / 10.0f));
        std::vector<Object> sorted = v;
        DetectPackageImplProbe::sort(d, sorted);
        ASSERT_EQ(sorted.size(), v.size());
        std::vector<bool> seen(v.size(), false);
        for (size_t i = 0; i < sorted.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(sorted[i - 1].prob, sorted[i].prob);
            }
            const size_t origin = static_cast<size_t>(sorted[i].rect.x);
            EXPECT_FALSE(seen[origin]);
            seen[origin] = true;
            EXPECT_EQ(v[origin].prob, sorted[i].prob);
        }
    }
}

TEST_F(DetectorForward, LetterboxAndMappingBack) {
    // Stride 32, anchor 0 at cell (row 2, col 3): centre (112, 80), size 116 x 90,
    // so the box in network pixels is (54, 35, 116, 90).
    DetectorFixture fixture;
    fixture.setPassingCell(32, 0, 2, 3);
    load(fixture);
    struct Case {
        int cols, rows;
        float scale;
        int fittedCols, fittedRows;
    } cases[] = {
        {640, 640, 1.0f, 640, 640},
        {1280, 720, 2.0f, 640, 360},
        {720, 1280, 2.0f, 360, 640},  // after padding below: the right padding, and no old one
        {320, 240, 0.5f, 640, 480},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        const cv::Mat img = pattern(c.cols, c.rows);
        const cv::Mat before = img.clone();
        ASSERT_EQ(run(img), 1);
        expectBox(objects[0], 54 * c.scale, 35 * c.scale, 116 * c.scale, 90 * c.scale);
        EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0) << "the caller's image changed";

        cv::Mat expected;
        if (c.cols == 640 && c.rows == 640) {
            expected = img;
        } else {
            cv::resize(img, expected, cv::Size(c.fittedCols, c.fittedRows), 0, 0, cv::INTER_LINEAR);
            cv::copyMakeBorder(expected, expected, 0, 640 - c.fittedRows, 0, 640 - c.fittedCols,
                               cv::BORDER_CONSTANT, cv::Scalar::all(0));
        }
        EXPECT_EQ(cv::norm(lastInput(detector), expected, cv::NORM_INF), 0);
    }
    // A 640 x 640 view into a larger image (its rows have gaps) goes in as its pixels.
    const cv::Mat larger = pattern(700, 660);
    const cv::Mat view = larger(cv::Rect(30, 10, 640, 640));
    ASSERT_EQ(run(view), 1);
    expectBox(objects[0], 54, 35, 116, 90);
    EXPECT_EQ(cv::norm(lastInput(detector), view, cv::NORM_INF), 0);
}

TEST_F(DetectorForward, MappingClampsPositionAndSize) {
    DetectorFixture fixture;
    fixture.setPassingCell(8, 0, 0, 0);                                  // (-1, -2.5, 10, 13)
    fixture.setCell(32, 2, 19, 19, 0, 0, 30.0f, 30.0f, 30.0f, 30.0f);   // 4x the largest anchor
    load(fixture);
    ASSERT_EQ(run(pattern(1280, 720)), 2);
    // The large box scores higher (its logits are larger) and comes first.
    EXPECT_FLOAT_EQ(objects[0].rect.width, 1280.0f);  // 373 * 4 * 2 bounded by the width
    EXPECT_FLOAT_EQ(objects[0].rect.height, 720.0f);  // 326 * 4 * 2 bounded by the height
    expectBox(objects[1], 0.0f, 0.0f, 20.0f, 26.0f);    // x, y clamped, size kept
}

TEST_F(DetectorForward, RuntimeFailuresLeaveTheDetectorUsable) {
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"inputs_set", "rknn_input_set fail! ret=-8\n"},
        {"run", "rknn_run fail! ret=-8\n"},
        {"outputs_get", "rknn_outputs_get fail! ret=-8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        TempDir d;
        DetectorFixture fixture;
        fixture.setPassingCell(16, 0, 5, 5);
        fixture.model().failure = {c.call, RKNN_ERR_INPUT_INVALID, 0, 1};
        fixture.writeTo(d.path());
        DetectPackageImpl det;
        ASSERT_EQ(det.LoadModel(d.path().c_str()), 0);
        log.clear();
        rknn_host_trace_reset();
        std::vector<Object> out(3);
        EXPECT_EQ(det.forward(pattern(640, 640), out), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(log.messages(ZVLOG_ERROR), std::vector<std::string>{c.message});
        EXPECT_EQ(det.forward(pattern(640, 640), out), 1);  // usable afterwards

        char trace[1024];
        rknn_host_trace(trace, sizeof trace);
        const std::string calls = trace;
        size_t gets = 0, releases = 0;
        for (size_t p = 0; (p = calls.find("outputs_get=0", p)) != std::string::npos; ++p) ++gets;
        for (size_t p = 0; (p = calls.find("outputs_release=0", p)) != std::string::npos; ++p) ++releases;
        EXPECT_EQ(gets, releases) << calls;
    }
}

TEST_F(DetectorForward, RefusedCallsEmptyTheVector) {
    DetectorFixture fixture;
    fixture.setPassingCell(16, 0, 5, 5);
    {
        DetectPackageImpl unloaded;
        std::vector<Object> out(2);
        EXPECT_EQ(unloaded.forward(pattern(640, 640), out), -1);
        EXPECT_TRUE(out.empty());
    }
    load(fixture);
    ASSERT_EQ(run(pattern(640, 640)), 1);
    EXPECT_EQ(run(cv::Mat()), -1);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(run(cv::Mat(640, 640, CV_8UC1, cv::Scalar(9))), -1);  // not 3-channel
    EXPECT_EQ(log.messages(ZVLOG_ERROR),
              std::vector<std::string>(2, "forward: Bad Call, empty frame or model not init yet!"));
}

TEST(DetectorShape, ModelsTheDecoderCannotReadAreRefusedAtLoad) {
    LogCapture log;
    struct Case {
        const char *name;
        void (*mutate)(rknn_fixture::Model &);
        const char *message;
    } cases[] = {
        {"two outputs", [](rknn_fixture::Model &m) { m.outputs.pop_back(); },
         "LoadModel: model has 1 inputs and 2 outputs, expected 1 and 3\n"},
        {"two inputs", [](rknn_fixture::Model &m) { m.inputs.push_back(m.inputs[0]); },
         "LoadModel: model has 2 inputs and 3 outputs, expected 1 and 3\n"},
        {"outputs swapped",
         [](rknn_fixture::Model &m) { std::swap(m.outputs[0], m.outputs[2]); },
         "LoadModel: output 0 holds 7200 values, expected 115200\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        DetectorFixture fixture;
        c.mutate(fixture.model());
        fixture.writeTo(d.path());
        log.clear();
        {
            DetectPackageImpl det;
            EXPECT_EQ(det.LoadModel(d.path().c_str()), -1);
            EXPECT_EQ(log.messages(ZVLOG_ERROR).back(), c.message);
        }
        EXPECT_EQ(rknn_host_live_contexts(), 0);
    }
}

TEST(DetectorOnnx, BrightSquareIsFoundWhereItIs) {
    // The tiny ONNX network fires on bright cells; a layout mix-up anywhere between
    // the engine, the runtime's conversion and the decoder would move or lose them.
    TempDir d;
    testsupport::writeFile(d.file("package_detect.rknn"), testsupport::readFile(TINY_DETECTOR_ONNX));
    LogCapture log;
    DetectPackageImpl det;
    ASSERT_EQ(det.LoadModel(d.path().c_str()), 0);

    std::vector<Object> out;
    EXPECT_EQ(det.forward(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0)), out), 0);

    // A white square on black, right of centre and high up, on a 1280x720 frame
    // (scale 2): frame pixels 896..1151 x 64..319.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect square(896, 64, 256, 256);
    frame(square).setTo(cv::Scalar::all(255));
    ASSERT_GT(det.forward(frame, out), 0);
    for (const auto &o : out) {
        const float cx = o.rect.x + o.rect.width / 2, cy = o.rect.y + o.rect.height / 2;
        // Boxes whose left or top edge was clamped have moved centres; the others
        // are centred on a cell that lies inside the square.
        if (o.rect.x > 0) {
            EXPECT_TRUE(cx > square.x && cx < square.x + square.width) << cx;
        }
        if (o.rect.y > 0) {
            EXPECT_TRUE(cy > square.y && cy < square.y + square.height) << cy;
        }
    }
}
