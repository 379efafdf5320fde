// Drives the link module step by step from its command line, for tests that
// run it against the simulated co-processor. Each step prints one line
// "<step> <result>" on standard output.
//
//   usb_link_probe init gain 7 -3 mute 1 speaker 1 2 bypass 0 ver exit
//   usb_link_probe init send 2 5 6 rev 1 0 0 nulls dump exit
//   usb_link_probe libusb-init dump
#include "usb_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int arg(char **argv, int argc, int *i)
{
    if (*i + 1 >= argc) {
        fprintf(stderr, "usb_link_probe: %s needs more values\n", argv[*i]);
        exit(2);
    }
    return static_cast<int>(strtol(argv[++*i], nullptr, 0));
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        if (step == "init") {
            printf("init %d\n", usb_init());
        } else if (step == "exit") {
            printf("exit %d\n", usb_exit());
        } else if (step == "libusb-init") {
            printf("libusb-init %d\n", libusb_init(nullptr));
        } else if (step == "gain") {
            int a = arg(argv, argc, &i), b = arg(argv, argc, &i);
            printf("gain %d\n", usb_set_mic_gain(a, b));
        } else if (step == "speaker") {
            int a = arg(argv, argc, &i), b = arg(argv, argc, &i);
            printf("speaker %d\n", usb_set_set_speaker_gain(a, b));
        } else if (step == "mute") {
            printf("mute %d\n", usb_set_mic_mute(arg(argv, argc, &i)));
        } else if (step == "bypass") {
            printf("bypass %d\n", usb_set_bypass_switch_state(arg(argv, argc, &i)));
        } else if (step == "send") {
            int c = arg(argv, argc, &i), a = arg(argv, argc, &i), b = arg(argv, argc, &i);
            printf("send %d\n", usb_send_msg(c, a, b));
        } else if (step == "rev") {
            // The buffer starts as 0xaa so that bytes a reply leaves alone show.
            int c = arg(argv, argc, &i), a = arg(argv, argc, &i), b = arg(argv, argc, &i);
            unsigned char rev[USB_MSG_LEN];
            memset(rev, 0xaa, sizeof rev);
            printf("rev %d ", usb_send_rev_msg(c, a, b, rev));
            for (unsigned char byte : rev)
                printf("%02x", byte);
            printf("\n");
        } else if (step == "ver") {
            char ap[64] = "unset", cp[64] = "unset";
            int rc = usb_get_ver(ap, cp);
            printf("ver %d [%s] [%s]\n", rc, ap, cp);
        } else if (step == "nulls") {
            char text[64];
            printf("nulls %d %d %d %d %d %d\n", usb_send_data(nullptr), usb_recv_data(nullptr), usb_msg_data_init(nullptr),
                   usb_send_rev_msg(1, 0, 0, nullptr), usb_get_ver(nullptr, text), usb_get_ver(text, nullptr));
        } else if (step == "dump") {
            int rc = dump_usb_interface();
            printf("dump %d\n", rc);
        } else {
            fprintf(stderr, "usb_link_probe: unknown step %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
