// Engine lifecycle and configuration, through the exported C functions where the
// behaviour shows there, and on an engine object where only its state shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detector_fixture.h"
#include "engine_probe.h"
#include "log_capture.h"
#include "rknn_host.h"
#include "stoopwatch_api.h"
#include "stoopwatch_v1.h"
#include "temp_dir.h"

using testsupport::DetectorFixture;
using testsupport::EngineProbe;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// Checks what initialising, configuring and de-initialising the engine return, log and leave
// behind. The exported C functions take no handle and share one engine across tests, so
// EngineLifecycle de-initialises it both before and after a test. The EngineState tests build
// their own EngineProbe instead, which lets them read the configuration, the detector and the
// fence lists directly. fields() flattens a configuration into 18 integers so that two of them can
// be compared as a whole.
std::vector<int32_t> fields(const Package::Config &c) {
    std::vector<int32_t> v(18);
    // Relies on Package::Config being plain data of exactly 18 four-byte fields; a larger struct
    // would write past the vector.
    memcpy(v.data(), &c, sizeof c);
    return v;
}

// In the order of sampleConfig(): width, height, dims, format, sensitivity, then top, bottom,
// left, right of three fences that each span 0 to 640, and the package limit last.
const std::vector<int32_t> kDefaults = {640, 640, 3, 0, 3, 0, 640, 0, 640,
                                        0,   640, 0, 640, 0, 640, 0, 640, 10};

StoopwatchConfig sampleConfig() {
    StoopwatchConfig c;
    // Nearly all values differ, so a swapped pair of fields shows up in the echo. The third fence
    // has left 120 and right 110 on purpose, to show that the order is not checked.
    int32_t values[18] = {1920, 1080, 3, 3, 7, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 110, 4};
    memcpy(&c, values, sizeof c);
    return c;
}

class EngineLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        DetectorFixture().writeTo(models.path());
        DeInitPackageEngine_v1();
        // De-initialising an engine that is not running logs an error, which must not count
        // towards the test's own messages.
        log.clear();
    }
    void TearDown() override {
        DeInitPackageEngine_v1();
        EXPECT_EQ(rknn_host_live_contexts(), 0);
    }

    TempDir models;
    TempDir empty;
    LogCapture log;
};

}  // namespace

TEST_F(EngineLifecycle, InitTwiceKeepsTheFirstEngine) {
    ASSERT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);
    EXPECT_TRUE(log.contains(ZVLOG_INFO, "#AI - pack InitEngine success!"));
    log.clear();
    // The second directory holds no model, so a real load from it would fail; returning 0 shows
    // that the path was not used.
    EXPECT_EQ(InitPackageEngine_v1(empty.path().c_str()), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"InitEngine: already inited!"});
    EXPECT_EQ(rknn_host_live_contexts(), 1);
    EXPECT_EQ(UpdatePackageConfig_v1(sampleConfig()), 0);
}

TEST_F(EngineLifecycle, NullOrEmptyPathIsRefusedThenAValidOneWorks) {
    EXPECT_EQ(InitPackageEngine_v1(nullptr), -1);
    // "(nil)" is how glibc prints a null pointer with %p.
    EXPECT_EQ(log.messages(ZVLOG_ERROR),
              std::vector<std::string>{"InitEngine: Bad parameters, pAllModelsRootPath((nil))  is empty"});
    EXPECT_EQ(InitPackageEngine_v1(""), -1);
    // A refused init must leave the engine unconfigurable, not half set up.
    EXPECT_EQ(UpdatePackageConfig_v1(sampleConfig()), -1);
    EXPECT_EQ(rknn_host_live_contexts(), 0);
    EXPECT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);
}

