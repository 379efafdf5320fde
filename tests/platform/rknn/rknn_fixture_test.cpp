// Fixture models: the writer, the reader, and what the runtime answers from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "raw_query.h"
#include "rknn_api.h"
#include "rknn_fixture.h"
#include "rknn_host.h"
#include "rknn_test_support.h"

using rknn_test::Context;

namespace {

// 48 bytes for a 4x4 image with 3 channels. The values step by 7 and wrap at 256: element 36 is
// 252 and element 37 is 259 - 256 = 3.
std::vector<uint8_t> imageBytes() {
    std::vector<uint8_t> v(4 * 4 * 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7);
    return v;
}

// The image is built on the first call and shared by later ones. It is never changed, so every
// round sets the same input.
int setImage(rknn_context ctx) {
    static const std::vector<uint8_t> image = imageBytes();
    rknn_input in = rknn_test::input(image.data(), static_cast<uint32_t>(image.size()), RKNN_TENSOR_UINT8,
                                     RKNN_TENSOR_NHWC);
    return rknn_inputs_set(ctx, 1, &in);
}

TEST(FixtureFormat, ParseGivesBackWhatWasSerialised) {
    rknn_fixture::Model m = rknn_test::sampleModel({{1, 2, 3}, {5}}, 2);
    // Output 1 gets a type and layout of its own, and each failure field a different value, so a
    // reader that mixes up fields or leaves defaults is caught.
    m.outputs[1].type = RKNN_TENSOR_INT8;
    m.outputs[1].fmt = RKNN_TENSOR_NHWC;
    m.failure = {"outputs_get", RKNN_ERR_TIMEOUT, 3, 2};
    const std::string bytes = rknn_fixture::serialize(m);
    rknn_fixture::Model back;
    ASSERT_EQ(rknn_fixture::parse(bytes.data(), bytes.size(), back), RKNN_SUCC);
    // The sizes are asserted before indexing, since an EXPECT would carry on into an element that
    // is not there.
    ASSERT_EQ(back.inputs.size(), 1u);
    EXPECT_EQ(back.inputs[0].name, "images");
    EXPECT_EQ(back.inputs[0].dims, m.inputs[0].dims);
    EXPECT_EQ(back.inputs[0].type, RKNN_TENSOR_UINT8);
    EXPECT_EQ(back.inputs[0].fmt, RKNN_TENSOR_NHWC);
    ASSERT_EQ(back.outputs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.outputs[i].name, m.outputs[i].name);
        EXPECT_EQ(back.outputs[i].dims, m.outputs[i].dims);
        EXPECT_EQ(back.outputs[i].type, m.outputs[i].type);
        EXPECT_EQ(back.outputs[i].fmt, m.outputs[i].fmt);
        EXPECT_EQ(back.outputs[i].runs, m.outputs[i].runs);
    }
    EXPECT_EQ(back.failure.call, "outputs_get");
    EXPECT_EQ(back.failure.code, RKNN_ERR_TIMEOUT);
    EXPECT_EQ(back.failure.skip, 3u);
    EXPECT_EQ(back.failure.times, 2u);
}

