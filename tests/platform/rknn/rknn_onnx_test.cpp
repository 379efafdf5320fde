// Host networks: ONNX graphs run through OpenCV, with the caller's input adapted to the graph
// and the outputs in the graph's declared order. The expected values are computed here from
// each network's arithmetic (data/make_test_nets.py).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rknn_api.h"
#include "rknn_host.h"
#include "rknn_test_support.h"

using rknn_test::Context;

namespace {

std::vector<float> runOne(rknn_context ctx, const void *data, uint32_t size, rknn_tensor_type type,
                          rknn_tensor_format fmt) {
    rknn_input in = rknn_test::input(data, size, type, fmt);
    EXPECT_EQ(rknn_inputs_set(ctx, 1, &in), RKNN_SUCC);
    EXPECT_EQ(rknn_run(ctx, nullptr), RKNN_SUCC);
    const auto outs = rknn_test::floatOutputs(ctx, 1);
    return outs.empty() ? std::vector<float>() : outs[0];
}

rknn_tensor_attr expectInput(rknn_context ctx, rknn_tensor_type type, rknn_tensor_format fmt, uint32_t size) {
    int ret = -100;
    const rknn_tensor_attr attr = rknn_test::queryAttr(ctx, RKNN_QUERY_INPUT_ATTR, 0, &ret);
    EXPECT_EQ(ret, RKNN_SUCC);
    EXPECT_EQ(attr.type, type);
    EXPECT_EQ(attr.fmt, fmt);
    EXPECT_EQ(attr.size, size);
    return attr;
}

TEST(OnnxNetwork, CallerTensorsAreConvertedByValueAndLayout) {
    // scale_nchw: float input x[1][3][4][5]; y = x * 0.5 + 1 in the same shape.
    Context c;
    ASSERT_EQ(c.init(rknn_test::net("scale_nchw.onnx")), RKNN_SUCC);
    const rknn_tensor_attr attr = expectInput(c.id, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW, 240);
    EXPECT_EQ(attr.dims[0], 5u);
    EXPECT_EQ(attr.dims[3], 1u);
    const uint32_t C = 3, H = 4, W = 5;
    // x as the network sees it, at n c h w: a value per element from 0 to 239 step 4.
    auto x = [&](uint32_t ch, uint32_t y, uint32_t col) { return static_cast<float>(4 * ((ch * H + y) * W + col)); };
    std::vector<float> expected;
    for (uint32_t ch = 0; ch < C; ++ch)
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t col = 0; col < W; ++col) expected.push_back(x(ch, y, col) * 0.5f + 1);

    std::vector<uint8_t> u8Nhwc, u8Nchw;
    std::vector<float> f32Nhwc, f32Nchw;
    std::vector<int8_t> i8Nchw;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t col = 0; col < W; ++col)
            for (uint32_t ch = 0; ch < C; ++ch) {
                u8Nhwc.push_back(static_cast<uint8_t>(x(ch, y, col)));
                f32Nhwc.push_back(x(ch, y, col));
            }
    for (uint32_t ch = 0; ch < C; ++ch)
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t col = 0; col < W; ++col) {
                u8Nchw.push_back(static_cast<uint8_t>(x(ch, y, col)));
                f32Nchw.push_back(x(ch, y, col));
                i8Nchw.push_back(static_cast<int8_t>(x(ch, y, col) - 128));
            }
    // uint8 values arrive as the same numbers (no scaling), NHWC is reordered to NCHW.
    EXPECT_EQ(runOne(c.id, u8Nhwc.data(), 60, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC), expected) << "uint8 NHWC";
    EXPECT_EQ(runOne(c.id, u8Nchw.data(), 60, RKNN_TENSOR_UINT8, RKNN_TENSOR_NCHW), expected) << "uint8 NCHW";
    EXPECT_EQ(runOne(c.id, f32Nhwc.data(), 240, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NHWC), expected) << "float NHWC";
    EXPECT_EQ(runOne(c.id, f32Nchw.data(), 240, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW), expected) << "float NCHW";
    std::vector<float> shifted;
    for (float e : expected) shifted.push_back(e - 64);  // int8 x - 128, times 0.5
    EXPECT_EQ(runOne(c.id, i8Nchw.data(), 60, RKNN_TENSOR_INT8, RKNN_TENSOR_NCHW), shifted) << "int8 NCHW";
}

