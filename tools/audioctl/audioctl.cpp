// Probe for the audio co-processor: prints its two firmware versions and
// switches its bypass on.
#include "usb_link.h"

#include <cstdio>
#include <string>

namespace {

// The texts come from the device's firmware: a control byte in one must not reach
// the terminal or split the line, so bytes outside printable ASCII (and the
// backslash that introduces the escape) are written as \xNN.
std::string printable(const char *text)
{
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte > 0x7e || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

int main()
{
    if (usb_init() != 0)
        return -1;

    // Left empty when the query fails, so the line is printed regardless.
    char ap_ver[64] = "";
    char cp_ver[64] = "";
    usb_get_ver(ap_ver, cp_ver);
    printf("ap_ver:%s cp_ver:%s\n", printable(ap_ver).c_str(), printable(cp_ver).c_str());

    unsigned char rev[USB_MSG_LEN];
    usb_send_rev_msg(USB_CMD_BYPASS_SWITCH, 1, 0, rev);

    usb_exit();
    return 0;
}