TEST(FixtureFormat, WriterRefusesWhatTheFormatCannotHold) {
    struct Case {
        const char *what;
        void (*spoil)(rknn_fixture::Model &);
    };
    // Each case breaks one thing in a valid model. Dims {2, 3} need 6 values per run, so the first
    // two cases leave 5 and 7. The 48 floats given to the input match its size exactly, so they
    // are refused for being on an input. Dims of 65536 x 65536 would wrap to 0 in a 32-bit
    // product. A failure code of 0 would mean success.
    const Case cases[] = {
        {"run shorter than dims", [](rknn_fixture::Model &m) { m.outputs[0].runs[0].pop_back(); }},
        {"run longer than dims", [](rknn_fixture::Model &m) { m.outputs[0].runs[1].push_back(1); }},
        {"data on an input", [](rknn_fixture::Model &m) { m.inputs[0].runs.push_back(std::vector<float>(48)); }},
        {"zero dim", [](rknn_fixture::Model &m) { m.inputs[0].dims = {1, 0, 3}; }},
        {"no dims", [](rknn_fixture::Model &m) { m.inputs[0].dims.clear(); }},
        {"17 dims", [](rknn_fixture::Model &m) { m.inputs[0].dims.assign(17, 1); }},
        {"tensor too large", [](rknn_fixture::Model &m) { m.inputs[0].dims = {1u << 16, 1u << 16}; }},
        {"name too long", [](rknn_fixture::Model &m) { m.outputs[0].name.assign(256, 'n'); }},
        {"unknown call", [](rknn_fixture::Model &m) { m.failure = {"destroy", -1, 0, 0}; }},
        {"non-negative code", [](rknn_fixture::Model &m) { m.failure = {"run", 0, 0, 0}; }},
        {"unknown type", [](rknn_fixture::Model &m) {
             const uint32_t bad = 9;
             // Copied in as bytes because the enum has no such value to assign.
             std::memcpy(&m.inputs[0].type, &bad, sizeof bad);
         }},
    };
    for (const auto &c : cases) {
        // Built anew for each case, so that one spoiled field does not carry over into the next.
        rknn_fixture::Model m = rknn_test::sampleModel({{2, 3}}, 2);
        c.spoil(m);
        EXPECT_THROW(rknn_fixture::serialize(m), std::invalid_argument) << c.what;
    }
}

// Every malformed file must be refused by the reader and by rknn_init alike.
void expectRefused(const std::string &bytes, const std::string &what) {
    // The reader is called directly as well, so a failure shows whether it comes from parsing or
    // from init.
    rknn_fixture::Model m;
    EXPECT_EQ(rknn_fixture::parse(bytes.data(), bytes.size(), m), RKNN_ERR_MODEL_INVALID) << what;
    Context c;
    EXPECT_EQ(c.init(bytes), RKNN_ERR_MODEL_INVALID) << what;
    // A refused model must leave no handle behind.
    EXPECT_EQ(c.id, 0u) << what;
}

TEST(FixtureFormat, TruncatedAtEveryLengthIsRefused) {
    rknn_fixture::Model m = rknn_test::sampleModel({{2, 2}, {3}}, 2);
    // With a failure set, the call name takes up bytes of its own, so some of the cuts below fall
    // inside it.
    m.failure = {"run", -1, 1, 1};
    const std::string bytes = rknn_fixture::serialize(m);
    const int before = rknn_host_live_contexts();
    // Starts at 0, the empty file, and stops one byte short of the whole. A cut between two
    // complete records must be refused as well, because the counts promise more.
    for (size_t n = 0; n < bytes.size(); ++n) expectRefused(bytes.substr(0, n), "length " + std::to_string(n));
    // The reader must use up the input exactly, so one byte too many is as bad as one too few.
    expectRefused(bytes + '\0', "one trailing byte");
    // None of the refused inits may leave a context alive.
    EXPECT_EQ(rknn_host_live_contexts(), before);
}

