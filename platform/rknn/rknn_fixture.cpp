/*
 * Converts a Model (tensor descriptions, the outputs' recorded runs and an optional failure
 * record) to a byte string and back. serialize validates the model and feeds it through Writer;
 * parse takes the same sequence back through Reader, so a change to the order or width of a field
 * must be made on both sides. Both directions share the checks for types, layouts, calls and
 * element counts. Bad models throw std::invalid_argument on the way out, while bad bytes become
 * RKNN_ERR_MODEL_INVALID on the way in.
 */
#include "rknn_fixture.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace rknn_fixture {

namespace {

// Layout (README.md): magic, version, failure, counts, input records, output records with data.
// Every integer is little-endian whatever the host, so a file written on a board replays here.
constexpr char kMagic[8] = {'R', 'K', 'N', 'N', 'F', 'I', 'X', 'T'};
// parse accepts exactly this number, so raise it whenever the layout changes.
constexpr uint32_t kVersion = 1;
// Leaves room beyond the longest known call, outputs_get with 11 characters.
constexpr uint32_t kMaxCallLen = 16;

// The calls a failure record may name; any other name is rejected both when writing and when
// reading.
const char *const kCalls[] = {"init", "query", "inputs_set", "run", "outputs_get"};

bool knownCall(const std::string &call) {
    for (const char *c : kCalls)
        if (call == c) return true;
    return false;
}

// Takes the raw number, so a value from a file can be tested before it is cast to the enum.
bool knownFormat(uint32_t fmt) { return fmt == RKNN_TENSOR_NCHW || fmt == RKNN_TENSOR_NHWC; }

// Lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. Each byte is widened before the shift,
// because p[3] << 24 as a signed int would overflow from 0x80 up.
uint32_t decodeU32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Writer {
public:
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    // Stores the bit pattern, not a converted number, so negative zero and infinities come back
    // unchanged.
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void text(const std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        out_ += s;
    }
    void bytes(const char *p, size_t n) { out_.append(p, n); }
    // Moves the buffer out, so this is the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Makes all its checks before writing the first byte of the record; what names the tensor in the
// error text. An input's record ends after the dims, an output's goes on with a run count and n
// floats for each run.
void writeTensor(Writer &w, const Tensor &t, bool output, const std::string &what) {
    if (t.name.size() > kMaxNameLen) throw std::invalid_argument(what + ": name too long");
    if (!knownFormat(enum_value(t.fmt))) throw std::invalid_argument(what + ": unknown layout");
    if (raw_type_size(enum_value(t.type)) == 0) throw std::invalid_argument(what + ": unknown type");
    const uint64_t n = checked_elems(t.dims, enum_value(t.type));
    if (n == 0) throw std::invalid_argument(what + ": dims empty, zero, too many or too large");
    // The input record has no place for runs, so they would be lost silently.
    if (!output && !t.runs.empty()) throw std::invalid_argument(what + ": an input carries no data");
    for (const auto &run : t.runs)
        if (run.size() != n)
            throw std::invalid_argument(what + ": data of " + std::to_string(run.size()) +
                                        " values, dims hold " + std::to_string(n));
    w.text(t.name);
    w.u32(enum_value(t.type));
    w.u32(enum_value(t.fmt));
    w.u32(static_cast<uint32_t>(t.dims.size()));
    for (uint32_t d : t.dims) w.u32(d);
    if (!output) return;
    w.u32(static_cast<uint32_t>(t.runs.size()));
    for (const auto &run : t.runs)
        for (float v : run) w.f32(v);
}

// Bounds-checked cursor over the file; every read fails rather than run past the end.
class Reader {
public:
    Reader(const unsigned char *p, size_t n) : p_(p), left_(n) {}
    bool u32(uint32_t &v) {
        if (left_ < 4) return false;
        v = decodeU32(p_);
        skip(4);
        return true;
    }
    // The length is already consumed when the text turns out too long, so a Reader is not to be
    // used again after a failed read.
    bool text(std::string &s, uint32_t maxLen) {
        uint32_t len;
        if (!u32(len) || len > maxLen || len > left_) return false;
        s.assign(reinterpret_cast<const char *>(p_), len);
        skip(len);
        return true;
    }
    bool floats(std::vector<float> &v, uint64_t n) {
        // Dividing the bytes left avoids 4 * n, which could wrap for a huge n.
        if (n > left_ / 4) return false;
        v = decode_floats(p_, n);
        skip(4 * n);
        return true;
    }
    size_t left() const { return left_; }
    // Does not check; the caller must know that n bytes are left.
    void skip(size_t n) {
        p_ += n;
        left_ -= n;
    }

private:
    const unsigned char *p_;
    size_t left_;
};

struct ParseError {
    std::string why;
};

void expect(bool ok, const char *why) {
    if (!ok) throw ParseError{why};
}

// Smallest record a tensor can take: name length, type, layout, dim count, one dim.
constexpr size_t kMinTensorBytes = 5 * 4;

// Mirrors writeTensor field by field. The type and layout are tested as plain numbers and only
// then cast, so no unknown value gets into the enums.
Tensor readTensor(Reader &r, bool output) {
    Tensor t;
    uint32_t type = 0, fmt = 0, nDims = 0;
    expect(r.text(t.name, kMaxNameLen), "tensor name truncated or too long");
    // && reads the three numbers strictly left to right, which is their order in the file.
    expect(r.u32(type) && r.u32(fmt) && r.u32(nDims), "tensor record truncated");
    expect(raw_type_size(type) != 0, "unknown tensor type");
    expect(knownFormat(fmt), "unknown tensor layout");
    t.type = static_cast<rknn_tensor_type>(type);
    t.fmt = static_cast<rknn_tensor_format>(fmt);
    // Checked before the resize, so the file cannot ask for an arbitrary amount of memory.
    expect(nDims >= 1 && nDims <= kMaxDims, "dim count out of range");
    t.dims.resize(nDims);
    for (auto &d : t.dims) expect(r.u32(d), "dims truncated");
    const uint64_t n = checked_elems(t.dims, type);
    // Also protects the division by n below. With 240 bytes left and n = 10, at most 240 / 4 / 10
    // = 6 runs are accepted.
    expect(n != 0, "zero dim or tensor too large");
    if (!output) return t;
    uint32_t nRuns = 0;
    expect(r.u32(nRuns), "run count truncated");
    // Each run needs n floats of the file, so a count the file cannot hold is refused here,
    // before anything is allocated for it.
    expect(nRuns <= r.left() / 4 / n, "run data truncated");
    t.runs.resize(nRuns);
    for (auto &run : t.runs) expect(r.floats(run, n), "run data truncated");
    return t;
}

}  // namespace

// Returns 0 for an unknown type, which callers use as the test for a valid one.
uint32_t raw_type_size(uint32_t type) {
    switch (type) {
    case RKNN_TENSOR_FLOAT32: return 4;
    case RKNN_TENSOR_FLOAT16: return 2;
    case RKNN_TENSOR_INT8: return 1;
    case RKNN_TENSOR_UINT8: return 1;
    case RKNN_TENSOR_INT16: return 2;
    }
    return 0;
}

uint32_t type_size(rknn_tensor_type type) { return raw_type_size(enum_value(type)); }

// The element count, or 0 for everything unacceptable: no dims, too many, a zero dim, an unknown
// type or too many bytes. Dims 3 and 4 of FLOAT16 give n = 12, measured against the limit as 24
// bytes.
uint64_t checked_elems(const std::vector<uint32_t> &dims, uint32_t raw_type) {
    const uint64_t bytes = raw_type_size(raw_type);
    if (dims.empty() || dims.size() > kMaxDims || bytes == 0) return 0;
    // At most 16 dims below 2^32 each, but the running product is cut off at the byte limit,
    // so it never leaves 64 bits.
    uint64_t n = 1;
    for (uint32_t d : dims) {
        if (d == 0) return 0;
        n *= d;
        if (n * bytes > kMaxTensorBytes) return 0;
    }
    return n;
}

// Trusts the caller that 4 * n bytes are there. Bytes need no alignment, as each value is
// assembled singly.
std::vector<float> decode_floats(const void *bytes, size_t n) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t bits = decodeU32(p + 4 * i);
        std::memcpy(&values[i], &bits, 4);
    }
    return values;
}

