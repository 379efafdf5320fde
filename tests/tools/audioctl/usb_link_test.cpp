// The link module's functions, called by a small program in their own
// process, against the simulated co-processor.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The words are steps, each followed by its own arguments, and one process carries them out in
// order. Link state left by one step is therefore what the next one meets, which the close-down
// tests rely on.
SimRun probe(const CoprocSim &sim, std::vector<std::string> steps)
{
    // The probe's path must come first, as the program to run. The list was taken by value, so the
    // caller's copy keeps its steps.
    steps.insert(steps.begin(), USB_LINK_PROBE_BIN);
    return sim.run(steps, kTimeLimitMs);
}

// --- Commands --------------------------------------------------------------

struct ReplyCase {
    const char *name;
    SimFault fault;
    // Reply length in bytes under ShortReply; the rows with other faults pass 0.
    int short_len;
    int result;  // of every command
};

class Commands : public ::testing::TestWithParam<ReplyCase> {};

// Runs all four setters under one reply condition. Return values vary with the row, but the
// recorded device state may not: a command whose reply is lost has still been applied, so -1 does
// not mean that nothing changed.
TEST_P(Commands, PassValuesThroughAndSucceedOnlyWithAReply)
{
    const ReplyCase &c = GetParam();
    CoprocSim sim(with_fault(c.fault, 0, c.short_len));
    // The negative value and the two ends of the 32-bit range would expose a sign or width lost
    // while packing the message.
    SimRun r = probe(sim, {"init", "gain", "7", "-3", "mute", "1", "speaker", "-2147483648", "2147483647", "bypass",
                           "0", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string res = std::to_string(c.result);
    EXPECT_EQ(r.out, "init 0\ngain " + res + "\nmute " + res + "\nspeaker " + res + "\nbypass " + res + "\nexit 0\n");
    SimRecord rec = sim.record();
    EXPECT_EQ(rec.mic_gain, std::make_pair(7, -3));
    EXPECT_EQ(rec.mic_mute, 1);
    EXPECT_EQ(rec.speaker_gain, std::make_pair(INT32_MIN, INT32_MAX));
    EXPECT_EQ(rec.bypass, 0);
    // One request per setter, also in the failing rows: a missing reply neither triggers a resend
    // nor stops the commands after it.
    EXPECT_EQ(rec.requests.size(), 4u);
    EXPECT_EQ(rec.rejected, 0);
}

// The rows pin the boundary of success: one byte of reply is enough for 0, while an empty transfer
// counts as failure just like a stall.
INSTANTIATE_TEST_SUITE_P(UsbLink, Commands,
                         ::testing::Values(ReplyCase{"FullReply", SimFault::None, 0, 0},
                                           ReplyCase{"OneByteReply", SimFault::ShortReply, 1, 0},
                                           ReplyCase{"EmptyReply", SimFault::ShortReply, 0, -1},
                                           ReplyCase{"StalledReply", SimFault::InStall, 0, -1}),
                         [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

TEST(UsbLink, ShortReplyLeavesTheRestOfTheBufferZero)
{
    CoprocSim sim(with_fault(SimFault::ShortReply, 0, 20));
    SimRun r = probe(sim, {"init", "rev", "1", "0", "0", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "TZBL", command 1, six zero bytes, then the first 8 bytes of "A1.0".
    EXPECT_EQ(r.out, "init 0\nrev 20 545a424c0100000000000000" "41312e3000000000" + std::string(88, '0') + "\nexit 0\n");
}

TEST(UsbLink, SendMsgReadsNoReply)
{
    CoprocSim sim;
    SimRun r = probe(sim, {"init", "send", "2", "5", "6", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Success here is the number of bytes sent, 64, whereas the setters return 0.
    EXPECT_EQ(r.out, "init 0\nsend 64\nexit 0\n");
    SimRecord rec = sim.record();
    EXPECT_EQ(rec.mic_gain, std::make_pair(5, 6));
    EXPECT_EQ(rec.in_transfers, 0);
}

TEST(UsbLink, NullBuffersAreRefusedAndTheLinkStaysUsable)
{
    CoprocSim sim;
    SimRun r = probe(sim, {"init", "nulls", "ver", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "init 0\nnulls -1 -1 -1 -1 -1 -1\nver 0 [A1.0] [C2.0]\nexit 0\n");
    // Only the version query reached the device, so the six refused calls sent nothing.
    EXPECT_EQ(sim.record().requests.size(), 1u);
}

// --- Close-down after a failed send ------------------------------------------

TEST(UsbLink, FailedSendClosesTheLinkOnce)
{
    CoprocSim sim(with_fault(SimFault::OutStall));
    SimRun r = probe(sim, {"init", "gain", "1", "2", "mute", "1", "ver", "exit", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "init 0\ngain -1\nmute -1\nver -1 [unset] [unset]\nexit 0\nexit 0\n");
    EXPECT_EQ(r.err, usb_error_line("libusb_bulk_transfer (OUT)", LIBUSB_ERROR_PIPE));
    SimRecord rec = sim.record();
    EXPECT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.in_transfers, 0);
    EXPECT_EQ(rec.releases, 1);
}

TEST(UsbLink, FailedReceiveKeepsTheLinkOpen)
{
    // One stall only: the first ver fails and leaves its buffers alone, the second gets its reply
    // over the same link without another init.
    CoprocSim sim(with_fault(SimFault::InStall, 1));
    SimRun r = probe(sim, {"init", "ver", "ver", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "init 0\nver -1 [unset] [unset]\nver 0 [A1.0] [C2.0]\nexit 0\n");
    EXPECT_EQ(r.err, usb_error_line("libusb_bulk_transfer (IN)", LIBUSB_ERROR_PIPE));
}

// --- Diagnostic listing ------------------------------------------------------

TEST(UsbLink, DumpListsOnlyTheCoprocessor)
{
    SimConfig config;
    config.neighbour = true;  // same vendor, other product; the root hub is there too
    CoprocSim sim(config);
    SimRun r = probe(sim, {"init", "dump", "exit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In an endpoint address the top bit gives the direction, so 0x05 is OUT and 0x85 is IN on
    // endpoint 5.
    EXPECT_EQ(r.out,
              "init 0\n"
              "Device Found: VID=291a, PID=3301\n"
              "Configuration 0:\n"
              "  Interface 0 has 1 alt setting(s)\n"
              "    Alt setting 0: Interface number 0, 0 endpoint(s)\n"
              "  Interface 1 has 1 alt setting(s)\n"
              "    Alt setting 0: Interface number 1, 0 endpoint(s)\n"
              "  Interface 2 has 1 alt setting(s)\n"
              "    Alt setting 0: Interface number 2, 0 endpoint(s)\n"
              "  Interface 3 has 2 alt setting(s)\n"
              "    Alt setting 0: Interface number 3, 2 endpoint(s)\n"
              "      Endpoint address: 0x05\n"
              "      Endpoint address: 0x85\n"
              "    Alt setting 1: Interface number 3, 2 endpoint(s)\n"
              "      Endpoint address: 0x05\n"
              "      Endpoint address: 0x85\n"
              "dump 0\n"
              "exit 0\n");
    EXPECT_EQ(r.err, "");
}

TEST(UsbLink, DumpSaysNothingAboutOtherDevices)
{
    SimConfig config = with_fault(SimFault::Absent);
    config.neighbour = true;
    CoprocSim sim(config);
    // With the co-processor absent, libusb is started by a step of its own instead of init.
    // Finding nothing to list is no error: dump returns 0.
    SimRun r = probe(sim, {"libusb-init", "dump"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "libusb-init 0\ndump 0\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