// Overwrites four bytes in place, lowest byte first, so 257 becomes 1, 1, 0, 0. The string keeps
// its length, and at + 3 must lie inside it.
void put32(std::string &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(FixtureFormat, LyingFieldsAreRefusedWithoutHugeAllocations) {
    // Layout of a model without failure: magic 8, version 4, call length 4, code/skip/times
    // 12, counts 8, then the input record at 36: name length 4 + "images" 6, type, fmt, n_dims.
    const std::string good = rknn_fixture::serialize(rknn_test::sampleModel({{2, 2}}, 1));
    // The call name is empty here, so its length at 12 is followed directly by code, skip and
    // times at 16, 20 and 24, and the counts start at 28.
    const size_t version = 8, callLen = 12, nInputs = 28, nOutputs = 32, inName = 36;
    // Fields are packed without padding: the six letters of the name put the type at 46, the
    // layout at 50, the number of dims at 54 and the first dim at 58.
    const size_t inType = inName + 4 + 6, inFmt = inType + 4, inDims = inFmt + 4, inDim0 = inDims + 4;
    // Four input dims end at 74, where the output record begins. Its name length, the 4 letters of
    // the name, type, layout and number of dims, and two dims take 28 bytes, which puts the run
    // count at 102.
    const size_t outRecord = inDim0 + 4 * 4, outRuns = outRecord + 4 + 4 + 12 + 8;
    // Some values are absurd and some merely untrue: 2 outputs is a legal count, but the data ends
    // after one. The huge dim, multiplied by the other dims, would wrap to 0 in 32 bits, so the
    // product needs a wider type or a check at each step.
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } const cases[] = {
        {"version 2", version, 2},
        {"failure call length beyond the file", callLen, 0xffffffffu},
        {"4 billion inputs", nInputs, 0xffffffffu},
        {"257 outputs", nOutputs, 257},
        {"2 outputs, 1 present", nOutputs, 2},
        {"name length beyond the file", inName, 0x7fffffffu},
        {"unknown type", inType, 5},
        {"unknown layout", inFmt, 2},
        {"no dims", inDims, 0},
        {"17 dims", inDims, 17},
        {"zero dim", inDim0, 0},
        {"dim making 4 GiB", inDim0, 0x40000000u},
        {"4 billion runs", outRuns, 0xffffffffu},
        {"2 runs, 1 present", outRuns, 2},
    };
    // Guards the offsets above: if the layout shifts, this fails first, before the cases start to
    // patch the wrong fields.
    ASSERT_EQ(std::string(good, outRecord + 4, 4), "out0");
    for (const auto &c : cases) {
        std::string bytes = good;
        put32(bytes, c.at, c.value);
        expectRefused(bytes, c.what);
    }
    std::string badCall = good;
    put32(badCall, callLen, 4);
    // The four letters are really inserted after the length, so everything behind them still
    // parses and only the unknown name can cause the refusal.
    badCall.insert(callLen + 4, "exit");
    expectRefused(badCall, "unknown failure call");
}

TEST(FixtureFormat, GarbageIsRefused) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(417);
    // Taken from the writer instead of being spelled out here. A model without tensors is enough,
    // since only the first 8 bytes are used.
    const std::string magic = rknn_fixture::serialize(rknn_fixture::Model{}).substr(0, 8);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 199, so very short inputs come up too.
        std::string bytes(rng() % 200, '\0');
        for (auto &b : bytes) b = static_cast<char>(rng());
        if (i % 2) bytes = magic + bytes;  // past the magic, into the reader proper
        rknn_fixture::Model m;
        EXPECT_EQ(rknn_fixture::parse(bytes.data(), bytes.size(), m), RKNN_ERR_MODEL_INVALID);
        Context c;
        EXPECT_LT(c.init(bytes), 0);
    }
}

