// The rknn-fixture program, run as a child process in a temporary directory; the files it
// writes are loaded by the real runtime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "rknn_api.h"
#include "rknn_test_support.h"
#include "temp_dir.h"

using rknn_test::Context;
using testsupport::readFile;
using Result = testsupport::ProcessResult;

namespace {

// Each test gets its own temporary directory, and the tool runs as a separate process, so the only
// things checked are its exit status, its two output streams and the files it leaves behind. A
// test builds input files with writeFloats, passes their paths to run, and then looks at the
// result or loads the written model.
class FixtureTool : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.emplace();
        // The path is copied because TearDown still needs it after the TempDir object is gone.
        dir = tmp->path();
    }
    // Removed here rather than at the fixture's end, so that a directory left behind is reported.
    void TearDown() override {
        tmp.reset();
        if (std::filesystem::exists(dir)) ADD_FAILURE() << "cannot remove " << dir;
    }

    Result run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{RKNN_FIXTURE_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::runProcess(argv);
    }
    std::string writeFloats(const std::string &name, const std::vector<float> &values) {
        const std::string path = tmp->file(name);
        // The file is the raw memory of the floats, 4 bytes each with no header, so six values
        // make the 24 bytes that a 1x2x3 float tensor needs.
        testsupport::writeFile(path, std::string(reinterpret_cast<const char *>(values.data()), values.size() * 4));
        return path;
    }

    std::optional<testsupport::TempDir> tmp;
    std::string dir;
};

TEST_F(FixtureTool, HelpDescribesTheCommandLine) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // the right prefix and npos for anything else.
    EXPECT_EQ(r.out.rfind("Usage: rknn-fixture --out FILE", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("FAILURE  CALL:CODE[:SKIP[:TIMES]]"), std::string::npos);
}

TEST_F(FixtureTool, WrittenFileReplaysDumpedTensorsAndTheFailure) {
    const std::vector<float> run0 = {0.5f, -1, 2, 3, 4, 5}, run1 = {6, 7, 8, 9, 10, -11.25f};
    const std::string model = dir + "/package_detect.rknn";
    const Result r = run({"--out", model, "--input", "1x4x4x3,name=images,type=uint8,fmt=nhwc", "--output",
                          "1x2x3,name=boxes,data=" + writeFloats("run0.bin", run0) + ",data=" +
                              writeFloats("run1.bin", run1),
                          "--output", "2,type=int16,fill=2.5", "--fail", "run:timeout:1:1"});
    // Fatal, because everything below reads the model this command writes.
    ASSERT_EQ(r.status, 0) << r.err;

    const Result shown = run({"--show", model});
    EXPECT_EQ(shown.status, 0);
    // The whole text is compared, which also pins the defaults: boxes gives no type or fmt and
    // becomes float32 nchw, the second output has an empty name, and a fill counts as one run
    // while two data options count as two.
    EXPECT_EQ(shown.out,
              "inputs 1\n"
              "  0 name=images dims=1x4x4x3 type=uint8 fmt=nhwc\n"
              "outputs 2\n"
              "  0 name=boxes dims=1x2x3 type=float32 fmt=nchw runs=2\n"
              "  1 name= dims=2 type=int16 fmt=nchw runs=1\n"
              "failure run code=-2 skip=1 times=1\n");

    Context c;
    ASSERT_EQ(c.init(readFile(model)), RKNN_SUCC);
    const rknn_tensor_attr in = rknn_test::queryAttr(c.id, RKNN_QUERY_INPUT_ATTR, 0);
    EXPECT_EQ(in.type, RKNN_TENSOR_UINT8);
    EXPECT_EQ(in.fmt, RKNN_TENSOR_NHWC);
    // 1 * 4 * 4 * 3 elements of one byte each.
    EXPECT_EQ(in.size, 48u);
    // Run 1 answers run0, run 2 fails as injected, run 3 answers run1, later runs repeat it.
    const int expectedRun[] = {RKNN_SUCC, RKNN_ERR_TIMEOUT, RKNN_SUCC, RKNN_SUCC};
    // A null entry marks the run that must fail. With skip 1 and times 1 the failure hits the
    // second run only, and it uses up no data: the third run still answers run1, not a repeat of
    // it.
    const std::vector<float> *expectedData[] = {&run0, nullptr, &run1, &run1};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(rknn_run(c.id, nullptr), expectedRun[i]) << "run " << i + 1;
        if (!expectedData[i]) continue;
        const auto outs = rknn_test::floatOutputs(c.id, 2);
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0], *expectedData[i]) << "run " << i + 1;
        // The fill comes back as 2.5 although the tensor is declared int16, so the stored value is
        // not rounded to the declared type. Having a single run, this output repeats it every
        // time.
        EXPECT_EQ(outs[1], (std::vector<float>{2.5f, 2.5f}));
    }
}

TEST_F(FixtureTool, BadCommandLinesAreRefused) {
    const std::string out = dir + "/m.rknn";
    // Three floats, 12 bytes: too few for the 4-element output below, which needs 16, and also no
    // valid model when given to --show.
    const std::string shortData = writeFloats("short.bin", {1, 2, 3});
    struct Case {
        std::vector<std::string> args;
        // In this table status 2 goes with arguments that cannot be parsed, and status 1 with
        // files that cannot be read, written or used, and with a failure naming an unknown call.
        int status;
        // Only a part of the standard error text, so the wording around it may change freely.
        const char *message;
    } const cases[] = {
        {{"--input", "1x3"}, 2, "no --out FILE given"},
        {{"--out", out, "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"--out", out, "--output"}, 2, "missing value after --output"},
        {{"--out", out, "--output", "1x0"}, 2, "bad dims \"1x0\""},
        {{"--out", out, "--output", "2x-3"}, 2, "bad dim \"-3\""},
        {{"--out", out, "--output", "4,type=double"}, 2, "unknown type \"double\""},
        {{"--out", out, "--output", "4,fill=x"}, 2, "bad fill value \"x\""},
        {{"--out", out, "--input", "4,data=" + shortData}, 2, "unknown tensor option"},
        {{"--out", out, "--output", "4,data=" + shortData}, 1, "holds 12 bytes, the tensor needs 16"},
        {{"--out", out, "--output", "4,data=" + dir + "/none.bin"}, 1, "cannot read"},
        {{"--out", out, "--fail", "destroy:fail"}, 1, "unknown call \"destroy\""},
        {{"--out", out, "--fail", "run:busy"}, 2, "unknown code \"busy\""},
        {{"--out", out, "--fail", "run"}, 2, "bad failure \"run\""},
        {{"--out", dir + "/no/such/dir/m.rknn", "--output", "4"}, 1, "cannot write"},
        {{"--show", shortData}, 1, "is not a fixture model: no fixture magic"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // One check after the loop is enough, since the refused commands that could have written here
    // all name this same path.
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "no file written by a refused command";
}

}  // namespace
