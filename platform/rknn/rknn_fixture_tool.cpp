// rknn-fixture: writes fixture models for the host NPU runtime from the command line, and
// shows what a fixture file holds.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rknn_fixture.h"

namespace {

// Command line front end that builds one fixture model in memory from its options and writes it,
// or parses an existing file and prints its contents. The main loop hands each tensor spec to
// parseTensor and the failure spec to parseFailure, and both cut their text with split and
// translate names through the shared tables. Checks on the finished model are left to the fixture
// library at write time. Errors travel as exceptions to main, which turns them into exit codes: 2
// with the usage text for a malformed command line, 1 for other failures.
const char kUsage[] =
    "Usage: rknn-fixture --out FILE [--input SPEC]... [--output SPEC]... [--fail FAILURE]\n"
    "       rknn-fixture --show FILE\n"
    "Writes a fixture model for the host NPU runtime, which answers every run with the\n"
    "stored output tensors whatever the input, or shows what a fixture file holds.\n"
    "\n"
    "SPEC     DIMS[,name=NAME][,type=TYPE][,fmt=FMT][,data=FILE]...[,fill=VALUE]...\n"
    "  DIMS        outermost first, joined by x, e.g. 1x640x640x3\n"
    "  TYPE        float32 (default), float16, int8, uint8, int16\n"
    "  FMT         nchw (default), nhwc\n"
    "  data=FILE   one run: raw little-endian float32 values, exactly the tensor's element count\n"
    "  fill=VALUE  one run with every value VALUE\n"
    "  Outputs only take data= and fill=; each adds one run, in order. Run i of a context\n"
    "  answers with run min(i, last); an output without runs answers zeros.\n"
    "FAILURE  CALL:CODE[:SKIP[:TIMES]]\n"
    "  CALL        init, query, inputs_set, run, outputs_get\n"
    "  CODE        a negative number or a name: fail, timeout, device_unavailable, malloc_fail,\n"
    "              param_invalid, model_invalid, ctx_invalid, input_invalid, output_invalid\n"
    "  SKIP        calls of CALL on a context that succeed before the failures (default 0)\n"
    "  TIMES       calls that fail after those (default 0: every later call)\n"
    "\n"
    "Example, replaying three output tensors dumped on a board:\n"
    "  rknn-fixture --out package_detect.rknn --input 1x640x640x3,type=uint8,fmt=nhwc \\\n"
    "      --output 1x18x80x80,data=out0.bin --output 1x18x40x40,data=out1.bin \\\n"
    "      --output 1x18x20x20,data=out2.bin\n";

struct Named {
    const char *name;
    int value;
};

// Read in both directions: lookup turns a spec's word into the enum value, and nameOf turns a
// parsed value back into the word that show prints.
const Named kTypes[] = {{"float32", RKNN_TENSOR_FLOAT32}, {"float16", RKNN_TENSOR_FLOAT16},
                        {"int8", RKNN_TENSOR_INT8},       {"uint8", RKNN_TENSOR_UINT8},
                        {"int16", RKNN_TENSOR_INT16}};
const Named kFormats[] = {{"nchw", RKNN_TENSOR_NCHW}, {"nhwc", RKNN_TENSOR_NHWC}};
// Only used for reading a spec; show prints the code as a number.
const Named kCodes[] = {{"fail", RKNN_ERR_FAIL},
                        {"timeout", RKNN_ERR_TIMEOUT},
                        {"device_unavailable", RKNN_ERR_DEVICE_UNAVAILABLE},
                        {"malloc_fail", RKNN_ERR_MALLOC_FAIL},
                        {"param_invalid", RKNN_ERR_PARAM_INVALID},
                        {"model_invalid", RKNN_ERR_MODEL_INVALID},
                        {"ctx_invalid", RKNN_ERR_CTX_INVALID},
                        {"input_invalid", RKNN_ERR_INPUT_INVALID},
                        {"output_invalid", RKNN_ERR_OUTPUT_INVALID}};

// Kept apart from plain runtime_error so that main can add the usage text and exit with 2 when the
// command line itself is at fault.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exact, case-sensitive match; a miss throws, with what naming the kind of word in the message.
template <size_t N>
int lookup(const Named (&table)[N], const std::string &name, const char *what) {
    for (const auto &e : table)
        if (name == e.name) return e.value;
    throw UsageError(std::string("unknown ") + what + " \"" + name + "\"");
}

// Unlike lookup this never throws, so show can still print a tensor whose value has no entry in
// the table.
template <size_t N>
const char *nameOf(const Named (&table)[N], int value) {
    for (const auto &e : table)
        if (e.value == value) return e.name;
    return "?";
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline yields nothing after a final separator, so the empty last part is added by hand.
    // Without it "1x2x" would pass as two dims; with it the parts are "1", "2" and "", and number
    // refuses the empty one. An empty string gives no parts at all.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

unsigned long number(const std::string &s, const char *what) {
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value, hence the test of the first character.
    // *end catches trailing text such as "12a", errno catches overflow of unsigned long, and the
    // UINT32_MAX test matters where unsigned long is 64 bits, since callers narrow the result to
    // 32.
    if (s.empty() || s[0] == '-' || *end != '\0' || errno != 0 || v > UINT32_MAX)
        throw UsageError(std::string("bad ") + what + " \"" + s + "\"");
    return v;
}

// The whole file; throws when it cannot be opened.
std::string slurp(const std::string &path) {
    // Binary mode keeps the bytes as stored on platforms that translate line endings in text mode.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<float> readRun(const std::string &path, size_t n) {
    const std::string bytes = slurp(path);
    // decode_floats gets no byte count of its own and reads 4 * n bytes, so the size must match
    // before the call. For 1x18x80x80, n is 115200 and the file must hold 460800 bytes.
    if (bytes.size() != n * 4)
        throw std::runtime_error(path + " holds " + std::to_string(bytes.size()) + " bytes, the tensor needs " +
                                 std::to_string(n * 4));
    return rknn_fixture::decode_floats(bytes.data(), n);
}

// Turns one spec into a tensor. Dims come first because data= and fill= need the element count as
// soon as they are met; the other options may follow in any order, and a repeated name, type or
// fmt replaces the earlier one.
rknn_fixture::Tensor parseTensor(const std::string &text, bool output) {
    rknn_fixture::Tensor t;
    const auto parts = split(text, ',');
    if (parts.empty()) throw UsageError("empty tensor spec");
    for (const auto &d : split(parts[0], 'x')) t.dims.push_back(static_cast<uint32_t>(number(d, "dim")));
    // Checked as one-byte elements: the type may still change below, the count cannot.
    const size_t n = rknn_fixture::checked_elems(t.dims, RKNN_TENSOR_UINT8);
    if (n == 0) throw UsageError("bad dims \"" + parts[0] + "\"");
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        // Without an equals sign eq is npos, so the key is the whole part and the value is empty.
        // Only the first equals sign splits, so a file name may contain more of them, but not a
        // comma, which has already separated the options.
        const std::string key = parts[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
        if (key == "name") {
            t.name = value;
        } else if (key == "type") {
            t.type = static_cast<rknn_tensor_type>(lookup(kTypes, value, "type"));
        } else if (key == "fmt") {
            t.fmt = static_cast<rknn_tensor_format>(lookup(kFormats, value, "layout"));
        } else if (output && key == "data") {
            t.runs.push_back(readRun(value, n));
        } else if (output && key == "fill") {
            char *end = nullptr;
            const float v = std::strtof(value.c_str(), &end);
            if (value.empty() || *end != '\0') throw UsageError("bad fill value \"" + value + "\"");
            t.runs.emplace_back(n, v);
        } else {
            throw UsageError("unknown tensor option \"" + parts[i] + "\"");
        }
    }
    return t;
}

rknn_fixture::Failure parseFailure(const std::string &text) {
    const auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 4) throw UsageError("bad failure \"" + text + "\"");
    rknn_fixture::Failure f;
    f.call = parts[0];
    // A leading minus marks a numeric code: "-5" is read as 5 and negated. Anything else must be a
    // name from kCodes, so a bare "5" is refused as unknown.
    if (!parts[1].empty() && parts[1][0] == '-') {
        f.code = -static_cast<int32_t>(number(parts[1].substr(1), "code"));
    } else {
        f.code = lookup(kCodes, parts[1], "code");
    }
    // Omitted fields keep the defaults of Failure, both 0. With "run:timeout:2:3" runs 1 and 2 of
    // a context succeed, runs 3 to 5 time out and run 6 succeeds again.
    if (parts.size() > 2) f.skip = static_cast<uint32_t>(number(parts[2], "skip"));
    if (parts.size() > 3) f.times = static_cast<uint32_t>(number(parts[3], "times"));
    return f;
}

std::string dimsText(const std::vector<uint32_t> &dims) {
    std::string s;
    for (size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
    return s;
}

// Returns the exit code for main: 1 with the parser's reason when the bytes are not a fixture. A
// file that cannot be opened throws from slurp instead.
int show(const std::string &path) {
    const std::string bytes = slurp(path);
    rknn_fixture::Model m;
    std::string why;
    if (rknn_fixture::parse(bytes.data(), bytes.size(), m, &why) != RKNN_SUCC) {
        std::cerr << "rknn-fixture: " << path << " is not a fixture model: " << why << "\n";
        return 1;
    }
    auto list = [](const char *what, const std::vector<rknn_fixture::Tensor> &ts, bool output) {
        std::cout << what << " " << ts.size() << "\n";
        for (size_t i = 0; i < ts.size(); ++i) {
            const auto &t = ts[i];
            std::cout << "  " << i << " name=" << t.name << " dims=" << dimsText(t.dims)
                      << " type=" << nameOf(kTypes, t.type) << " fmt=" << nameOf(kFormats, t.fmt);
            if (output) std::cout << " runs=" << t.runs.size();
            std::cout << "\n";
        }
    };
    list("inputs", m.inputs, false);
    list("outputs", m.outputs, true);
    if (m.failure.call.empty())
        std::cout << "failure none\n";
    else
        std::cout << "failure " << m.failure.call << " code=" << m.failure.code << " skip=" << m.failure.skip
                  << " times=" << m.failure.times << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        rknn_fixture::Model model;
        std::string out;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            // Tested before the value check below because help is the one option that takes no
            // value.
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            }
            if (i + 1 >= args.size()) throw UsageError("missing value after " + a);
            // Steps past the value here, so the loop's own increment lands on the next option.
            const std::string &v = args[++i];
            // Ends the program's work at once: options after it are not looked at, and nothing is
            // written even if --out came earlier.
            if (a == "--show") return show(v);
            if (a == "--out")
                out = v;
            else if (a == "--input")
                model.inputs.push_back(parseTensor(v, false));
            else if (a == "--output")
                model.outputs.push_back(parseTensor(v, true));
            else if (a == "--fail")
                model.failure = parseFailure(v);
            else
                throw UsageError("unknown option " + a);
        }
        // Checked after the loop so that --out may stand anywhere among the options.
        if (out.empty()) throw UsageError("no --out FILE given");
        if (!rknn_fixture::write(out, model)) {
            std::cerr << "rknn-fixture: cannot write " << out << "\n";
            return 1;
        }
        return 0;
    } catch (const UsageError &e) {
        std::cerr << "rknn-fixture: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "rknn-fixture: " << e.what() << "\n";
        return 1;
    }
}
