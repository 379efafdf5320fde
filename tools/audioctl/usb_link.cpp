#include "usb_link.h"

#include <cstdio>
#include <cstring>

namespace {

// The open device between a successful usb_init and the close-down; null
// whenever the link is closed, so that nothing can reach a closed handle.
libusb_device_handle *handle = nullptr;

const unsigned char kMagic[4] = {'T', 'Z', 'B', 'L'};

void put_le16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_le32(unsigned char *p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void build_request(unsigned char *msg, int cmd, int param1, int param2)
{
    usb_msg_data_init(msg);
    put_le16(msg + 4, static_cast<uint16_t>(cmd));
    put_le32(msg + 12, param1);
    put_le32(msg + 16, param2);
}

// The firmware NUL-terminates a text only when it is shorter than its field,
// so the copy stops at the field's end and never runs into the next field.
void copy_text(char *dst, const unsigned char *field, size_t field_len)
{
    size_t n = strnlen(reinterpret_cast<const char *>(field), field_len);
    memcpy(dst, field, n);
    dst[n] = '\0';
}

enum class Claim { Held, NotHeld };

// Also undoes a half-done usb_init, which has not claimed the interface yet.
void close_link(Claim claim = Claim::Held)
{
    if (claim == Claim::Held)
        libusb_release_interface(handle, USB_INTERFACE);
    libusb_close(handle);
    handle = nullptr;
    libusb_exit(nullptr);
}

int abandon_open(const char *operation, int rc)
{
    handle_error(operation, rc);
    close_link(Claim::NotHeld);
    return 1;
}

int transfer(unsigned char endpoint, unsigned char *data, const char *operation)
{
    int transferred = 0;
    int rc = libusb_bulk_transfer(handle, endpoint, data, USB_MSG_LEN, &transferred, USB_TIMEOUT_MS);
    if (rc != 0) {
        handle_error(operation, rc);
        return -1;
    }
    return transferred;
}

// Commands other than the version query only care whether a reply came.
int command(int cmd, int param1, int param2)
{
    unsigned char rev[USB_MSG_LEN];
    return usb_send_rev_msg(cmd, param1, param2, rev) > 0 ? 0 : -1;
}

}  // namespace

int handle_error(const char *operation, int code)
{
    fprintf(stderr, "Error in %s: %s\n", operation, libusb_strerror(code));
    return 0;
}

int usb_init(void)
{
    // A second open would leave the first handle dangling.
    if (handle != nullptr)
        return 0;
    int rc = libusb_init(nullptr);
    if (rc != 0) {
        handle_error("libusb_init", rc);
        return 1;
    }
    handle = libusb_open_device_with_vid_pid(nullptr, USB_VENDOR_ID, USB_PRODUCT_ID);
    if (handle == nullptr) {
        fprintf(stderr, "Could not open USB device\n");
        libusb_exit(nullptr);
        return 1;
    }
    // Only a driver known to be bound is detached; when the query itself
    // fails the claim below tells whether the interface is usable.
    if (libusb_kernel_driver_active(handle, USB_INTERFACE) == 1) {
        rc = libusb_detach_kernel_driver(handle, USB_INTERFACE);
        if (rc != 0)
            return abandon_open("libusb_detach_kernel_driver", rc);
    }
    rc = libusb_claim_interface(handle, USB_INTERFACE);
    if (rc != 0)
        return abandon_open("libusb_claim_interface", rc);
    return 0;
}

int usb_exit(void)
{
    if (handle != nullptr)
        close_link();
    return 0;
}

int usb_send_data(unsigned char *data)
{
    if (handle == nullptr || data == nullptr)
        return -1;
    int n = transfer(USB_EP_OUT, data, "libusb_bulk_transfer (OUT)");
    // After a failed send the device's state is unknown; later commands must
    // not go on as if the request had been taken.
    if (n < 0)
        close_link();
    return n;
}

int usb_recv_data(unsigned char *data)
{
    if (handle == nullptr || data == nullptr)
        return -1;
    return transfer(USB_EP_IN, data, "libusb_bulk_transfer (IN)");
}

int usb_msg_data_init(unsigned char *data)
{
    if (data == nullptr)
        return -1;
    memcpy(data, kMagic, sizeof kMagic);
    memset(data + sizeof kMagic, 0, USB_MSG_LEN - sizeof kMagic);
    return 0;
}

int usb_send_msg(int cmd, int param1, int param2)
{
    unsigned char msg[USB_MSG_LEN];
    build_request(msg, cmd, param1, param2);
    return usb_send_data(msg);
}

int usb_send_rev_msg(int cmd, int param1, int param2, unsigned char *rev)
{
    if (rev == nullptr)
        return -1;
    int n = usb_send_msg(cmd, param1, param2);
    if (n < 0)
        return n;
    // A short reply leaves the rest of the buffer as zeros, never as stale bytes.
    memset(rev, 0, USB_MSG_LEN);
    return usb_recv_data(rev);
}

int usb_get_ver(char *ap_ver, char *cp_ver)
{
    if (ap_ver == nullptr || cp_ver == nullptr)
        return -1;
    unsigned char rev[USB_MSG_LEN];
    if (usb_send_rev_msg(USB_CMD_GET_VER, 0, 0, rev) <= 0)
        return -1;
    copy_text(ap_ver, rev + USB_AP_VER_OFFSET, USB_AP_VER_LEN);
    copy_text(cp_ver, rev + USB_CP_VER_OFFSET, USB_CP_VER_LEN);
    return 0;
}

int usb_set_mic_gain(int value1, int value2)
{
    return command(USB_CMD_MIC_GAIN, value1, value2);
}

int usb_set_mic_mute(int state)
{
    return command(USB_CMD_MIC_MUTE, state, 0);
}

int usb_set_set_speaker_gain(int value1, int value2)
{
    return command(USB_CMD_SPEAKER_GAIN, value1, value2);
}

int usb_set_bypass_switch_state(int state)
{
    return command(USB_CMD_BYPASS_SWITCH, state, 0);
}

int print_interface_info(libusb_device *dev)
{
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(dev, &desc) != 0) {
        fprintf(stderr, "Failed to get device descriptor\n");
        return -1;
    }
    if (desc.idVendor != USB_VENDOR_ID || desc.idProduct != USB_PRODUCT_ID)
        return 0;
    printf("Device Found: VID=%04x, PID=%04x\n", desc.idVendor, desc.idProduct);
    for (int c = 0; c < desc.bNumConfigurations; ++c) {
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(dev, static_cast<uint8_t>(c), &config) != 0) {
            fprintf(stderr, "Failed to get config descriptor\n");
            continue;
        }
        printf("Configuration %d:\n", c);
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &itf = config->interface[i];
            printf("  Interface %d has %d alt setting(s)\n", i, itf.num_altsetting);
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = itf.altsetting[a];
                printf("    Alt setting %d: Interface number %d, %d endpoint(s)\n", a,
                       alt.bInterfaceNumber, alt.bNumEndpoints);
                for (int e = 0; e < alt.bNumEndpoints; ++e)
                    printf("      Endpoint address: 0x%02x\n", alt.endpoint[e].bEndpointAddress);
            }
        }
        libusb_free_config_descriptor(config);
    }
    return 0;
}

int dump_usb_interface(void)
{
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        fprintf(stderr, "Failed to get device list\n");
        libusb_exit(nullptr);
        return 1;
    }
    for (ssize_t i = 0; i < count; ++i)
        print_interface_info(list[i]);
    libusb_free_device_list(list, 1);
    return 0;
}
