// A plain C host that knows only the public header, run as its own process: the
// load banner, and a full init / configure / de-init cycle on a real ONNX network.
#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

using testsupport::runProcess;
using testsupport::TempDir;

namespace {
const std::string kBanner = "libstoopwatch_q417 Version is 1.1.0.16";
}

TEST(HostProgram, InitialisesConfiguresAndDeinitialisesWithAnOnnxModel) {
    TempDir models;
    testsupport::writeFile(models.file("package_detect.rknn"),
                           testsupport::readFile(TINY_DETECTOR_ONNX));
    auto r = runProcess({HOST_PROGRAM, models.path()}, {"ZVLOG_LEVEL=off"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The banner comes at load time, before main, and carries no newline of its own:
    // the newline that follows it is the first thing the host printed.
    EXPECT_EQ(r.out, kBanner + "\npModelName: " + models.path() +
                         "/package_detect.rknn\ninit=0 update=0 deinit=0\n");
}

TEST(HostProgram, MissingModelFailsTheInitAndTheUpdate) {
    TempDir models;
    auto r = runProcess({HOST_PROGRAM, models.path()}, {"ZVLOG_LEVEL=error"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("init=-1 update=-1 deinit=0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("InitEngine: load DetectInferModule from mem failed"), std::string::npos)
        << r.err;
}
