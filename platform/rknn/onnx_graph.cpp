#include "onnx_graph.h"

#include <set>

namespace rknn_host_impl {

namespace {

enum WireType { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// Field numbers of onnx.proto used here.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12, kGraphSparseInitializer = 15;
constexpr uint32_t kTensorName = 8, kSparseValues = 1;
constexpr uint32_t kValueName = 1, kValueType = 2;
constexpr uint32_t kTypeTensor = 1, kTensorElemType = 1, kTensorShape = 2;
constexpr uint32_t kShapeDim = 1, kDimValue = 1;

struct Malformed {};

// One message's fields in order. Every length is checked against the bytes left, so a lying
// length or a varint running off the end throws Malformed instead of reading past the buffer.
class Fields {
public:
    Fields(const unsigned char *p, size_t n) : p_(p), end_(p + n) {}

    bool next() {
        if (p_ == end_) return false;
        const uint64_t tag = varint();
        field_ = tag >> 3;
        wire_ = tag & 7;
        if (field_ == 0 || field_ > 0x1fffffff) throw Malformed{};
        switch (wire_) {
        case kVarint: value_ = varint(); break;
        case kFixed64: advance(8); break;
        case kFixed32: advance(4); break;
        case kLength: {
            const uint64_t len = varint();
            if (len > uint64_t(end_ - p_)) throw Malformed{};
            sub_ = p_;
            subLen_ = static_cast<size_t>(len);
            p_ += len;
            break;
        }
        default: throw Malformed{};  // groups (3, 4) are gone from proto3 and unused by ONNX
        }
        return true;
    }

    uint64_t field() const { return field_; }
    bool is(uint32_t field, WireType wire) const {
        if (field_ != field) return false;
        if (wire_ != wire) throw Malformed{};
        return true;
    }
    uint64_t value() const { return value_; }
    Fields message() const { return Fields(sub_, subLen_); }
    std::string text() const { return std::string(reinterpret_cast<const char *>(sub_), subLen_); }

private:
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (p_ == end_) throw Malformed{};
            const unsigned char b = *p_++;
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        throw Malformed{};
    }
    void advance(size_t n) {
        if (n > size_t(end_ - p_)) throw Malformed{};
        p_ += n;
    }

    const unsigned char *p_, *end_;
    uint64_t field_ = 0;
    uint32_t wire_ = 0;
    uint64_t value_ = 0;
    const unsigned char *sub_ = nullptr;
    size_t subLen_ = 0;
};

void readShape(Fields shape, OnnxValue &v) {
    v.hasShape = true;
    while (shape.next()) {
        if (!shape.is(kShapeDim, kLength)) continue;
        int64_t dim = -1;
        Fields d = shape.message();
        while (d.next())
            if (d.is(kDimValue, kVarint)) dim = static_cast<int64_t>(d.value());
        v.dims.push_back(dim > 0 ? dim : -1);
    }
}

OnnxValue readValueInfo(Fields info) {
    OnnxValue v;
    while (info.next()) {
        if (info.is(kValueName, kLength)) {
            v.name = info.text();
        } else if (info.is(kValueType, kLength)) {
            Fields type = info.message();
            while (type.next()) {
                if (!type.is(kTypeTensor, kLength)) continue;
                Fields tensor = type.message();
                while (tensor.next()) {
                    if (tensor.is(kTensorElemType, kVarint))
                        v.elemType = static_cast<int32_t>(tensor.value());
                    else if (tensor.is(kTensorShape, kLength))
                        readShape(tensor.message(), v);
                }
            }
        }
    }
    return v;
}

std::string tensorName(Fields tensor) {
    std::string name;
    while (tensor.next())
        if (tensor.is(kTensorName, kLength)) name = tensor.text();
    return name;
}

void readGraph(Fields g, OnnxGraph &graph) {
    std::set<std::string> initializers;
    std::vector<OnnxValue> inputs;
    while (g.next()) {
        if (g.is(kGraphInput, kLength)) {
            inputs.push_back(readValueInfo(g.message()));
        } else if (g.is(kGraphOutput, kLength)) {
            graph.outputs.push_back(readValueInfo(g.message()));
        } else if (g.is(kGraphInitializer, kLength)) {
            initializers.insert(tensorName(g.message()));
        } else if (g.is(kGraphSparseInitializer, kLength)) {
            Fields sparse = g.message();
            while (sparse.next())
                if (sparse.is(kSparseValues, kLength)) initializers.insert(tensorName(sparse.message()));
        }
    }
    // Older exporters list every weight as a graph input too; those are not the caller's.
    for (auto &v : inputs)
        if (!initializers.count(v.name)) graph.inputs.push_back(std::move(v));
}

}  // namespace

bool readOnnxGraph(const void *bytes, size_t size, OnnxGraph &graph) {
    if (bytes == nullptr || size == 0) return false;
    try {
        Fields model(static_cast<const unsigned char *>(bytes), size);
        bool found = false;
        Fields graphBytes(nullptr, 0);
        while (model.next()) {
            if (model.is(kModelGraph, kLength)) {
                graphBytes = model.message();
                found = true;
            }
        }
        if (!found) return false;
        OnnxGraph g;
        readGraph(graphBytes, g);
        graph = std::move(g);
        return true;
    } catch (const Malformed &) {
        return false;
    }
}

}  // namespace rknn_host_impl
