// Control link to the audio co-processor: fixed 64-byte request and reply
// messages over a pair of bulk endpoints of interface 3.
//
// One link per process. usb_init opens it, usb_exit closes it; a send that
// fails closes it as well, after which every transfer returns -1 without
// touching the device and usb_exit has nothing left to do.
#pragma once

#include <libusb.h>

#include <cstdint>

constexpr uint16_t USB_VENDOR_ID = 0x291A;
constexpr uint16_t USB_PRODUCT_ID = 0x3301;
constexpr int USB_INTERFACE = 3;
constexpr unsigned char USB_EP_OUT = 0x05;
constexpr unsigned char USB_EP_IN = 0x85;
constexpr int USB_MSG_LEN = 64;
constexpr unsigned USB_TIMEOUT_MS = 1000;

// Command codes of the request's 16-bit command field (5 is not used).
enum UsbCommand : uint16_t {
    USB_CMD_GET_VER = 1,
    USB_CMD_MIC_GAIN = 2,
    USB_CMD_MIC_MUTE = 3,
    USB_CMD_SPEAKER_GAIN = 4,
    USB_CMD_BYPASS_SWITCH = 6,
};

// The two version texts of a command 1 reply, each NUL-terminated within its
// field unless it fills the field.
constexpr int USB_AP_VER_OFFSET = 12;
constexpr int USB_AP_VER_LEN = 16;
constexpr int USB_CP_VER_OFFSET = 28;
constexpr int USB_CP_VER_LEN = 36;

// 0 when the link is open, 1 on any failure (reported on standard error).
int usb_init(void);
// Releases the interface, closes the device and shuts libusb down; 0.
int usb_exit(void);

// One transfer of a 64-byte message: the byte count moved, or -1.
int usb_send_data(unsigned char *data);
int usb_recv_data(unsigned char *data);

// Writes the magic "TZBL" and zeroes bytes 4-63; 0, or -1 for a null buffer.
int usb_msg_data_init(unsigned char *data);
// Sends one request without waiting for a reply; what usb_send_data returns.
int usb_send_msg(int cmd, int param1, int param2);
// Sends one request and reads one reply into rev (64 bytes, zeroed first);
// a failed send is returned as is, otherwise what usb_recv_data returns.
int usb_send_rev_msg(int cmd, int param1, int param2, unsigned char *rev);

// Fills ap_ver (at least 17 bytes) and cp_ver (at least 37 bytes) with the
// co-processor's version texts; 0, or -1 with both buffers left unchanged.
int usb_get_ver(char *ap_ver, char *cp_ver);
// One request/reply each: 0 when a reply of at least one byte came, else -1.
// The values go to the firmware unchanged.
int usb_set_mic_gain(int value1, int value2);
int usb_set_mic_mute(int state);
int usb_set_set_speaker_gain(int value1, int value2);
int usb_set_bypass_switch_state(int state);

// "Error in <operation>: <libusb's text for code>" on standard error; 0.
int handle_error(const char *operation, int code);

// Lists the co-processor's configurations, interfaces and endpoints on
// standard output; libusb must be initialised. 0, or 1 when the device list
// cannot be read.
int dump_usb_interface(void);
// Lists dev if it is the co-processor, says nothing about any other device;
// 0, or -1 when its device descriptor cannot be read.
int print_interface_info(libusb_device *dev);