TEST(OnnxNetwork, Uint8ImageGraphTakesTheCallersBytesAsTheyAre) {
    // u8_nhwc: uint8 image[1][8][8][3] -> y[1][3][8][8] = float(image) * 2 - 1, transposed inside.
    Context c;
    ASSERT_EQ(c.init(rknn_test::net("u8_nhwc.onnx")), RKNN_SUCC);
    EXPECT_STREQ(expectInput(c.id, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC, 192).name, "image");
    std::vector<uint8_t> image(192);
    std::mt19937 rng(5);
    for (auto &v : image) v = static_cast<uint8_t>(rng());
    std::vector<float> expected(192);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t ch = 0; ch < 3; ++ch)
                expected[(ch * 8 + y) * 8 + x] = 2.f * image[(y * 8 + x) * 3 + ch] - 1;
    EXPECT_EQ(runOne(c.id, image.data(), 192, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC), expected);
    // The same pixels as planes are reordered to the graph's channels-last layout first.
    std::vector<uint8_t> planes(192);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t ch = 0; ch < 3; ++ch) planes[(ch * 8 + y) * 8 + x] = image[(y * 8 + x) * 3 + ch];
    EXPECT_EQ(runOne(c.id, planes.data(), 192, RKNN_TENSOR_UINT8, RKNN_TENSOR_NCHW), expected);
    // Floats reach a uint8 graph as the uint8 it declares: rounded and saturated.
    std::vector<float> floats(image.begin(), image.end());
    floats[0] = 300.f;
    floats[1] = -5.f;
    floats[2] = 1.6f;
    expected[0] = 2.f * 255 - 1;
    expected[64] = -1;
    expected[128] = 2.f * 2 - 1;
    EXPECT_EQ(runOne(c.id, floats.data(), 768, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NHWC), expected);
}