std::string serialize(const Model &model) {
    const Failure &f = model.failure;
    if (!f.call.empty() && !knownCall(f.call))
        throw std::invalid_argument("failure: unknown call \"" + f.call + "\"");
    // A code of zero or more would read as success to a caller that tests for negative errors.
    if (!f.call.empty() && f.code >= 0) throw std::invalid_argument("failure: code must be negative");
    if (model.inputs.size() > kMaxTensors || model.outputs.size() > kMaxTensors)
        throw std::invalid_argument("too many tensors");
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    w.u32(kVersion);
    w.text(f.call);
    // Without a call the other three fields are written as zeros, so leftover values in the struct
    // do not alter the file. A negative code travels as its two's complement: -5 becomes
    // 0xfffffffb, and parse casts it back.
    w.u32(f.call.empty() ? 0 : static_cast<uint32_t>(f.code));
    w.u32(f.call.empty() ? 0 : f.skip);
    w.u32(f.call.empty() ? 0 : f.times);
    w.u32(static_cast<uint32_t>(model.inputs.size()));
    w.u32(static_cast<uint32_t>(model.outputs.size()));
    for (size_t i = 0; i < model.inputs.size(); ++i)
        writeTensor(w, model.inputs[i], false, "input " + std::to_string(i));
    for (size_t i = 0; i < model.outputs.size(); ++i)
        writeTensor(w, model.outputs[i], true, "output " + std::to_string(i));
    return w.take();
}

