// Probe for the audio co-processor: prints its two firmware versions and
// switches its bypass on.
#include "usb_link.h"

#include <cstdio>

int main()
{
    if (usb_init() != 0)
        return -1;

    // Left empty when the query fails, so the line is printed regardless.
    char ap_ver[64] = "";
    char cp_ver[64] = "";
    usb_get_ver(ap_ver, cp_ver);
    printf("ap_ver:%s cp_ver:%s\n", ap_ver, cp_ver);

    unsigned char rev[USB_MSG_LEN];
    usb_send_rev_msg(USB_CMD_BYPASS_SWITCH, 1, 0, rev);

    usb_exit();
    return 0;
}