TEST(OnnxNetwork, OutputsComeInDeclaredOrder) {
    // multi_output: x[1][6]; declared outputs zeta = 3x [1,6], alpha = reshape(x + 1) [1,2,3],
    // mid.1 = relu(x) [1,6]. The weight k, also listed as a graph input, is not an input.
    Context c;
    ASSERT_EQ(c.init(rknn_test::net("multi_output.onnx")), RKNN_SUCC);
    rknn_input_output_num num{};
    ASSERT_EQ(rknn_query(c.id, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_SUCC);
    EXPECT_EQ(num.n_input, 1u);
    ASSERT_EQ(num.n_output, 3u);
    const char *names[] = {"zeta", "alpha", "mid.1"};
    const uint32_t nDims[] = {2, 3, 2};
    for (uint32_t i = 0; i < 3; ++i) {
        const rknn_tensor_attr a = rknn_test::queryAttr(c.id, RKNN_QUERY_OUTPUT_ATTR, i);
        EXPECT_STREQ(a.name, names[i]);
        EXPECT_EQ(a.n_dims, nDims[i]) << names[i];
        EXPECT_EQ(a.n_elems, 6u) << names[i];
        EXPECT_EQ(a.type, RKNN_TENSOR_FLOAT32) << names[i];
    }
    const rknn_tensor_attr alpha = rknn_test::queryAttr(c.id, RKNN_QUERY_OUTPUT_ATTR, 1);
    EXPECT_EQ(alpha.dims[0], 3u);
    EXPECT_EQ(alpha.dims[1], 2u);
    EXPECT_EQ(alpha.dims[2], 1u);

    const std::vector<float> x = {-3, -1.5f, 0, 0.5f, 2, 7};
    rknn_input in = rknn_test::input(x.data(), 24, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW);
    ASSERT_EQ(rknn_inputs_set(c.id, 1, &in), RKNN_SUCC);
    ASSERT_EQ(rknn_run(c.id, nullptr), RKNN_SUCC);
    const auto outs = rknn_test::floatOutputs(c.id, 3);
    ASSERT_EQ(outs.size(), 3u);
    std::vector<float> zeta, alphaValues, mid;
    for (float v : x) {
        zeta.push_back(3 * v);
        alphaValues.push_back(v + 1);
        mid.push_back(v > 0 ? v : 0);
    }
    EXPECT_EQ(outs[0], zeta);
    EXPECT_EQ(outs[1], alphaValues);
    EXPECT_EQ(outs[2], mid);
}

TEST(OnnxNetwork, SymbolicDimsAreOneAndOtherRanksKeepTheirOrder) {
    // seq_3d: x[N][5][4] -> y = 2x; N is symbolic in the input and the output.
    Context c;
    ASSERT_EQ(c.init(rknn_test::net("seq_3d.onnx")), RKNN_SUCC);
    const rknn_tensor_attr in = expectInput(c.id, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW, 80);
    EXPECT_EQ(in.n_dims, 3u);
    EXPECT_EQ(in.dims[0], 4u);
    EXPECT_EQ(in.dims[1], 5u);
    EXPECT_EQ(in.dims[2], 1u);
    EXPECT_EQ(rknn_test::queryAttr(c.id, RKNN_QUERY_OUTPUT_ATTR, 0).n_elems, 20u);
    std::vector<float> x(20), expected(20);
    for (size_t i = 0; i < 20; ++i) {
        x[i] = static_cast<float>(i) - 7.5f;
        expected[i] = 2 * x[i];
    }
    // A layout named by the caller means nothing below four dims: the values stay in order.
    EXPECT_EQ(runOne(c.id, x.data(), 80, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NHWC), expected);
}

// The model is refused, with `why` on standard error as the device runtime would say it.
void expectRefused(const std::string &bytes, const std::string &why) {
    testing::internal::CaptureStderr();
    Context ctx;
    EXPECT_EQ(ctx.init(bytes), RKNN_ERR_MODEL_INVALID);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rknn_init: model refused: " + why), std::string::npos) << err;
}

TEST(OnnxNetwork, ARunBeforeAnyInputSeesZeros) {
    Context c;
    ASSERT_EQ(c.init(rknn_test::net("scale_nchw.onnx")), RKNN_SUCC);
    ASSERT_EQ(rknn_run(c.id, nullptr), RKNN_SUCC);
    const auto outs = rknn_test::floatOutputs(c.id, 1);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0], std::vector<float>(60, 1.f));
}

// OpenCV's importer trusts a tensor's dims and type and reads that many bytes: a tensor
// holding fewer (or more) values must be refused before it gets there.
TEST(OnnxNetwork, TensorsThatDoNotHoldTheirDeclaredValuesAreRefused) {
    const std::string good = rknn_test::net("scale_nchw.onnx");
    // The initializer "half": dims 1, type float, one value in float_data (field 4).
    const size_t at = good.find(std::string("\x2a\x10\x08\x01\x10\x01\x22\x04", 8));
    ASSERT_NE(at, std::string::npos);
    auto patched = [&](std::initializer_list<std::pair<size_t, char>> changes) {
        std::string bytes = good;
        for (const auto &[offset, byte] : changes) bytes[at + offset] = byte;
        return bytes;
    };
    const char kDims = 3, kType = 5, kDataField = 6, kRawData = '\x4a';
    const struct {
        const char *name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"dims claim 100 values", rknn_test::net("lying_initializer.onnx"),
         "initializer 'half' declares 100 values but holds 1"},
        {"dims claim none", patched({{kDims, 0}}), "initializer 'half' declares 0 values but holds 1"},
        {"an int64 tensor with float data", patched({{kType, 7}}), "initializer 'half' declares 1 values but holds 0"},
        {"an unknown type", patched({{kType, 99}}), "initializer 'half' has unknown data type 99"},
        {"raw data short of the dims", patched({{kDataField, kRawData}, {kDims, 100}}),
         "initializer 'half' declares 100 values but its raw data holds 4 bytes of 4 each"},
        {"raw data short of the type", patched({{kDataField, kRawData}, {kType, 11}}),
         "initializer 'half' declares 1 values but its raw data holds 4 bytes of 8 each"},
    };
    // The same value as raw data is a good model.
    {
        Context ctx;
        EXPECT_EQ(ctx.init(patched({{kDataField, kRawData}})), RKNN_SUCC);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.bytes, c.message);
    }
}