TEST_F(EngineLifecycle, FailedLoadLeavesTheEngineUninitialised) {
    EXPECT_EQ(InitPackageEngine_v1(empty.path().c_str()), -1);
    const auto errors = log.messages(ZVLOG_ERROR);
    ASSERT_FALSE(errors.empty());
    // The detector logs its own errors first, so the engine's message is looked for at the end.
    EXPECT_EQ(errors.back(), "InitEngine: load DetectInferModule from mem failed");
    log.clear();
    EXPECT_EQ(UpdatePackageConfig_v1(sampleConfig()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Not init yet"});
    EXPECT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);
}

TEST_F(EngineLifecycle, DeinitWithoutInitIsHarmless) {
    // Nothing to release still counts as success for the caller, although it is logged as an
    // error.
    EXPECT_EQ(DeInitPackageEngine_v1(), 0);
    EXPECT_EQ(log.messages(ZVLOG_ERROR), std::vector<std::string>{"DeinitEngine: already deinited!"});
}

// The limit is the last field of the struct but the seventh line of the log, counting the revision
// line: value 4 comes before the first fence's 10.
TEST_F(EngineLifecycle, UpdateEchoesEveryFieldWithTheLimitSeventh) {
    ASSERT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);
    log.clear();
    ASSERT_EQ(UpdatePackageConfig_v1(sampleConfig()), 0);
    const std::vector<std::string> expected = {
        "#AI# __SetEngine: sdkRevision: 1.1.0.16",
        "#AI# __SetEngine: cfgWidth: 1920",
        "#AI# __SetEngine: cfgHeight: 1080",
        "#AI# __SetEngine: cfgDims: 3",
        "#AI# __SetEngine: cfgFormat: 3",
        "#AI# __SetEngine: cfgSensitivityLevel: 7",
        "#AI# __SetEngine: cfgLimitPackage: 4",
        "#AI# __SetEngine: cfgFirstVirtualFenceTop: 10",
        "#AI# __SetEngine: cfgFirstVirtualFenceBottom: 20",
        "#AI# __SetEngine: cfgFirstVirtualFenceLeft: 30",
        "#AI# __SetEngine: cfgFirstVirtualFenceRight: 40",
        "#AI# __SetEngine: cfgSecondVirtualFenceTop: 50",
        "#AI# __SetEngine: cfgSecondVirtualFenceBottom: 60",
        "#AI# __SetEngine: cfgSecondVirtualFenceLeft: 70",
        "#AI# __SetEngine: cfgSecondVirtualFenceRight: 80",
        "#AI# __SetEngine: cfgThirdVirtualFenceTop: 90",
        "#AI# __SetEngine: cfgThirdVirtualFenceBottom: 100",
        "#AI# __SetEngine: cfgThirdVirtualFenceLeft: 120",
        "#AI# __SetEngine: cfgThirdVirtualFenceRight: 110",
        "#AI# __SetEngine: SetEngine success!",
    };
    EXPECT_EQ(log.messages(ZVLOG_DEBUG), expected);
    // Comparing the total count rules out extra records at other levels.
    EXPECT_EQ(log.records().size(), expected.size());
}

TEST(EngineState, DefaultsAfterInitAndAgainAfterADeinitInitCycle) {
    TempDir models;
    DetectorFixture().writeTo(models.path());
    LogCapture log;
    {
        EngineProbe engine;
        EXPECT_EQ(engine.m_config, nullptr);
        EXPECT_EQ(engine.m_fenceObjects.size(), 3u);
        ASSERT_EQ(engine.InitEngine(models.path().c_str()), 0);
        ASSERT_NE(engine.m_config, nullptr);
        EXPECT_EQ(fields(*engine.m_config), kDefaults);

        const Package::Config changed(sampleConfig());
        // Seeds one list so that the check below can tell a cleared list from one that was empty
        // all along.
        engine.m_fenceObjects[1].push_back(Object{});
        ASSERT_EQ(engine.UpdateConfig(changed), 0);
        EXPECT_EQ(fields(*engine.m_config), fields(changed));  // stored unchecked (Left > Right too)
        for (const auto &fence : engine.m_fenceObjects) EXPECT_TRUE(fence.empty());

        // UpdateConfig has just emptied the lists, so a new entry is needed to see what
        // DeinitEngine does with them.
        engine.m_fenceObjects[2].push_back(Object{});
        ASSERT_EQ(engine.DeinitEngine(), 0);
        EXPECT_EQ(engine.m_config, nullptr);
        EXPECT_EQ(engine.m_detector, nullptr);
        EXPECT_EQ(engine.m_fenceObjects[2].size(), 1u);  // fence results outlive a de-init

        ASSERT_EQ(engine.InitEngine(models.path().c_str()), 0);
        // The changed configuration must not survive the cycle: a new init starts from the
        // defaults.
        EXPECT_EQ(fields(*engine.m_config), kDefaults);
    }
    // The engine was initialised again and left running, so its context can have gone only through
    // the end of the scope.
    EXPECT_EQ(rknn_host_live_contexts(), 0);  // the destructor de-initialises
}

TEST(EngineState, FailedLoadKeepsNoDetectorAndNoConfiguration) {
    TempDir empty;
    LogCapture log;
    EngineProbe engine;
    EXPECT_EQ(engine.InitEngine(empty.path().c_str()), -1);
    // All three members are checked because a failed load happens midway through InitEngine, and
    // leftovers could make the engine look ready.
    EXPECT_EQ(engine.m_inited, 0);
    EXPECT_EQ(engine.m_detector, nullptr);
    EXPECT_EQ(engine.m_config, nullptr);
}