bool write(const std::string &path, const Model &model) {
    // Done before the file is opened: an invalid model throws here and leaves an existing file
    // untouched.
    const std::string bytes = serialize(model);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error is still seen in the result below.
    out.close();
    return static_cast<bool>(out);
}

bool has_magic(const void *bytes, size_t size) {
    return bytes != nullptr && size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

// Replaces model only on success; why may be null and is written only on failure.
int parse(const void *bytes, size_t size, Model &model, std::string *why) {
    try {
        // Also guarantees the bytes that the skip below steps over.
        expect(has_magic(bytes, size), "no fixture magic");
        Reader r(static_cast<const unsigned char *>(bytes), size);
        r.skip(sizeof kMagic);
        uint32_t version = 0, code = 0, nIn = 0, nOut = 0;
        expect(r.u32(version), "header truncated");
        expect(version == kVersion, "unsupported version");
        Model m;
        expect(r.text(m.failure.call, kMaxCallLen), "failure record truncated");
        expect(r.u32(code) && r.u32(m.failure.skip) && r.u32(m.failure.times), "failure record truncated");
        m.failure.code = static_cast<int32_t>(code);
        expect(m.failure.call.empty() || (knownCall(m.failure.call) && m.failure.code < 0),
               "bad failure record");
        expect(r.u32(nIn) && r.u32(nOut), "header truncated");
        expect(nIn <= kMaxTensors && nOut <= kMaxTensors, "tensor count out of range");
        // Bounds the counts by the bytes present: 40 bytes left can hold at most 40 / 20 = 2
        // tensors. The sum is taken in 64 bits so it cannot wrap.
        expect(uint64_t(nIn) + nOut <= r.left() / kMinTensorBytes, "tensor records truncated");
        for (uint32_t i = 0; i < nIn; ++i) m.inputs.push_back(readTensor(r, false));
        for (uint32_t i = 0; i < nOut; ++i) m.outputs.push_back(readTensor(r, true));
        // The records must use up the file exactly; leftover bytes mean that the counts and the
        // data disagree.
        expect(r.left() == 0, "trailing bytes");
        model = std::move(m);
        return RKNN_SUCC;
    } catch (const ParseError &e) {
        if (why) *why = e.why;
    } catch (const std::bad_alloc &) {
        if (why) *why = "out of memory";
    }
    return RKNN_ERR_MODEL_INVALID;
}

}  // namespace rknn_fixture
