#include "coproc_sim.h"

#include <umockdev.h>

#include <linux/magic.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace {

const char kDevNode[] = "/dev/bus/usb/001/002";
const int kInterface = 3;
const unsigned char kEpOut = 0x05;
const unsigned char kEpIn = 0x85;
const int kMsgLen = 64;

// Bus 1 with its root hub: libusb refuses to start on a machine without one.
const char kRootHub[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1\n"
    "N: bus/usb/001/001\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/001\nE: DRIVER=usb\n"
    "E: BUSNUM=001\nE: DEVNUM=001\nE: MAJOR=189\nE: MINOR=0\n"
    "A: busnum=1\\n\nA: devnum=1\\n\nA: idVendor=1d6b\\n\nA: idProduct=0002\\n\nA: speed=480\\n\n"
    "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n"
    "H: descriptors=12010002090001406b1d020006060302010109021900010100e0000904000001090000000705810304000c\n\n";

// The co-processor: one configuration, interfaces 0-2 without endpoints and
// interface 3 (vendor class) with bulk 0x05 OUT and 0x85 IN in both of its
// alternate settings (512-byte packets in setting 0, 64-byte in setting 1).
const char kCoproc[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/002\n"
    "E: DRIVER=usb\nE: PRODUCT=291a/3301/100\nE: TYPE=0/0/0\n"
    "E: BUSNUM=001\nE: DEVNUM=002\nE: MAJOR=189\nE: MINOR=1\n"
    "A: busnum=1\\n\nA: devnum=2\\n\nA: idVendor=291a\\n\nA: idProduct=3301\\n\nA: bcdDevice=0100\\n\n"
    "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 4\\n\n"
    "H: descriptors="
    "12010002000000401a290133000101020301"
    "0902520004010080fa"
    "0904000000ff000000" "0904010000ff000000" "0904020000ff000000"
    "0904030002ff000000" "0705050200020007058502000200"
    "0904030102ff000000" "0705050240000007058502400000"
    "\n\n";

// Same vendor, another product: must not be taken for the co-processor.
const char kNeighbour[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
    "N: bus/usb/001/003\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/003\n"
    "E: DRIVER=usb\nE: PRODUCT=291a/3300/100\nE: TYPE=0/0/0\n"
    "E: BUSNUM=001\nE: DEVNUM=003\nE: MAJOR=189\nE: MINOR=2\n"
    "A: busnum=1\\n\nA: devnum=3\\n\nA: idVendor=291a\\n\nA: idProduct=3300\\n\nA: bcdDevice=0100\\n\n"
    "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 1\\n\n"
    "H: descriptors=12010002000000401a290033000101020301"
    "0902120001010080fa0904000000ff000000\n\n";

const struct {
    SimFault fault;
    const char *name;
} kFaultNames[] = {
    {SimFault::None, "none"},
    {SimFault::Absent, "absent"},
    {SimFault::DriverBound, "driver-bound"},
    {SimFault::DetachRefused, "detach-refused"},
    {SimFault::DriverQueryFails, "driver-query-fails"},
    {SimFault::ClaimRefused, "claim-refused"},
    {SimFault::OutStall, "out-stall"},
    {SimFault::OutTimeout, "out-timeout"},
    {SimFault::Gone, "gone"},
    {SimFault::InStall, "in-stall"},
    {SimFault::InTimeout, "in-timeout"},
    {SimFault::ShortReply, "short-reply"},
};

int32_t le32(const uint8_t *p)
{
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// An URB the host submitted, held until the host reaps it.
struct Urb {
    UMockdevIoctlData *urb;
    UMockdevIoctlData *buf;  // may be null when the buffer could not be read
    struct usbdevfs_urb *k() const { return reinterpret_cast<struct usbdevfs_urb *>(urb->data); }
};

// Takes over the reference to urb.
Urb *make_urb(UMockdevIoctlData *urb)
{
    GError *err = nullptr;
    const int len = reinterpret_cast<struct usbdevfs_urb *>(urb->data)->buffer_length;
    Urb *u = new Urb{urb, umockdev_ioctl_data_resolve(urb, offsetof(struct usbdevfs_urb, buffer), len, &err)};
    g_clear_error(&err);
    return u;
}

}  // namespace

bool sim_fault_from_name(const std::string &name, SimFault *fault)
{
    for (const auto &f : kFaultNames)
        if (name == f.name) {
            *fault = f.fault;
            return true;
        }
    return false;
}

const char *sim_fault_name(SimFault fault)
{
    for (const auto &f : kFaultNames)
        if (f.fault == fault)
            return f.name;
    return "?";
}

bool sim_decode_request(const uint8_t *msg, size_t len, SimRequest *request)
{
    if (len != static_cast<size_t>(kMsgLen) || memcmp(msg, "TZBL", 4) != 0)
        return false;
    request->command = msg[4] | msg[5] << 8;
    request->param1 = le32(msg + 12);
    request->param2 = le32(msg + 16);
    return true;
}

namespace {

// Guards every device and what the worker thread's callbacks reach: the
// holders below are freed by whichever thread lets go of the handler last,
// and only this lock orders that after the callbacks' last look at them.
std::mutex &sim_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

struct CoprocSim::Device {
    SimConfig config;

    // Everything below is shared with umockdev's worker thread, under sim_lock().
    SimRecord rec;
    std::deque<Urb *> inflight, done;  // done: completed, waiting to be reaped
    bool driver_bound = false;
    bool gone = false;
    unsigned claimed = 0;  // bit per interface
    // The one reply the device has ready for the next IN transfer.
    bool reply_ready = false;
    int reply_status = 0;
    int reply_len = 0;
    uint8_t reply[kMsgLen] = {};

    ~Device()
    {
        for (auto *q : {&inflight, &done})
            for (Urb *u : *q)
                release(u);
    }

    // The transfer fault that hits request (counted from 1), or None.
    SimFault fault_for(int request) const
    {
        return config.fault_request == 0 || config.fault_request == request ? config.fault : SimFault::None;
    }

    void finish(Urb *u, int status, int len)
    {
        u->k()->status = status;
        u->k()->actual_length = len;
        inflight.erase(std::remove(inflight.begin(), inflight.end(), u), inflight.end());
        done.push_back(u);
    }

    void release(Urb *u)
    {
        g_object_unref(u->urb);
        if (u->buf)
            g_object_unref(u->buf);
        delete u;
    }

    // The firmware's side: take a request, keep what it sets, prepare the reply.
    void take_request(const uint8_t *req, int len, int number)
    {
        SimRequest r;
        if (!sim_decode_request(req, static_cast<size_t>(len), &r)) {
            ++rec.rejected;
            return;
        }
        memset(reply, 0, sizeof reply);
        memcpy(reply, req, 6);  // magic and command code echoed
        switch (r.command) {
        case 1:
            memcpy(reply + 12, config.ap_ver.data(), std::min<size_t>(config.ap_ver.size(), 16));
            memcpy(reply + 28, config.cp_ver.data(), std::min<size_t>(config.cp_ver.size(), 36));
            break;
        case 2: rec.mic_gain = std::make_pair(r.param1, r.param2); break;
        case 3: rec.mic_mute = r.param1; break;
        case 4: rec.speaker_gain = std::make_pair(r.param1, r.param2); break;
        case 6: rec.bypass = r.param1; break;
        default: ++rec.rejected; return;
        }
        SimFault f = fault_for(number);
        reply_ready = f != SimFault::InTimeout;
        reply_status = f == SimFault::InStall ? -EPIPE : 0;
        reply_len = f == SimFault::InStall ? 0 : f == SimFault::ShortReply ? std::clamp(config.short_len, 0, kMsgLen) : kMsgLen;
    }

    // Hands the prepared reply to the oldest pending IN transfer.
    void pump()
    {
        if (!reply_ready)
            return;
        for (Urb *u : inflight) {
            if (u->k()->endpoint != kEpIn)
                continue;
            int n = std::min(reply_len, u->k()->buffer_length);
            if (n > 0 && u->buf)
                memcpy(u->buf->data, reply, n);
            reply_ready = false;
            finish(u, reply_status, n);
            return;
        }
    }

    // GET_DESCRIPTOR(STRING) answered so that tools like lsusb can name the
    // device; every other control request stalls.
    void control(UMockdevIoctlData *d, struct usbdevfs_urb *k)
    {
        Urb *u = make_urb(d);
        inflight.push_back(u);
        finish(u, -EPIPE, 0);
        if (!u->buf || k->buffer_length < 8)
            return;
        uint8_t *p = u->buf->data;
        int value = p[2] | p[3] << 8, length = p[6] | p[7] << 8;
        if (p[0] != 0x80 || p[1] != 6 || (value >> 8) != 3)
            return;
        static const char *const strings[] = {nullptr, "Simulated", "Audio co-processor", "0001"};
        uint8_t sd[2 + 2 * 32];
        int idx = value & 0xff, n = 0;
        if (idx == 0) {
            sd[2] = 0x09, sd[3] = 0x04, n = 4;  // English (US)
        } else if (idx < 4) {
            for (n = 2; strings[idx][n / 2 - 1]; n += 2)
                sd[n] = strings[idx][n / 2 - 1], sd[n + 1] = 0;
        } else {
            return;
        }
        sd[0] = static_cast<uint8_t>(n), sd[1] = 3;
        n = std::min({n, length, k->buffer_length - 8});
        memcpy(p + 8, sd, n);
        k->status = 0;
        k->actual_length = n;
    }

    // Returns the errno of the ioctl, 0 on success.
    int submit(UMockdevIoctlData *d)
    {
        struct usbdevfs_urb *k = reinterpret_cast<struct usbdevfs_urb *>(d->data);
        if (k->type == USBDEVFS_URB_TYPE_CONTROL && (k->endpoint & 0x7f) == 0) {
            control(d, k);
            return 0;
        }
        bool out = k->endpoint == kEpOut;
        if (k->type != USBDEVFS_URB_TYPE_BULK || (!out && k->endpoint != kEpIn)) {
            g_object_unref(d);
            return ENOENT;  // what usbfs says for an endpoint the device lacks
        }
        Urb *u = make_urb(d);
        int number = 0;
        if (out) {
            SimMessage m{};
            if (u->buf)
                memcpy(m.data(), u->buf->data, std::min<size_t>(m.size(), std::max(k->buffer_length, 0)));
            rec.requests.push_back(m);
            number = static_cast<int>(rec.requests.size());
            if (fault_for(number) == SimFault::Gone)
                gone = true;
        } else {
            ++rec.in_transfers;
        }
        int e = gone ? ENODEV : 0;
        // usbfs claims the interface on first use, which a bound driver prevents.
        if (!e && !(claimed & 1u << kInterface)) {
            if (driver_bound)
                e = EBUSY;
            else
                claimed |= 1u << kInterface;
        }
        if (e) {
            release(u);
            return e;
        }
        inflight.push_back(u);
        if (out) {
            SimFault f = fault_for(number);
            if (f == SimFault::OutStall) {
                finish(u, -EPIPE, 0);
            } else if (f != SimFault::OutTimeout) {
                finish(u, 0, k->buffer_length);
                if (u->buf)
                    take_request(u->buf->data, k->buffer_length, number);
            }
        }
        pump();
        return 0;
    }

    // Returns the errno of the ioctl, 0 on success, -1 when the answer is
    // deferred. The caller holds sim_lock().
    int on_ioctl(UMockdevIoctlClient *client)
    {
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        gulong request = umockdev_ioctl_client_get_request(client);
        GError *err = nullptr;
        int e = 0;
        auto resolve = [&](size_t len) {
            UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, len, &err);
            g_clear_error(&err);
            return d;
        };
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *d = resolve(4);
            if (!d)
                return EFAULT;
            uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                            USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            memcpy(d->data, &caps, sizeof caps);
            g_object_unref(d);
            return 0;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData *d = resolve(sizeof(struct usbdevfs_getdriver));
            if (!d)
                return EFAULT;
            auto *g = reinterpret_cast<struct usbdevfs_getdriver *>(d->data);
            if (g->interface == kInterface && config.fault == SimFault::DriverQueryFails)
                e = EIO;
            else if (g->interface == kInterface && driver_bound)
                snprintf(g->driver, sizeof g->driver, "cdc_acm");
            else
                e = ENODATA;
            g_object_unref(d);
            return e;
        }
        case USBDEVFS_IOCTL: {  // libusb_detach_kernel_driver: USBDEVFS_DISCONNECT
            UMockdevIoctlData *d = resolve(sizeof(struct usbdevfs_ioctl));
            if (!d)
                return EFAULT;
            auto *io = reinterpret_cast<struct usbdevfs_ioctl *>(d->data);
            if (io->ioctl_code != static_cast<int>(USBDEVFS_DISCONNECT) || io->ifno != kInterface || !driver_bound)
                e = ENODATA;
            else if (config.fault == SimFault::DetachRefused)
                e = EPERM;
            else
                driver_bound = false, ++rec.detaches;
            g_object_unref(d);
            return e;
        }
        case USBDEVFS_DISCONNECT_CLAIM:  // libusb's automatic detach, then claim
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData *d = resolve(request == USBDEVFS_DISCONNECT_CLAIM ? sizeof(struct usbdevfs_disconnect_claim)
                                                                               : sizeof(unsigned));
            if (!d)
                return EFAULT;
            unsigned ifno = *reinterpret_cast<unsigned *>(d->data);  // first member of both records
            g_object_unref(d);
            if (ifno > kInterface)
                return ENOENT;  // not in the active configuration
            if (request == USBDEVFS_RELEASEINTERFACE) {
                rec.releases += ifno == kInterface;
                claimed &= ~(1u << ifno);
                return gone ? ENODEV : 0;
            }
            if (gone)
                return ENODEV;
            if (request == USBDEVFS_DISCONNECT_CLAIM && ifno == kInterface && driver_bound) {
                if (config.fault == SimFault::DetachRefused)
                    return EPERM;
                driver_bound = false, ++rec.detaches;
            }
            if (ifno == kInterface && (config.fault == SimFault::ClaimRefused || driver_bound))
                return EBUSY;
            claimed |= 1u << ifno;
            rec.claims += ifno == kInterface;
            return 0;
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData *d = resolve(sizeof(struct usbdevfs_urb));
            return d ? submit(d) : EFAULT;  // submit keeps or drops the reference
        }
        case USBDEVFS_DISCARDURB: {  // the argument is the URB's address itself
            gulong addr = 0;
            memcpy(&addr, arg->data, std::min<size_t>(sizeof addr, arg->data_len));
            for (Urb *u : inflight)
                if (u->urb->client_addr == addr) {
                    finish(u, -ENOENT, 0);
                    return 0;
                }
            return EINVAL;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            if (done.empty()) {
                // The node is a plain file, so poll() always calls it ready and
                // libusb asks again at once while a transfer is pending; a short
                // delay before "nothing yet" keeps that loop from spinning.
                GSource *s = g_timeout_source_new(2);
                g_source_set_callback(
                    s,
                    [](gpointer c) -> gboolean {
                        umockdev_ioctl_client_complete(static_cast<UMockdevIoctlClient *>(c), -1, EAGAIN);
                        return G_SOURCE_REMOVE;
                    },
                    g_object_ref(client), g_object_unref);
                g_source_attach(s, g_main_context_get_thread_default());
                g_source_unref(s);
                return -1;
            }
            UMockdevIoctlData *slot = resolve(sizeof(void *));
            if (!slot)
                return EFAULT;
            Urb *u = done.front();
            done.pop_front();
            umockdev_ioctl_data_set_ptr(slot, 0, u->urb);  // the URB and its buffer go back to the host
            g_object_unref(slot);
            release(u);
            return 0;
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_SETINTERFACE:
            return gone ? ENODEV : 0;
        default:
            fprintf(stderr, "coproc-sim: unhandled ioctl 0x%lx\n", request);
            return ENOTTY;
        }
    }
};

namespace {

// Testbed set-up and teardown are mostly file creation and removal, which on
// a tmpfs cost a fraction of what they cost on disk. GLib reads TMPDIR once
// and keeps it, so pointing it at /dev/shm for that one read is enough; the
// programs started later still get the caller's environment. A TMPDIR the
// caller chose is left alone.
void prefer_tmpfs_for_testbeds()
{
    static const bool done = [] {
        struct statfs fs;
        if (getenv("TMPDIR") != nullptr || statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC ||
            access("/dev/shm", W_OK | X_OK) != 0)
            return false;
        setenv("TMPDIR", "/dev/shm", 0);
        g_get_tmp_dir();
        unsetenv("TMPDIR");
        return true;
    }();
    (void)done;
}

// The handler's signals hold the device: the testbed's worker thread outlives
// the testbed, and a callback it runs late must not find the device gone.
gpointer hold(const std::shared_ptr<CoprocSim::Device> &device)
{
    return new std::shared_ptr<CoprocSim::Device>(device);
}

void drop(gpointer held, GClosure *)
{
    std::lock_guard<std::mutex> guard(sim_lock());
    delete static_cast<std::shared_ptr<CoprocSim::Device> *>(held);
}

CoprocSim::Device &held(gpointer data)
{
    return **static_cast<std::shared_ptr<CoprocSim::Device> *>(data);
}

}  // namespace

CoprocSim::CoprocSim(const SimConfig &config) : device_(std::make_shared<Device>())
{
    Device &d = *device_;
    d.config = config;
    d.driver_bound = config.fault == SimFault::DriverBound || config.fault == SimFault::DetachRefused;
    bool present = config.fault != SimFault::Absent;
    // Made before the testbed starts its worker thread, which reads them.
    gpointer for_ioctl = present ? hold(device_) : nullptr;
    gpointer for_vanished = present ? hold(device_) : nullptr;
    prefer_tmpfs_for_testbeds();
    testbed_ = umockdev_testbed_new();
    std::string sysfs = kRootHub;
    if (present)
        sysfs += kCoproc;
    if (config.neighbour)
        sysfs += kNeighbour;
    GError *err = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, sysfs.c_str(), &err)) {
        std::string msg = std::string("coproc-sim: cannot describe the devices: ") + err->message;
        g_error_free(err);
        g_object_unref(testbed_);
        drop(for_ioctl, nullptr);
        drop(for_vanished, nullptr);
        throw std::runtime_error(msg);
    }
    if (!present)
        return;
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_data(handler_, "handle-ioctl",
                          G_CALLBACK(+[](UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer data) -> gboolean {
                              int e;
                              {
                                  std::lock_guard<std::mutex> guard(sim_lock());
                                  e = held(data).on_ioctl(c);
                              }
                              if (e >= 0)
                                  umockdev_ioctl_client_complete(c, e ? -1 : 0, e);
                              return TRUE;
                          }),
                          for_ioctl, drop, GConnectFlags(0));
    // Closing the node releases every interface, as usbfs does.
    g_signal_connect_data(handler_, "client-vanished",
                          G_CALLBACK(+[](UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer data) {
                              std::lock_guard<std::mutex> guard(sim_lock());
                              held(data).claimed = 0;
                          }),
                          for_vanished, drop, GConnectFlags(0));
    if (!umockdev_testbed_attach_ioctl(testbed_, kDevNode, handler_, &err)) {
        std::string msg = std::string("coproc-sim: cannot attach the device node: ") + err->message;
        g_error_free(err);
        g_object_unref(handler_);
        g_object_unref(testbed_);
        throw std::runtime_error(msg);
    }
}

