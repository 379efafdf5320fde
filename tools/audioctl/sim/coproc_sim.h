// A simulated audio co-processor for running programs without the board.
//
// The simulation lives below libusb: a umockdev testbed holds the device's
// sysfs entry (291a:3301, interface 3 with bulk endpoints 0x05 OUT and 0x85 IN)
// and answers the usbfs ioctls of its device node on a worker thread of this
// process. Programs started with CoprocSim::run see it through umockdev's
// preload library and use the real libusb unchanged.
//
// The device speaks its side of the message protocol: 64-byte requests that
// start with "TZBL", a 16-bit command code at byte 4 and two 32-bit parameters
// at bytes 12 and 16 (little-endian). It answers command 1 with its two
// version texts in bytes 12-27 and 28-63, and commands 2, 3, 4 and 6 with a
// status reply, keeping what they set. Anything else gets no reply.
//
// umockdev points $UMOCKDEV_DIR of the whole process at its testbed, so only
// one CoprocSim may exist in a process at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class SimFault {
    None,
    Absent,            // no co-processor on the bus
    DriverBound,       // a kernel driver holds interface 3 until it is detached
    DetachRefused,     // a kernel driver is bound and cannot be detached
    DriverQueryFails,  // asking which driver is bound fails (EIO)
    ClaimRefused,      // claiming interface 3 fails (EBUSY)
    OutStall,          // the request transfer stalls
    OutTimeout,        // the request transfer never completes
    Gone,              // the device is unplugged when the request is submitted
    InStall,           // the reply transfer stalls
    InTimeout,         // no reply is ever sent
    ShortReply,        // the reply carries only SimConfig::short_len bytes
};

// Fault names as the coproc-sim command takes them ("out-stall", ...);
// false for an unknown name.
bool sim_fault_from_name(const std::string &name, SimFault *fault);
const char *sim_fault_name(SimFault fault);

struct SimConfig {
    // Raw contents of the two version fields; cut to 16 and 36 bytes, and a
    // text that fills its field has no NUL.
    std::string ap_ver = "A1.0";
    std::string cp_ver = "C2.0";
    SimFault fault = SimFault::None;
    // The request (counted from 1) that a transfer fault hits; 0 hits every
    // request. Faults of the device itself (absent, driver, claim) ignore it.
    int fault_request = 0;
    int short_len = 0;  // 0..64
    // A second device of the same vendor with another product id (3300).
    bool neighbour = false;
};

using SimMessage = std::array<uint8_t, 64>;

// A request's fields, as the device reads them.
struct SimRequest {
    int command = 0;
    int32_t param1 = 0, param2 = 0;
};

// False, leaving *request alone, unless msg is len == 64 bytes that start
// with "TZBL".
bool sim_decode_request(const uint8_t *msg, size_t len, SimRequest *request);

// What the device saw and what it was told to set.
struct SimRecord {
    std::vector<SimMessage> requests;  // every request transfer submitted, in order
    int in_transfers = 0;              // reply transfers submitted
    int rejected = 0;                  // requests with a wrong magic or command
    int claims = 0;                    // successful claims of interface 3
    int releases = 0;                  // releases of interface 3 asked for
    int detaches = 0;                  // kernel driver detached from interface 3
    std::optional<std::pair<int32_t, int32_t>> mic_gain;      // command 2
    std::optional<int32_t> mic_mute;                          // command 3
    std::optional<std::pair<int32_t, int32_t>> speaker_gain;  // command 4
    std::optional<int32_t> bypass;                            // command 6
};

struct SimRun {
    int status = 0;  // exit status; -1 killed by a signal, -2 over the time limit
    std::string out, err;
};

class CoprocSim {
public:
    explicit CoprocSim(const SimConfig &config = SimConfig());
    ~CoprocSim();
    CoprocSim(const CoprocSim &) = delete;
    CoprocSim &operator=(const CoprocSim &) = delete;

    // Runs argv against the device, collecting its output; the program is
    // killed past time_limit_ms.
    SimRun run(const std::vector<std::string> &argv, int time_limit_ms) const;
    // Runs argv against the device on this terminal (inherited standard
    // streams, no time limit); the exit status, or 128 + signal number.
    int run_attached(const std::vector<std::string> &argv) const;

    SimRecord record() const;

    struct Device;  // the simulated firmware and its state

private:
    std::shared_ptr<Device> device_;
    struct _UMockdevTestbed *testbed_ = nullptr;
    struct _UMockdevIoctlBase *handler_ = nullptr;
};
