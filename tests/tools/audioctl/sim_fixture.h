// Shared by the suites that run programs against the simulated co-processor.
#pragma once

#include "coproc_sim.h"

#include <libusb.h>

#include <algorithm>
#include <initializer_list>
#include <string>

// Generous: the time-out cases wait 1 s in libusb, longer under a sanitizer.
constexpr int kTimeLimitMs = 30000;

// The line the link writes for a failed libusb call.
inline std::string usb_error_line(const char *operation, int code)
{
    return std::string("Error in ") + operation + ": " + libusb_strerror(code) + "\n";
}

inline SimConfig with_fault(SimFault fault, int fault_request = 0, int short_len = 0)
{
    SimConfig config;
    config.fault = fault;
    config.fault_request = fault_request;
    config.short_len = short_len;
    return config;
}

// A 64-byte message whose first bytes are head and whose rest is zero.
inline SimMessage message(std::initializer_list<uint8_t> head)
{
    SimMessage m{};
    std::copy(head.begin(), head.end(), m.begin());
    return m;
}