TEST(FixtureRuntime, AttributesReportDimsInnermostFirst) {
    rknn_fixture::Model m = rknn_test::sampleModel({{1, 18, 20, 20}, {1, 527}}, 1);
    // A type other than float, so that the size check below shows bytes of the tensor's own type.
    m.outputs[1].type = RKNN_TENSOR_INT16;
    Context c;
    ASSERT_EQ(c.init(rknn_fixture::serialize(m)), RKNN_SUCC);
    ASSERT_NE(c.id, 0u);
    rknn_input_output_num num{};
    ASSERT_EQ(rknn_query(c.id, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_SUCC);
    EXPECT_EQ(num.n_input, 1u);
    EXPECT_EQ(num.n_output, 2u);

    // A value no call is expected to return, so the assert fails if queryAttr does not store a
    // result.
    int ret = -100;
    const rknn_tensor_attr in = rknn_test::queryAttr(c.id, RKNN_QUERY_INPUT_ATTR, 0, &ret);
    ASSERT_EQ(ret, RKNN_SUCC);
    EXPECT_EQ(in.index, 0u);
    EXPECT_EQ(in.n_dims, 4u);
    EXPECT_EQ(in.dims[0], 3u);  // C of N H W C varies fastest
    EXPECT_EQ(in.dims[1], 4u);
    EXPECT_EQ(in.dims[2], 4u);
    EXPECT_EQ(in.dims[3], 1u);
    EXPECT_STREQ(in.name, "images");
    EXPECT_EQ(in.n_elems, 48u);
    EXPECT_EQ(in.size, 48u);
    EXPECT_EQ(in.fmt, RKNN_TENSOR_NHWC);
    EXPECT_EQ(in.type, RKNN_TENSOR_UINT8);
    EXPECT_EQ(in.qnt_type, RKNN_TENSOR_QNT_NONE);
    EXPECT_EQ(in.scale, 1.0f);

    const rknn_tensor_attr out1 = rknn_test::queryAttr(c.id, RKNN_QUERY_OUTPUT_ATTR, 1, &ret);
    ASSERT_EQ(ret, RKNN_SUCC);
    EXPECT_EQ(out1.index, 1u);
    EXPECT_EQ(out1.n_dims, 2u);
    // The model lists {1, 527} with the outermost dim first, and the attribute reverses it. The
    // dim of 1 is kept, so n_dims stays 2.
    EXPECT_EQ(out1.dims[0], 527u);
    EXPECT_EQ(out1.dims[1], 1u);
    EXPECT_EQ(out1.n_elems, 527u);
    // Two bytes per int16 element, 1054 in all. As floats it would be 2108.
    EXPECT_EQ(out1.size, 527u * 2);
    EXPECT_EQ(out1.type, RKNN_TENSOR_INT16);
    EXPECT_STREQ(out1.name, "out1");

    struct Bad {
        const char *what;
        uint32_t cmd, index, size;
        void *info;
    } const bad[] = {
        {"input index past the count", RKNN_QUERY_INPUT_ATTR, 1, sizeof(rknn_tensor_attr), nullptr},
        {"output index past the count", RKNN_QUERY_OUTPUT_ATTR, 2, sizeof(rknn_tensor_attr), nullptr},
        {"attribute record size", RKNN_QUERY_OUTPUT_ATTR, 0, sizeof(rknn_tensor_attr) - 4, nullptr},
        {"count record size", RKNN_QUERY_IN_OUT_NUM, 0, 4, nullptr},
        {"unknown command", 7, 0, sizeof(rknn_tensor_attr), nullptr},
    };
    for (const auto &b : bad) {
        rknn_tensor_attr attr{};
        // The record carries the index in as well as the answer out, so it has to be set before
        // the query.
        attr.index = b.index;
        // Through C: an enum variable holding 7 is itself undefined in C++.
        EXPECT_EQ(raw_query(c.id, static_cast<int32_t>(b.cmd), &attr, b.size), RKNN_ERR_PARAM_INVALID) << b.what;
    }
    EXPECT_EQ(rknn_query(c.id, RKNN_QUERY_IN_OUT_NUM, nullptr, sizeof num), RKNN_ERR_PARAM_INVALID);
}

TEST(FixtureRuntime, RunsAnswerTheStoredSequenceThenRepeatTheLast) {
    Context c;
    ASSERT_EQ(c.init(rknn_fixture::serialize(rknn_test::sampleModel({{1, 2, 2}, {3}}, 3))), RKNN_SUCC);
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(setImage(c.id), RKNN_SUCC);
        ASSERT_EQ(rknn_run(c.id, nullptr), RKNN_SUCC);
        const auto outs = rknn_test::floatOutputs(c.id, 2);
        ASSERT_EQ(outs.size(), 2u);
        // Three runs are stored, so rounds 0 to 4 answer with runs 0, 1, 2, 2, 2.
        const int stored = std::min(run, 2);
        // Values are run * 1000 + output * 100 + element, so each number tells which run and
        // output it came from. Round 4 gives 2000 to 2003 here and 2100 to 2102 for the second
        // output.
        EXPECT_EQ(outs[0], (std::vector<float>{stored * 1000.f, stored * 1000.f + 1, stored * 1000.f + 2,
                                                stored * 1000.f + 3}))
            << "run " << run;
        EXPECT_EQ(outs[1], (std::vector<float>{stored * 1000.f + 100, stored * 1000.f + 101, stored * 1000.f + 102}))
            << "run " << run;
    }
}

