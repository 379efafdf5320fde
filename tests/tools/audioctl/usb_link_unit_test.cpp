// The link module with no device: nothing here may reach libusb.
#include "usb_link.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// No init comes first, so every transfer function must return -1 by itself, while exit returns 0
// even when repeated.
TEST(UsbLinkClosed, TransfersFailAtOnceAndExitIsHarmless)
{
    unsigned char msg[USB_MSG_LEN] = {};
    char ap[64] = "unset", cp[64] = "unset";
    EXPECT_EQ(usb_send_data(msg), -1);
    EXPECT_EQ(usb_recv_data(msg), -1);
    EXPECT_EQ(usb_send_msg(USB_CMD_MIC_GAIN, 1, 2), -1);
    EXPECT_EQ(usb_send_rev_msg(USB_CMD_GET_VER, 0, 0, msg), -1);
    EXPECT_EQ(usb_get_ver(ap, cp), -1);
    // A failed query must leave the caller's version texts as they were.
    EXPECT_STREQ(ap, "unset");
    EXPECT_STREQ(cp, "unset");
    EXPECT_EQ(usb_set_mic_gain(1, 2), -1);
    EXPECT_EQ(usb_set_mic_mute(1), -1);
    EXPECT_EQ(usb_set_set_speaker_gain(1, 2), -1);
    EXPECT_EQ(usb_set_bypass_switch_state(1), -1);
    EXPECT_EQ(usb_exit(), 0);
    EXPECT_EQ(usb_exit(), 0);
}

TEST(UsbLinkMessage, InitWritesTheMagicAndZeroesTheRest)
{
    unsigned char msg[USB_MSG_LEN];
    // Filling with a non-zero byte first makes any byte the function fails to clear show up in the
    // comparison.
    memset(msg, 0xaa, sizeof msg);
    ASSERT_EQ(usb_msg_data_init(msg), 0);
    // The elements after the four letters are zero-initialised, so the comparison covers the whole
    // message.
    unsigned char want[USB_MSG_LEN] = {'T', 'Z', 'B', 'L'};
    EXPECT_EQ(memcmp(msg, want, sizeof want), 0);
    EXPECT_EQ(usb_msg_data_init(nullptr), -1);
}

}  // namespace
