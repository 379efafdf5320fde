// Model loading of the parcel detector, driven through fixture models and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "detect_package_impl.h"
#include "detector_fixture.h"
#include "log_capture.h"
#include "rknn_host.h"
#include "temp_dir.h"

using testsupport::DetectorFixture;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// Puts a model file into a temporary directory, calls LoadModel on that directory and judges the
// outcome by the return code, the captured log and the host runtime's own record. trace() returns
// that record as text, such as "init=0 query=0", which shows how far a load got. The fixture
// resets the record before a test and expects no live context after it. Tests that check for a
// destroy call close the detector's scope before they read the trace.
std::string trace() {
    char buf[4096];
    rknn_host_trace(buf, sizeof buf);
    return buf;
}

// TearDown runs before the fixture's members are destroyed, so a detector kept as a member would
// still hold its context when the count is checked. The tests therefore declare their detectors as
// locals.
class DetectorLoading : public ::testing::Test {
protected:
    void SetUp() override { rknn_host_trace_reset(); }
    void TearDown() override { EXPECT_EQ(rknn_host_live_contexts(), 0); }

    TempDir dir;
    LogCapture log;
};

}  // namespace

TEST_F(DetectorLoading, LoadsFixtureAndDescribesEveryTensor) {
    DetectorFixture().writeTo(dir.path());
    {
        DetectPackageImpl detector;
        ASSERT_EQ(detector.LoadModel(dir.path().c_str()), 0);
        const std::string path = dir.path() + "/package_detect.rknn";
        // A load that works is no error.
        EXPECT_TRUE(log.contains(ZVLOG_INFO, "LoadModel: pModelName " + path + "!"));
        EXPECT_EQ(log.messages(ZVLOG_ERROR), std::vector<std::string>{});
        EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "#AI# load " + path + " success!\n"));
        EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "load package_detect.rknn success!\n"));

        int tensorLines = 0;
        for (const auto &m : log.messages(ZVLOG_DEBUG))
            if (m.rfind("# AI person detection.# ", 0) == 0) ++tensorLines;
        // One line for the input and one for each of the three outputs.
        EXPECT_EQ(tensorLines, 4);
        // Stride 8 on a 640 pixel input gives an 80 x 80 grid: 18 * 80 * 80 = 115200 values, at 4
        // bytes each 460800.
        EXPECT_TRUE(log.contains(
            ZVLOG_DEBUG,
            "# AI person detection.# index=0 name=stride8 n_dims=4 dims=[1 18 80 80] "
            "n_elems=115200 size=460800 fmt=0 type=0 qnt_type=0 fl=0 zp=0 scale=1.000000\n"));

        log.clear();
        // A repeated load returns 0 but must stop at the check: the cleared log may gain this one
        // message and no tensor lines.
        EXPECT_EQ(detector.LoadModel(dir.path().c_str()), 0);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"LoadModel: Model already init yet!"});
    }
    const std::string calls = trace();
    // Position 0 means the trace starts with this sequence: init, the count query, then one query
    // per tensor, 1 + 4 = 5.
    EXPECT_EQ(calls.find("init=0 query=0 query=0 query=0 query=0 query=0"), 0u) << calls;
    EXPECT_NE(calls.find("destroy=0"), std::string::npos) << calls;
}

TEST_F(DetectorLoading, RefusesNullDirectory) {
    DetectPackageImpl detector;
    EXPECT_EQ(detector.LoadModel(nullptr), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"LoadModel: Bad parameters!"});
    // The empty trace shows that the null check comes before any runtime call.
    EXPECT_EQ(trace(), "");
}

TEST_F(DetectorLoading, MissingFileIsReportedThenRefusedByTheRuntime) {
    {
        DetectPackageImpl detector;
        EXPECT_EQ(detector.LoadModel(dir.path().c_str()), -1);
    }
    const std::string path = dir.path() + "/package_detect.rknn";
    const auto errors = log.messages(ZVLOG_ERROR);
    // Failing to open the file does not end the load: rknn_init is still called and adds the
    // second error. Its exact code is left open by matching just the prefix up to the minus sign.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "#AI# fopen " + path + " fail!\n");
    EXPECT_EQ(errors[1].rfind("LoadModel rknn_init fail! ret=-", 0), 0u) << errors[1];
    EXPECT_TRUE(log.contains(ZVLOG_INFO, "LoadModel: pModelName " + path + "!"));
    // No context was created, so none is destroyed.
    EXPECT_EQ(trace().find("destroy"), std::string::npos) << trace();
}

