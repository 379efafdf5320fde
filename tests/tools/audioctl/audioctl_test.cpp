// The audioctl program, run as it ships, with the real libusb, against the
// simulated co-processor.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

SimRun run_audioctl(const CoprocSim &sim)
{
    return sim.run({AUDIOCTL_BIN}, kTimeLimitMs);
}

// --- The version line ------------------------------------------------------

struct VersionCase {
    const char *name;
    std::string ap, cp;  // the device's raw version fields
    SimFault fault;
    int short_len;
    const char *line;
};

class VersionLine : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionLine, PrintsTheTextsOfTheReplyAndSwitchesBypassOn)
{
    const VersionCase &c = GetParam();
    SimConfig config = with_fault(c.fault, 0, c.short_len);
    config.ap_ver = c.ap;
    config.cp_ver = c.cp;
    CoprocSim sim(config);
    SimRun r = run_audioctl(sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    SimRecord rec = sim.record();
    EXPECT_EQ(rec.bypass, 1);
}

const std::string k16 = "0123456789abcdef";
const std::string k36 = "0123456789abcdefghijklmnopqrstuvwxyz";

INSTANTIATE_TEST_SUITE_P(
    Audioctl, VersionLine,
    ::testing::Values(
        VersionCase{"Plain", "A1.0", "C2.0", SimFault::None, 0, "ap_ver:A1.0 cp_ver:C2.0\n"},
        // A text filling its field has no NUL; the next field must not run on.
        VersionCase{"FirstFieldFull", k16, "C2.0", SimFault::None, 0, "ap_ver:0123456789abcdef cp_ver:C2.0\n"},
        VersionCase{"BothFieldsFull", k16, k36, SimFault::None, 0,
                    "ap_ver:0123456789abcdef cp_ver:0123456789abcdefghijklmnopqrstuvwxyz\n"},
        // Bytes a short reply did not bring count as zero.
        VersionCase{"ShortReplyCutsSecondText", k16, "C2.0-rc1", SimFault::ShortReply, 31,
                    "ap_ver:0123456789abcdef cp_ver:C2.\n"},
        VersionCase{"ShortReplyCutsFirstText", "A1.0", "C2.0", SimFault::ShortReply, 14, "ap_ver:A1 cp_ver:\n"},
        VersionCase{"EmptyReply", "A1.0", "C2.0", SimFault::ShortReply, 0, "ap_ver: cp_ver:\n"},
        // An escape sequence from the firmware must not reach the terminal.
        VersionCase{"ControlBytesAreEscaped", "A1\x1b[2J", "C\\2\n\xff", SimFault::None, 0,
                    "ap_ver:A1\\x1b[2J cp_ver:C\\x5c2\\x0a\\xff\n"}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

// --- What goes over the wire -----------------------------------------------

TEST(Audioctl, SendsTheVersionRequestThenTheBypassRequest)
{
    CoprocSim sim;
    SimRun r = run_audioctl(sim);
    ASSERT_EQ(r.status, 0) << r.err;
    SimRecord rec = sim.record();
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[0], message({'T', 'Z', 'B', 'L', 0x01, 0x00}));
    EXPECT_EQ(rec.requests[1], message({'T', 'Z', 'B', 'L', 0x06, 0x00, 0, 0, 0, 0, 0, 0,  //
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rec.rejected, 0);
    EXPECT_EQ(rec.in_transfers, 2);
    EXPECT_EQ(rec.claims, 1);
    EXPECT_EQ(rec.releases, 1);
}

// --- Faults ----------------------------------------------------------------

struct FaultCase {
    const char *name;
    SimFault fault;
    int fault_request;  // 0: every request
    int status;
    const char *out;
    std::string err;
    size_t requests;  // request transfers the device saw
    int in_transfers;
    int detaches;
    std::optional<int32_t> bypass;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndAsTheDeviceAllows)
{
    const FaultCase &c = GetParam();
    CoprocSim sim(with_fault(c.fault, c.fault_request));
    SimRun r = run_audioctl(sim);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    SimRecord rec = sim.record();
    EXPECT_EQ(rec.requests.size(), c.requests);
    EXPECT_EQ(rec.in_transfers, c.in_transfers);
    EXPECT_EQ(rec.detaches, c.detaches);
    EXPECT_EQ(rec.bypass, c.bypass);
    // An opened link is closed exactly once, whatever failed on the way.
    EXPECT_EQ(rec.releases, c.status == 0 ? 1 : 0);
}

const char kVersions[] = "ap_ver:A1.0 cp_ver:C2.0\n";
const char kNoVersions[] = "ap_ver: cp_ver:\n";
const std::string kOutError = "libusb_bulk_transfer (OUT)";
const std::string kInError = "libusb_bulk_transfer (IN)";

INSTANTIATE_TEST_SUITE_P(
    Audioctl, Faults,
    ::testing::Values(
        // Opening the link.
        FaultCase{"NoDevice", SimFault::Absent, 0, 255, "", "Could not open USB device\n", 0, 0, 0, {}},
        FaultCase{"ClaimRefused", SimFault::ClaimRefused, 0, 255, "",
                  usb_error_line("libusb_claim_interface", LIBUSB_ERROR_BUSY), 0, 0, 0, {}},
        FaultCase{"DriverCannotBeDetached", SimFault::DetachRefused, 0, 255, "",
                  usb_error_line("libusb_detach_kernel_driver", LIBUSB_ERROR_OTHER), 0, 0, 0, {}},
        FaultCase{"DriverBoundIsDetached", SimFault::DriverBound, 0, 0, kVersions, "", 2, 2, 1, 1},
        // Not knowing the driver is no reason to give up: the claim decides.
        FaultCase{"DriverQueryFails", SimFault::DriverQueryFails, 0, 0, kVersions, "", 2, 2, 0, 1},
        // The version request cannot be sent. The fault hits every request, so
        // a program that went on sending would show a second one.
        FaultCase{"VersionRequestStalls", SimFault::OutStall, 0, 0, kNoVersions,
                  usb_error_line(kOutError.c_str(), LIBUSB_ERROR_PIPE), 1, 0, 0, {}},
        FaultCase{"DeviceGoneAtVersionRequest", SimFault::Gone, 0, 0, kNoVersions,
                  usb_error_line(kOutError.c_str(), LIBUSB_ERROR_NO_DEVICE), 1, 0, 0, {}},
        FaultCase{"VersionRequestTimesOut", SimFault::OutTimeout, 0, 0, kNoVersions,
                  usb_error_line(kOutError.c_str(), LIBUSB_ERROR_TIMEOUT), 1, 0, 0, {}},
        // Only the version reply fails; the link stays open for the bypass.
        FaultCase{"VersionReplyStalls", SimFault::InStall, 1, 0, kNoVersions,
                  usb_error_line(kInError.c_str(), LIBUSB_ERROR_PIPE), 2, 2, 0, 1},
        FaultCase{"VersionReplyTimesOut", SimFault::InTimeout, 1, 0, kNoVersions,
                  usb_error_line(kInError.c_str(), LIBUSB_ERROR_TIMEOUT), 2, 2, 0, 1}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

}  // namespace
