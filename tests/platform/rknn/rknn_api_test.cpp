// The call contract shared by every model kind: handles, argument checks, input and output
// buffers, and the host inspection calls. Driven with fixture models.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rknn_api.h"
#include "rknn_fixture.h"
#include "rknn_host.h"
#include "raw_query.h"
#include "rknn_test_support.h"

using rknn_test::Context;

namespace {

// GoogleTest builds a fresh fixture object for each test, so every test here starts with its own
// context from SetUp and no input set.
class Api : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may rely on a
    // live ctx.id. The image counts down from 255 to 208, which leaves no zero byte in it.
    void SetUp() override {
        // Two outputs: 2x3 floats and 4 int16 values; one uint8 NHWC input of 48 bytes.
        rknn_fixture::Model m = rknn_test::sampleModel({{2, 3}, {4}}, 2);
        // Must come before serialize: the runtime sees the serialized bytes, not m.
        m.outputs[1].type = RKNN_TENSOR_INT16;
        ASSERT_EQ(ctx.init(rknn_fixture::serialize(m)), RKNN_SUCC);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(255 - i);
    }
    int setImage() {
        rknn_input in = rknn_test::input(image.data(), 48, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC);
        return rknn_inputs_set(ctx.id, 1, &in);
    }
    // Reads input 0 back from the runtime. A negative result becomes an empty vector. The 256
    // bytes must stay at least as large as the biggest input read this way, because the call
    // returns the full length even when it copied less.
    std::vector<uint8_t> lastInput() {
        std::vector<uint8_t> v(256);
        const int64_t n = rknn_host_last_input(ctx.id, 0, v.data(), v.size());
        v.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return v;
    }

    Context ctx;
    std::vector<uint8_t> image = std::vector<uint8_t>(48);
};

