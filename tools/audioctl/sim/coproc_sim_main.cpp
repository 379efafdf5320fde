// coproc-sim: runs a program against a simulated audio co-processor, for
// trying the co-processor tools on a machine without the board.
//
//   coproc-sim --ap A1.0 --cp C2.0 -- ./audioctl
#include "coproc_sim.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Own failures, as env(1) and timeout(1) report theirs.
const int kSimFailed = 125;

// The caller picks the stream: standard output with status 0 when help was asked for, standard
// error with kSimFailed when the command line is unusable.
void usage(FILE *to)
{
    fprintf(to,
            "Usage: coproc-sim [OPTION]... -- PROGRAM [ARG]...\n"
            "Runs PROGRAM against a simulated audio co-processor (USB 291a:3301) and\n"
            "exits with its exit status.\n"
            "\n"
            "  --ap TEXT         first version text, bytes 12-27 of the reply (default A1.0)\n"
            "  --cp TEXT         second version text, bytes 28-63 of the reply (default C2.0)\n"
            "  --fault NAME      absent, driver-bound, detach-refused, driver-query-fails,\n"
            "                    claim-refused, out-stall, out-timeout, gone, in-stall,\n"
            "                    in-timeout, short-reply\n"
            "  --at N            the request (from 1) a transfer fault hits (default: all)\n"
            "  --short-len N     bytes of a short reply, 0-64 (default 0)\n"
            "  --neighbour       another device of the same vendor (291a:3300) on the bus\n"
            "  -q, --quiet       no summary of what the device received\n"
            "  -h, --help        this text\n");
}

// Accepts a decimal number that fills the whole string and lies in lo..hi, both ends included. On
// failure *out is untouched, so the caller's earlier value survives.
bool parse_int(const char *s, int lo, int hi, int *out)
{
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    // An empty string needs its own test: strtol gives 0 and leaves end at the terminator, so ""
    // would otherwise pass as 0 for --short-len. "12x" stops at the x and fails. Overflow
    // saturates at the limits of long, which lie outside the ranges passed below, so errno need
    // not be read.
    if (*s == '\0' || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// A dash marks a pair that was never set, keeping it distinct from "0,0".
std::string pair_text(const std::optional<std::pair<int32_t, int32_t>> &v)
{
    return v ? std::to_string(v->first) + "," + std::to_string(v->second) : "-";
}

std::string value_text(const std::optional<int32_t> &v)
{
    return v ? std::to_string(*v) : "-";
}

void summary(const SimRecord &rec)
{
    // Requests are numbered from 1 in the output, the way --at counts them.
    for (size_t i = 0; i < rec.requests.size(); ++i) {
        const SimMessage &m = rec.requests[i];
        SimRequest r;
        if (!sim_decode_request(m.data(), m.size(), &r))
            fprintf(stderr, "coproc-sim: request %zu: no TZBL magic\n", i + 1);
        else
            fprintf(stderr, "coproc-sim: request %zu: command %d (%d, %d)\n", i + 1, r.command, r.param1, r.param2);
    }
    fprintf(stderr, "coproc-sim: %zu request(s), %d rejected, %d reply transfer(s)\n", rec.requests.size(), rec.rejected,
            rec.in_transfers);
    // The temporary strings behind c_str() live until the end of this full expression, so the
    // pointers stay valid for the call.
    fprintf(stderr, "coproc-sim: mic_gain=%s mic_mute=%s speaker_gain=%s bypass=%s\n", pair_text(rec.mic_gain).c_str(),
            value_text(rec.mic_mute).c_str(), pair_text(rec.speaker_gain).c_str(), value_text(rec.bypass).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // Values from 1000 up cannot collide with the characters getopt_long returns, such as 'q', 'h'
    // or '?'.
    enum { OPT_AP = 1000, OPT_CP, OPT_FAULT, OPT_AT, OPT_SHORT, OPT_NEIGHBOUR };
    static const struct option options[] = {
        {"ap", required_argument, nullptr, OPT_AP},
        {"cp", required_argument, nullptr, OPT_CP},
        {"fault", required_argument, nullptr, OPT_FAULT},
        {"at", required_argument, nullptr, OPT_AT},
        {"short-len", required_argument, nullptr, OPT_SHORT},
        {"neighbour", no_argument, nullptr, OPT_NEIGHBOUR},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    SimConfig config;
    bool quiet = false;
    int opt;
    // "+": options end at the program's name, so its own options stay its own.
    while ((opt = getopt_long(argc, argv, "+qh", options, nullptr)) != -1) {
        switch (opt) {
        case OPT_AP:
        case OPT_CP: {
            std::string text = optarg;
            size_t room = opt == OPT_AP ? 16 : 36;
            // The limits are the sizes of the two reply fields, 12-27 and 28-63. They count bytes,
            // so a non-ASCII character may use several. A text of exactly 16 or 36 bytes is
            // accepted, although it leaves no room for a terminating NUL.
            if (text.size() > room) {
                fprintf(stderr, "coproc-sim: --%s takes at most %zu bytes\n", opt == OPT_AP ? "ap" : "cp", room);
                return kSimFailed;
            }
            (opt == OPT_AP ? config.ap_ver : config.cp_ver) = text;
            break;
        }
        case OPT_FAULT:
            if (!sim_fault_from_name(optarg, &config.fault)) {
                fprintf(stderr, "coproc-sim: unknown fault '%s'\n", optarg);
                return kSimFailed;
            }
            break;
        case OPT_AT:
            if (!parse_int(optarg, 1, 1 << 30, &config.fault_request)) {
                fprintf(stderr, "coproc-sim: --at takes a request number from 1\n");
                return kSimFailed;
            }
            break;
        case OPT_SHORT:
            if (!parse_int(optarg, 0, 64, &config.short_len)) {
                fprintf(stderr, "coproc-sim: --short-len takes 0 to 64\n");
                return kSimFailed;
            }
            break;
        case OPT_NEIGHBOUR: config.neighbour = true; break;
        case 'q': quiet = true; break;
        case 'h': usage(stdout); return 0;
        // getopt_long has already named the bad option on standard error by the time it returns
        // '?'.
        default: usage(stderr); return kSimFailed;
        }
    }
    // Also catches a bare "--" with nothing after it.
    if (optind >= argc) {
        usage(stderr);
        return kSimFailed;
    }
    try {
        CoprocSim sim(config);
        // optind is already past the "--". With "--ap A1.0 --cp C2.0 -- ./audioctl" it is 6 and
        // argc is 7, so the vector holds just the program's name.
        int status = sim.run_attached(std::vector<std::string>(argv + optind, argv + argc));
        // The record is read only after the run has returned; an exception skips the summary.
        if (!quiet)
            summary(sim.record());
        return status;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return kSimFailed;
    }
}