TEST(FixtureRuntime, OutputsInTheirOwnTypeAndZerosWithoutData) {
    // Zero runs leave both outputs without data. Output 0 gets a run of its own below, and output
    // 1 stays empty and must read as zeros.
    rknn_fixture::Model m = rknn_test::sampleModel({{4}, {2}}, 0);
    m.outputs[0].type = RKNN_TENSOR_INT8;
    m.outputs[0].runs = {{-200.f, -1.4f, 2.5f, 300.f}};
    Context c;
    ASSERT_EQ(c.init(rknn_fixture::serialize(m)), RKNN_SUCC);
    ASSERT_EQ(rknn_run(c.id, nullptr), RKNN_SUCC);
    rknn_output outs[2] = {};
    outs[0].index = 0;  // want_float 0: the tensor's own type, rounded and saturated
    outs[1].index = 1;
    outs[1].want_float = 1;
    ASSERT_EQ(rknn_outputs_get(c.id, 2, outs, nullptr), RKNN_SUCC);
    ASSERT_EQ(outs[0].size, 4u);
    const auto *q = static_cast<const int8_t *>(outs[0].buf);
    // -200 and 300 are clamped to the int8 limits, -1.4 rounds to -1, and the tie 2.5 goes to the
    // even neighbour 2. Compared as int so that a failure prints numbers and not characters.
    EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{-128, -1, 2, 127}));
    ASSERT_EQ(outs[1].size, 8u);
    const auto *z = static_cast<const float *>(outs[1].buf);
    EXPECT_EQ(std::vector<float>(z, z + 2), (std::vector<float>{0.f, 0.f}));
    EXPECT_EQ(rknn_outputs_release(c.id, 2, outs), RKNN_SUCC);
}