// Protobuf wire bytes, for models no exporter would write.
std::string varint(uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7f) | 0x80);
    return out + static_cast<char>(v);
}
std::string message(uint32_t field, const std::string &body) { return varint(field << 3 | 2) + varint(body.size()) + body; }
std::string number(uint32_t field, uint64_t v) { return varint(field << 3) + varint(v); }
// A float tensor of `count` values, each self-consistent, as raw data.
std::string floatTensor(uint32_t count) {
    return number(1, count) + number(2, 1) + message(8, "c") + message(9, std::string(4 * count, '\0'));
}

// A field that holds one message, written twice, is one merged message to protobuf (and to
// OpenCV's importer): each piece may be consistent alone while the merge is not.
TEST(OnnxNetwork, MessagesWrittenTwiceAreRefused) {
    const std::string good = rknn_test::net("scale_nchw.onnx");
    // dims 4 and 1 merge to 4x1 with the second raw data only: 4 values declared, 1 held.
    const std::string constant = message(1, message(5, message(1, "value") + number(20, 4) +
                                                           message(5, floatTensor(4)) + message(5, floatTensor(1))));
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"a second graph before the good one", message(7, message(5, floatTensor(1) + number(1, 64))) + good,
         "the model holds its graph twice"},
        {"a second graph after the good one", good + message(7, message(5, floatTensor(1))),
         "the model holds its graph twice"},
        {"a constant with two tensors", message(7, constant), "an attribute holds its tensor twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.bytes, c.message);
    }
}

TEST(OnnxNetwork, BadModelsAreRefusedWithoutCrashing) {
    const int before = rknn_host_live_contexts();
    std::vector<std::pair<std::string, std::string>> cases = {
        {"unknown operator", rknn_test::net("unknown_op.onnx")},
        {"text", "this is not a network at all"},
        {"a protobuf without a graph", std::string("\x08\x07", 2)},
        {"a length past the end", std::string("\x3a\x7f\x0a", 3)},
        {"an endless varint", std::string(12, '\xff')},
    };
    std::mt19937 rng(1109);
    for (int i = 0; i < 100; ++i) {
        std::string bytes(1 + rng() % 300, '\0');
        for (auto &b : bytes) b = static_cast<char>(rng());
        cases.emplace_back("random bytes " + std::to_string(i), bytes);
    }
    for (const auto &c : cases) {
        Context ctx;
        EXPECT_LT(ctx.init(c.second), 0) << c.first;
        EXPECT_EQ(ctx.id, 0u) << c.first;
    }
    // Cut at every length: most cuts break the protobuf; a cut that leaves a well-formed
    // smaller model (the graph whole, fields after it gone) may load, and must then work.
    const std::string whole = rknn_test::net("multi_output.onnx");
    int loaded = 0;
    for (size_t n = 1; n < whole.size(); ++n) {
        Context ctx;
        const int ret = ctx.init(whole.substr(0, n));
        if (ret != RKNN_SUCC) {
            EXPECT_LT(ret, 0);
            EXPECT_EQ(ctx.id, 0u) << "cut at " << n;
            continue;
        }
        ++loaded;
        rknn_input_output_num num{};
        EXPECT_EQ(rknn_query(ctx.id, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_SUCC);
        EXPECT_EQ(num.n_output, 3u) << "cut at " << n;
        EXPECT_EQ(rknn_run(ctx.id, nullptr), RKNN_SUCC) << "cut at " << n;
    }
    EXPECT_LT(loaded, 10);
    EXPECT_EQ(rknn_host_live_contexts(), before);
}

}  // namespace