CoprocSim::~CoprocSim()
{
    g_object_unref(testbed_);  // removes the testbed directory
    if (handler_)
        g_object_unref(handler_);
}

SimRecord CoprocSim::record() const
{
    std::lock_guard<std::mutex> guard(sim_lock());
    return device_->rec;
}

namespace {

// The program under test gets the preload library that shows it the testbed;
// this process needs none.
GSubprocessLauncher *launcher(GSubprocessFlags flags)
{
    GSubprocessLauncher *l = g_subprocess_launcher_new(flags);
    const char *old = g_getenv("LD_PRELOAD");
    if (!old || !strstr(old, "libumockdev-preload")) {
        std::string pre = "libumockdev-preload.so.0";
        if (old && *old)
            pre += std::string(":") + old;
        g_subprocess_launcher_setenv(l, "LD_PRELOAD", pre.c_str(), TRUE);
    }
    // An ASan-built program would refuse to start with the preload library
    // ahead of its runtime.
    const char *asan = g_getenv("ASAN_OPTIONS");
    std::string opts = asan && *asan ? std::string(asan) + ":" : std::string();
    g_subprocess_launcher_setenv(l, "ASAN_OPTIONS", (opts + "verify_asan_link_order=0").c_str(), TRUE);
    // libusb's own debug log would mix into the program's standard error.
    g_subprocess_launcher_unsetenv(l, "LIBUSB_DEBUG");
    return l;
}

GSubprocess *spawn(GSubprocessLauncher *l, const std::vector<std::string> &argv)
{
    std::vector<const char *> args;
    for (const auto &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    GError *err = nullptr;
    GSubprocess *p = g_subprocess_launcher_spawnv(l, args.data(), &err);
    g_object_unref(l);
    if (!p) {
        std::string msg = std::string("coproc-sim: cannot start ") + (argv.empty() ? "" : argv[0]) + ": " +
                          (err ? err->message : "no program given");
        g_clear_error(&err);
        throw std::runtime_error(msg);
    }
    return p;
}

struct Pending {
    GAsyncResult *result = nullptr;
    GSubprocess *process = nullptr;
    bool killed = false;
};

volatile sig_atomic_t attached_pid = 0;

void forward_signal(int sig)
{
    if (sig == SIGTERM || sig == SIGHUP) {
        if (attached_pid > 0)
            kill(attached_pid, sig);
    }
    // SIGINT and SIGQUIT come from the terminal, which sends them to the
    // program as well; this process waits for it to finish and clean up.
}

}  // namespace

SimRun CoprocSim::run(const std::vector<std::string> &argv, int time_limit_ms) const
{
    GSubprocess *p = spawn(launcher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)), argv);
    Pending st;
    st.process = p;
    GMainContext *ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    g_subprocess_communicate_utf8_async(
        p, nullptr, nullptr,
        [](GObject *, GAsyncResult *res, gpointer data) { static_cast<Pending *>(data)->result = G_ASYNC_RESULT(g_object_ref(res)); },
        &st);
    GSource *timer = g_timeout_source_new(static_cast<guint>(std::max(time_limit_ms, 0)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto *s = static_cast<Pending *>(data);
            s->killed = true;
            g_subprocess_force_exit(s->process);
            return G_SOURCE_REMOVE;
        },
        &st, nullptr);
    g_source_attach(timer, ctx);
    while (!st.result)
        g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    char *out = nullptr, *err = nullptr;
    g_subprocess_communicate_utf8_finish(p, st.result, &out, &err, nullptr);
    g_object_unref(st.result);
    g_subprocess_wait(p, nullptr, nullptr);
    SimRun r;
    r.status = st.killed ? -2 : g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1;
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    g_object_unref(p);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return r;
}

int CoprocSim::run_attached(const std::vector<std::string> &argv) const
{
    GSubprocess *p = spawn(launcher(G_SUBPROCESS_FLAGS_NONE), argv);
    attached_pid = static_cast<sig_atomic_t>(atoi(g_subprocess_get_identifier(p)));
    struct sigaction sa = {}, old[4];
    sa.sa_handler = forward_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int sigs[4] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    for (int i = 0; i < 4; ++i)
        sigaction(sigs[i], &sa, &old[i]);
    g_subprocess_wait(p, nullptr, nullptr);
    for (int i = 0; i < 4; ++i)
        sigaction(sigs[i], &old[i], nullptr);
    attached_pid = 0;
    int status = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : 128 + g_subprocess_get_term_sig(p);
    g_object_unref(p);
    return status;
}

// ThreadSanitizer sees neither GLib's futex-based locks nor umockdev's
// hand-overs between its worker thread and the caller, so every block those
// libraries pass between threads looks like a race. Their calls into the
// sanitizer's interceptors are left alone; the simulation's own state is
// still checked (sim_lock() is a std::mutex TSan understands).
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libumockdev.so.0\n"
           "called_from_lib:libffi.so.8\n";
}