// Results of the calls of one engine-like round, repeated: init once, then query, inputs_set,
// run, outputs_get per round. Each case names which round numbers must fail.
TEST(FixtureRuntime, InjectedFailuresHitTheCountedCalls) {
    // The call by name, not as a Failure: GCC 12 takes the strings of a table of those for
    // maybe uninitialized in an optimised build.
    struct Case {
        const char *call;
        int32_t code;
        // The first skip calls succeed, then times calls fail, and 0 for times means without end.
        // Skip 1 and times 2 fail rounds 2 and 3. Skip 5 and times 3 show only round 6, because
        // the loop ends there.
        uint32_t skip, times;
        std::vector<int> failingRounds;  // 1-based rounds of 6 in which the call fails
    } const cases[] = {
        {"query", RKNN_ERR_DEVICE_UNAVAILABLE, 0, 0, {1, 2, 3, 4, 5, 6}},
        {"query", RKNN_ERR_FAIL, 2, 0, {3, 4, 5, 6}},
        {"inputs_set", RKNN_ERR_INPUT_INVALID, 0, 1, {1}},
        {"inputs_set", RKNN_ERR_INPUT_INVALID, 1, 2, {2, 3}},
        {"run", RKNN_ERR_TIMEOUT, 4, 0, {5, 6}},
        {"run", RKNN_ERR_TIMEOUT, 0, 6, {1, 2, 3, 4, 5, 6}},
        {"outputs_get", RKNN_ERR_OUTPUT_INVALID, 2, 1, {3}},
        {"outputs_get", RKNN_ERR_MALLOC_FAIL, 5, 3, {6}},
    };
    for (const auto &c : cases) {
        rknn_fixture::Model m = rknn_test::sampleModel({{2}}, 1);
        m.failure = {c.call, c.code, c.skip, c.times};
        Context ctx;
        ASSERT_EQ(ctx.init(rknn_fixture::serialize(m)), RKNN_SUCC);
        // Stays true once a run has succeeded, since a later failed run does not take away the
        // outputs of an earlier one.
        bool ranOnce = false;
        for (int round = 1; round <= 6; ++round) {
            const bool fails = std::find(c.failingRounds.begin(), c.failingRounds.end(), round) !=
                               c.failingRounds.end();
            const std::string call = c.call;
            auto expected = [&](const char *name) { return call == name && fails ? c.code : RKNN_SUCC; };
            rknn_input_output_num num{};
            // All four calls are made in each round, whatever the earlier ones returned. This
            // keeps the call count equal to the round number, which failingRounds relies on.
            const int q = rknn_query(ctx.id, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num);
            const int s = setImage(ctx.id);
            const int r = rknn_run(ctx.id, nullptr);
            ranOnce = ranOnce || r == RKNN_SUCC;
            int g = RKNN_SUCC;
            rknn_test::floatOutputs(ctx.id, 1, &g);
            const int expectQ = expected("query"), expectS = expected("inputs_set"), expectR = expected("run");
            // Before any successful run there is nothing to fetch.
            const int expectG = call == "outputs_get" && fails ? c.code : ranOnce ? RKNN_SUCC : RKNN_ERR_FAIL;
            EXPECT_EQ(q, expectQ) << call << " round " << round;
            EXPECT_EQ(s, expectS) << call << " round " << round;
            EXPECT_EQ(r, expectR) << call << " round " << round;
            EXPECT_EQ(g, expectG) << call << " round " << round;
        }
    }
}

TEST(FixtureRuntime, InjectedInitFailureCreatesNoContext) {
    const int before = rknn_host_live_contexts();
    for (uint32_t skip : {0u, 1u}) {
        rknn_fixture::Model m = rknn_test::sampleModel({{2}}, 1);
        m.failure = {"init", RKNN_ERR_DEVICE_UNAVAILABLE, skip, 0};
        Context c;
        // A context sees one init, so only skip 0 reaches it.
        EXPECT_EQ(c.init(rknn_fixture::serialize(m)), skip == 0 ? RKNN_ERR_DEVICE_UNAVAILABLE : RKNN_SUCC);
        EXPECT_EQ(c.id == 0, skip == 0);
    }
    // Also covers the context that skip 1 did create: it must be gone once its Context leaves the
    // loop body.
    EXPECT_EQ(rknn_host_live_contexts(), before);
}

TEST(FixtureRuntime, CountersArePerContext) {
    rknn_fixture::Model m = rknn_test::sampleModel({{2}}, 1);
    // Skip 1 and times 1 make only the second run of a context fail.
    m.failure = {"run", RKNN_ERR_FAIL, 1, 1};
    const std::string bytes = rknn_fixture::serialize(m);
    Context a, b;
    ASSERT_EQ(a.init(bytes), RKNN_SUCC);
    ASSERT_EQ(b.init(bytes), RKNN_SUCC);
    EXPECT_EQ(rknn_run(a.id, nullptr), RKNN_SUCC);
    EXPECT_EQ(rknn_run(a.id, nullptr), RKNN_ERR_FAIL);
    EXPECT_EQ(rknn_run(b.id, nullptr), RKNN_SUCC);
    EXPECT_EQ(rknn_run(a.id, nullptr), RKNN_SUCC);
    // The second run of b but the fifth overall. A counter shared by both contexts would have used
    // up its one failure on the second call, and this run would succeed.
    EXPECT_EQ(rknn_run(b.id, nullptr), RKNN_ERR_FAIL);
}

}  // namespace