TEST_F(DetectorLoading, EmptyAndGarbageFilesAreRefused) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *firstError;
    } cases[] = {
        {"empty", "", "#AI# Invalid model length: 0\n"},
        {"garbage", std::string(1000, '\x5a'), nullptr},
        {"truncated fixture", "", nullptr},
    };
    {
        DetectorFixture().writeTo(dir.path());
        std::string whole = testsupport::readFile(dir.path() + "/package_detect.rknn");
        // Half of a valid fixture file, filled in here because its bytes exist only once the
        // fixture has been written.
        cases[2].bytes = whole.substr(0, whole.size() / 2);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.path() + "/package_detect.rknn", c.bytes);
        log.clear();
        DetectPackageImpl detector;
        EXPECT_EQ(detector.LoadModel(dir.path().c_str()), -1);
        const auto errors = log.messages(ZVLOG_ERROR);
        ASSERT_FALSE(errors.empty());
        // A null firstError leaves the first message open; the last one must be the rknn_init
        // failure in all three cases.
        if (c.firstError) {
            EXPECT_EQ(errors.front(), c.firstError);
        }
        EXPECT_EQ(errors.back().rfind("LoadModel rknn_init fail! ret=-", 0), 0u) << errors.back();
    }
}

TEST_F(DetectorLoading, FailedQueryKeepsTheContextUntilDestruction) {
    for (uint32_t skip : {0u, 1u, 4u}) {  // the count query, an input, the last output
        SCOPED_TRACE(skip);
        DetectorFixture fixture;
        // Lets `skip` queries succeed, then fails one. With five queries in a load, skip 4 hits
        // the fifth, the last output.
        fixture.model().failure = {"query", RKNN_ERR_CTX_INVALID, skip, 1};
        fixture.writeTo(dir.path());
        // Without this reset, the destroy=0 of the previous round would satisfy the check at the
        // end of this one.
        rknn_host_trace_reset();
        log.clear();
        {
            DetectPackageImpl detector;
            EXPECT_EQ(detector.LoadModel(dir.path().c_str()), -1);
            EXPECT_TRUE(log.contains(ZVLOG_ERROR, "rknn_query fail! ret=-7\n"));
            // The context was created before the query failed, and LoadModel leaves it to the
            // destructor, so it is still alive here.
            EXPECT_EQ(rknn_host_live_contexts(), 1);
        }
        EXPECT_EQ(rknn_host_live_contexts(), 0);
        EXPECT_NE(trace().find("destroy=0"), std::string::npos) << trace();
    }
}

TEST_F(DetectorLoading, InjectedInitFailureIsPassedOn) {
    DetectorFixture fixture;
    fixture.model().failure = {"init", RKNN_ERR_DEVICE_UNAVAILABLE, 0, 0};
    fixture.writeTo(dir.path());
    DetectPackageImpl detector;
    // The runtime's code -3 shows up in the log, while the caller gets the plain -1.
    EXPECT_EQ(detector.LoadModel(dir.path().c_str()), -1);
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "LoadModel rknn_init fail! ret=-3\n"));
}

// The directory comes to 241 characters and "/package_detect.rknn" adds 20, so the full path has
// 261 and loses its last 6: the name ends in "package_detec". The temporary path itself must not
// exceed 240 characters, or the unsigned subtraction wraps.
TEST_F(DetectorLoading, LongPathIsCutAt255Characters) {
    // A directory name long enough that "<dir>/package_detect.rknn" exceeds 255.
    std::string longDir = dir.path() + "/" + std::string(240 - dir.path().size(), 'd');
    ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
    DetectorFixture().writeTo(longDir);
    const std::string full = longDir + "/package_detect.rknn";
    ASSERT_GT(full.size(), 255u);

    // The model does exist under the full path, so the failed open can be put down to the cut.
    DetectPackageImpl detector;
    EXPECT_EQ(detector.LoadModel(longDir.c_str()), -1);
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "#AI# fopen " + full.substr(0, 255) + " fail!\n"));
}