TEST_F(Api, EveryCallRefusesAHandleThatNamesNoContext) {
    Context gone;
    ASSERT_EQ(gone.init(rknn_fixture::serialize(rknn_test::sampleModel({{2}}, 1))), RKNN_SUCC);
    // Saved before destroy, so the test does not depend on what destroy leaves in gone.id.
    const rknn_context destroyed = gone.id;
    ASSERT_EQ(gone.destroy(), RKNN_SUCC);
    // Three ways to name no context: zero, a handle that was valid once, and a large number that
    // was not handed out here.
    for (rknn_context bad : {rknn_context(0), destroyed, rknn_context(0xfffffff0u)}) {
        rknn_input_output_num num{};
        rknn_input in = rknn_test::input(image.data(), 48, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC);
        rknn_output out{};
        EXPECT_EQ(rknn_query(bad, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_inputs_set(bad, 1, &in), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_run(bad, nullptr), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_outputs_get(bad, 1, &out, nullptr), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_outputs_release(bad, 1, &out), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_destroy(bad), RKNN_ERR_CTX_INVALID);
        EXPECT_EQ(rknn_host_last_input(bad, 0, nullptr, 0), RKNN_ERR_CTX_INVALID);
    }
    // A new context never takes the handle of a destroyed one.
    Context next;
    // If the number were reused, a caller still holding the old handle would silently act on the
    // new context.
    ASSERT_EQ(next.init(rknn_fixture::serialize(rknn_test::sampleModel({{2}}, 1))), RKNN_SUCC);
    EXPECT_NE(next.id, destroyed);
}

TEST_F(Api, QueryRefusesCommandsOutsideTheThree) {
    ASSERT_EQ(ctx.init(rknn_fixture::serialize(rknn_test::sampleModel({{2}}, 1))), RKNN_SUCC);
    rknn_tensor_attr attr{};
    // Negative numbers and both int32_t limits are included, so a check of the upper bound alone
    // would fail here.
    for (int32_t command : {3, 7, 255, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(raw_query(ctx.id, command, &attr, sizeof attr), RKNN_ERR_PARAM_INVALID);
    }
    // The same record and size succeed with a known command, so the refusals above come from the
    // command and not from the other arguments.
    EXPECT_EQ(raw_query(ctx.id, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr), RKNN_SUCC);
}

TEST_F(Api, InitRefusesMissingArguments) {
    const std::string bytes = rknn_fixture::serialize(rknn_test::sampleModel({{2}}, 1));
    // A non-zero start value shows that a failed init writes 0 to the handle. It is set again
    // before the third call, since the second call has already zeroed it.
    rknn_context c = 1234;
    EXPECT_EQ(rknn_init(nullptr, const_cast<char *>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0),
              RKNN_ERR_PARAM_INVALID);
    EXPECT_EQ(rknn_init(&c, nullptr, static_cast<uint32_t>(bytes.size()), 0), RKNN_ERR_PARAM_INVALID);
    EXPECT_EQ(c, 0u);
    c = 1234;
    // A model of zero length counts as a bad model, while a null model pointer counts as a bad
    // parameter.
    EXPECT_EQ(rknn_init(&c, const_cast<char *>(bytes.data()), 0, 0), RKNN_ERR_MODEL_INVALID);
    EXPECT_EQ(c, 0u);
}

TEST_F(Api, InputsAreCheckedBeforeAnyIsTaken) {
    ASSERT_EQ(setImage(), RKNN_SUCC);
    const std::vector<uint8_t> kept = lastInput();
    // 192 bytes, enough for 48 floats, so the buffer really backs even the largest size claimed
    // below. The value 7 differs from every image byte (208 to 255), so a partly taken input would
    // show up in lastInput.
    std::vector<uint8_t> other(48 * 4, 7);
    const uint32_t badEnum = 42;
    struct Case {
        const char *what;
        int expected;
        uint32_t n;
        // A captureless lambda converts to this function pointer type. The memcpy cases need the
        // address of the bad value, which would require a capture, so it comes in as the second
        // argument.
        void (*spoil)(rknn_input &, uint32_t);
    } const cases[] = {
        {"one byte short", RKNN_ERR_INPUT_INVALID, 1, [](rknn_input &in, uint32_t) { in.size = 47; }},
        {"one byte over", RKNN_ERR_INPUT_INVALID, 1, [](rknn_input &in, uint32_t) { in.size = 49; }},
        {"float size for uint8 type", RKNN_ERR_INPUT_INVALID, 1, [](rknn_input &in, uint32_t) { in.size = 192; }},
        {"uint8 size for float type", RKNN_ERR_INPUT_INVALID, 1,
         [](rknn_input &in, uint32_t) { in.type = RKNN_TENSOR_FLOAT32; }},
        {"index past the count", RKNN_ERR_INPUT_INVALID, 1, [](rknn_input &in, uint32_t) { in.index = 1; }},
        {"no inputs", RKNN_ERR_INPUT_INVALID, 0, [](rknn_input &, uint32_t) {}},
        {"more inputs than the model", RKNN_ERR_INPUT_INVALID, 2, [](rknn_input &, uint32_t) {}},
        {"null buffer", RKNN_ERR_PARAM_INVALID, 1, [](rknn_input &in, uint32_t) { in.buf = nullptr; }},
        {"unknown type", RKNN_ERR_INPUT_INVALID, 1,
         [](rknn_input &in, uint32_t bad) { std::memcpy(&in.type, &bad, sizeof bad); }},
        {"unknown layout", RKNN_ERR_INPUT_INVALID, 1,
         [](rknn_input &in, uint32_t bad) { std::memcpy(&in.fmt, &bad, sizeof bad); }},
    };
    for (const auto &c : cases) {
        // Two records exist so that the case with n = 2 still points at real memory. Only the
        // first one is spoiled.
        rknn_input in[2] = {rknn_test::input(other.data(), 48, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC),
                            rknn_test::input(other.data(), 48, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC)};
        c.spoil(in[0], badEnum);
        EXPECT_EQ(rknn_inputs_set(ctx.id, c.n, in), c.expected) << c.what;
        // A refused call must leave the earlier input in place, byte for byte.
        EXPECT_EQ(lastInput(), kept) << c.what;
    }
    EXPECT_EQ(rknn_inputs_set(ctx.id, 1, nullptr), RKNN_ERR_PARAM_INVALID);
}

TEST_F(Api, LastInputIsKeptAsTheCallerPassedIt) {
    EXPECT_EQ(rknn_host_last_input(ctx.id, 0, nullptr, 0), 0);  // nothing set yet
    ASSERT_EQ(setImage(), RKNN_SUCC);
    image.assign(48, 0);  // the runtime holds its own copy
    std::vector<uint8_t> expected(48);
    for (size_t i = 0; i < 48; ++i) expected[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(lastInput(), expected);

    // Another type is converted for the model but kept as passed: 48 floats.
    std::vector<float> values(48);
    for (size_t i = 0; i < 48; ++i) values[i] = 0.25f * static_cast<float>(i);
    // 48 floats of 4 bytes make 192. The layout also differs from the model's NHWC, which must not
    // change the kept bytes either.
    rknn_input in = rknn_test::input(values.data(), 192, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW);
    ASSERT_EQ(rknn_inputs_set(ctx.id, 1, &in), RKNN_SUCC);
    std::vector<float> back(48);
    EXPECT_EQ(rknn_host_last_input(ctx.id, 0, back.data(), 192), 192);
    EXPECT_EQ(back, values);

    // A short destination gets what fits; the full length comes back all the same.
    uint8_t head[5];
    EXPECT_EQ(rknn_host_last_input(ctx.id, 0, head, sizeof head), 192);
    EXPECT_EQ(std::memcmp(head, values.data(), sizeof head), 0);
    EXPECT_EQ(rknn_host_last_input(ctx.id, 1, head, sizeof head), RKNN_ERR_INPUT_INVALID);
    // A null destination is accepted with size 0, as a question for the length, but refused once a
    // size claims there is room.
    EXPECT_EQ(rknn_host_last_input(ctx.id, 0, nullptr, 4), RKNN_ERR_PARAM_INVALID);

    // pass_through: the bytes are in the model's own type (uint8), whatever type is named.
    rknn_input raw = rknn_test::input(image.data(), 48, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW);
    // Without this flag, 48 bytes named as FLOAT32 are refused for their size, as
    // InputsAreCheckedBeforeAnyIsTaken shows. With it the size is measured in uint8 elements, so
    // 48 fits.
    raw.pass_through = 1;
    EXPECT_EQ(rknn_inputs_set(ctx.id, 1, &raw), RKNN_SUCC);
    EXPECT_EQ(rknn_host_last_input(ctx.id, 0, nullptr, 0), 48);
}

TEST_F(Api, OutputsAreCheckedAndNeedARun) {
    // One record more than the model has outputs, so asking for 3 reads valid memory and fails on
    // the count alone.
    rknn_output outs[3] = {};
    outs[0].want_float = 1;
    EXPECT_EQ(rknn_outputs_get(ctx.id, 1, outs, nullptr), RKNN_ERR_FAIL);  // nothing ran yet
    ASSERT_EQ(rknn_run(ctx.id, nullptr), RKNN_SUCC);                       // inputs are optional
    EXPECT_EQ(rknn_outputs_get(ctx.id, 1, nullptr, nullptr), RKNN_ERR_PARAM_INVALID);
    EXPECT_EQ(rknn_outputs_get(ctx.id, 0, outs, nullptr), RKNN_ERR_OUTPUT_INVALID);
    EXPECT_EQ(rknn_outputs_get(ctx.id, 3, outs, nullptr), RKNN_ERR_OUTPUT_INVALID);
    // Records are filled by position: callers zero them, so a stale index is ignored.
    outs[0].index = 2;
    // Asking for 1 of the 2 outputs is allowed. The index 2 names no output, yet the call succeeds
    // and writes back 0, the record's position.
    EXPECT_EQ(rknn_outputs_get(ctx.id, 1, outs, nullptr), RKNN_SUCC);
    EXPECT_EQ(outs[0].index, 0u);
    EXPECT_EQ(rknn_outputs_release(ctx.id, 1, nullptr), RKNN_ERR_PARAM_INVALID);
    // With a count of 0 there are no records to read, so the null pointer is accepted here and
    // refused one line up.
    EXPECT_EQ(rknn_outputs_release(ctx.id, 0, nullptr), RKNN_SUCC);
}

TEST_F(Api, PreallocatedOutputsAreSizeChecked) {
    ASSERT_EQ(setImage(), RKNN_SUCC);
    ASSERT_EQ(rknn_run(ctx.id, nullptr), RKNN_SUCC);
    // The needed size follows the delivered type, not the stored one: 6 floats need 24 bytes and 4
    // int16 need 8, but the same 4 values as floats need 16, so 8 is refused. A larger buffer is
    // accepted.
    struct Case {
        const char *what;
        uint8_t wantFloat;
        uint32_t index, size;
        int expected;
    } const cases[] = {
        {"6 floats in 23 bytes", 1, 0, 23, RKNN_ERR_OUTPUT_INVALID},
        {"6 floats in 24 bytes", 1, 0, 24, RKNN_SUCC},
        {"6 floats in 100 bytes", 1, 0, 100, RKNN_SUCC},
        {"4 int16 in 7 bytes", 0, 1, 7, RKNN_ERR_OUTPUT_INVALID},
        {"4 int16 in 8 bytes", 0, 1, 8, RKNN_SUCC},
        {"4 int16 as floats in 8 bytes", 1, 1, 8, RKNN_ERR_OUTPUT_INVALID},
    };
    for (const auto &c : cases) {
        // Output i is delivered into record i, so output 1 needs a record before it.
        std::vector<unsigned char> buf(100, 0xee);
        rknn_output outs[2] = {};
        // When output 1 is tested, record 0 stays zeroed and so asks for a buffer of the runtime's
        // own.
        rknn_output &out = outs[c.index];
        out.want_float = c.wantFloat;
        out.is_prealloc = 1;
        out.buf = buf.data();
        out.size = c.size;
        EXPECT_EQ(rknn_outputs_get(ctx.id, c.index + 1, outs, nullptr), c.expected) << c.what;
        // The runtime must fill the caller's buffer and not swap in another one.
        EXPECT_EQ(out.buf, buf.data()) << c.what;
        if (c.expected != RKNN_SUCC) {
            EXPECT_EQ(buf, std::vector<unsigned char>(100, 0xee)) << c.what << ": nothing written";
        } else if (c.index == 0) {
            std::vector<float> values(6);
            std::memcpy(values.data(), buf.data(), 24);
            EXPECT_EQ(values, (std::vector<float>{0, 1, 2, 3, 4, 5})) << c.what;
            // The fill value 0xee marks untouched bytes. Byte 24 is the first one after 6 floats,
            // and it must survive even when the stated size is 100.
            EXPECT_EQ(buf[24], 0xee) << c.what << ": nothing past the tensor";
        } else {
            int16_t values[4];
            std::memcpy(values, buf.data(), 8);
            // Sample values are run * 1000 + output * 100 + element, so the first run of output 1
            // starts at 100.
            EXPECT_EQ(std::vector<int16_t>(values, values + 4), (std::vector<int16_t>{100, 101, 102, 103}));
        }
    }
    rknn_output out{};
    out.is_prealloc = 1;
    out.size = 100;
    // The stated size would be enough, so it is the missing buffer that gets refused.
    EXPECT_EQ(rknn_outputs_get(ctx.id, 1, &out, nullptr), RKNN_ERR_PARAM_INVALID);
}

// The runtime's own output buffers end at release, at the next outputs_get and at destroy;
// under AddressSanitizer a buffer not freed by one of them shows up as a leak at exit.
TEST_F(Api, RuntimeOwnedOutputsEndWithTheContext) {
    // Counts are compared with this start value because the fixture's own ctx is alive as well.
    const int before = rknn_host_live_contexts();
    Context other;
    ASSERT_EQ(other.init(rknn_fixture::serialize(rknn_test::sampleModel({{1000}}, 1))), RKNN_SUCC);
    EXPECT_EQ(rknn_host_live_contexts(), before + 1);
    ASSERT_EQ(rknn_run(other.id, nullptr), RKNN_SUCC);
    rknn_output out{};
    out.want_float = 1;
    ASSERT_EQ(rknn_outputs_get(other.id, 1, &out, nullptr), RKNN_SUCC);
    ASSERT_EQ(out.size, 4000u);
    // The last of 1000 elements, to show that the whole tensor was filled: 1000 floats make the
    // 4000 bytes above.
    EXPECT_EQ(static_cast<const float *>(out.buf)[999], 999.f);
    ASSERT_EQ(rknn_outputs_get(other.id, 1, &out, nullptr), RKNN_SUCC);  // replaces the first buffer
    EXPECT_EQ(other.destroy(), RKNN_SUCC);                               // no release
    EXPECT_EQ(rknn_host_live_contexts(), before);
}

TEST_F(Api, TraceRecordsEveryCallWithItsResult) {
    // Copied because the handle is used again after ctx.destroy, to record a call on a dead
    // context.
    const rknn_context id = ctx.id;
    // Drops the init that SetUp caused, so the expected text starts with the query.
    rknn_host_trace_reset();
    EXPECT_EQ(rknn_host_trace(nullptr, 0), 0u);
    rknn_input_output_num num{};
    rknn_query(id, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num);
    setImage();
    rknn_run(id, nullptr);
    // Fetches and then releases, which accounts for two entries in the trace.
    rknn_test::floatOutputs(id, 2);
    ctx.destroy();
    rknn_run(id, nullptr);
    // Refused calls are recorded too: the last run fails with -7 because its context is gone. The
    // rknn_host_ calls add no entry.
    const std::string expected =
        "query=0 inputs_set=0 run=0 outputs_get=0 outputs_release=0 destroy=0 run=-7";
    EXPECT_EQ(rknn_test::traceText(), expected);
    char head[6];
    // Six bytes hold five characters and the terminator, so the text is cut to "query" while the
    // full length is still returned.
    EXPECT_EQ(rknn_host_trace(head, sizeof head), expected.size());
    EXPECT_STREQ(head, "query");
    Context fresh;
    fresh.init("");
    // An init that fails is appended to the same trace, although it yields no context.
    EXPECT_EQ(rknn_test::traceText(), expected + " init=-6");
}

}  // namespace
