/*
 * Walks the protobuf bytes of an ONNX model by hand, collects the graph's inputs and outputs, and
 * checks that the tensors it reaches hold as many values as they declare. readOnnxGraph finds the
 * one graph in the model and passes over its bytes twice: readGraph gathers names, types and dims,
 * then checkGraphTensors descends through initializers, node attributes and subgraphs. Both passes
 * run on Fields, a cursor over borrowed bytes that hands out sub-cursors for nested messages.
 * Failures travel as exceptions, Malformed for broken encoding and Refused for a model that parses
 * but cannot be accepted, and readOnnxGraph turns both into false plus a reason.
 */
#include "onnx_graph.h"

#include <set>
#include <string>

namespace rknn_host_impl {

namespace {

// The low three bits of a tag. They say how to find the end of a field, so unknown fields can be
// stepped over without knowing their meaning.
enum WireType { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// Field numbers of onnx.proto used here.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphNode = 1, kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12,
                   kGraphSparseInitializer = 15;
constexpr uint32_t kNodeAttribute = 5;
constexpr uint32_t kAttrTensor = 5, kAttrGraph = 6, kAttrTensors = 10, kAttrGraphs = 11, kAttrSparseTensor = 22,
                   kAttrSparseTensors = 23;
constexpr uint32_t kTensorDims = 1, kTensorDataType = 2, kTensorSegment = 3, kTensorFloatData = 4,
                   kTensorInt32Data = 5, kTensorStringData = 6, kTensorInt64Data = 7, kTensorName = 8,
                   kTensorRawData = 9, kTensorDoubleData = 10, kTensorUint64Data = 11, kTensorDataLocation = 14;
constexpr uint32_t kSparseValues = 1, kSparseIndices = 2;
// Subgraphs (of If, Loop, Scan) nest; real models go a few levels deep.
constexpr int kMaxGraphDepth = 16;
constexpr uint64_t kMostElements = uint64_t(1) << 40;
constexpr uint32_t kValueName = 1, kValueType = 2;
// Numbers repeat across these constants because a field number only has meaning inside its own
// message; compare each one only against a cursor over the matching message.
constexpr uint32_t kTypeTensor = 1, kTensorElemType = 1, kTensorShape = 2;
constexpr uint32_t kShapeDim = 1, kDimValue = 1;

// Carries no text: readOnnxGraph then reports the general reason it set at the start.
struct Malformed {};
// Thrown when the encoding is readable but the content is not acceptable; the text reaches the
// caller unchanged.
struct Refused {
    std::string why;
};

// Protobuf merges a message field that occurs twice into one message: two graphs become one
// graph with both sets of initializers, two tensors one tensor with the dims of both. No
// exporter writes that, and checking the pieces apart would not check what OpenCV reads, so
// a message that holds one field of this kind twice is refused.
class Singular {
public:
    explicit Singular(const char *message) : message_(message) {}
    // Remembers seen fields as bits, so field numbers must stay below 64 to be told apart; the
    // highest one passed here is 23. Use a fresh object for each message, since a field may well
    // recur in a sibling message.
    void see(uint64_t field, const char *what) {
        const uint64_t bit = uint64_t(1) << (field & 63);
        if (seen_ & bit) throw Refused{std::string(message_) + " holds its " + what + " twice"};
        seen_ |= bit;
    }
private:
    const char *message_;
    uint64_t seen_ = 0;
};

// One message's fields in order. Every length is checked against the bytes left, so a lying
// length or a varint running off the end throws Malformed instead of reading past the buffer.
class Fields {
public:
    // Keeps pointers only, so the buffer must outlive the cursor and everything made by message().
    // A copy has its own position: passing Fields by value lets the callee read to the end without
    // moving the caller's cursor.
    Fields(const unsigned char *p, size_t n) : p_(p), end_(p + n) {}

    // Steps to the next field, or returns false exactly at the end. The payload is consumed here
    // whether or not the caller wants it, so skipping a field takes no more than another call.
    bool next() {
        if (p_ == end_) return false;
        const uint64_t tag = varint();
        // For example, tag byte 0x3a is 58: 58 >> 3 gives field 7 and 58 & 7 gives wire type 2, a
        // length-delimited field.
        field_ = tag >> 3;
        wire_ = tag & 7;
        // Protobuf field numbers run from 1 to 2^29 - 1.
        if (field_ == 0 || field_ > 0x1fffffff) throw Malformed{};
        switch (wire_) {
        case kVarint: value_ = varint(); break;
        case kFixed64: advance(8); break;
        case kFixed32: advance(4); break;
        case kLength: {
            const uint64_t len = varint();
            // Compares the length with the bytes left instead of forming p_ + len first, which
            // could overflow the pointer for a huge length.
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
    uint32_t wire() const { return wire_; }
    size_t length() const { return subLen_; }
    // Loops over packed numbers test this instead of calling next(), which would take the numbers
    // for tags.
    bool atEnd() const { return p_ == end_; }
    // A matching field number with another wire type throws instead of returning false. Where a
    // field may come in two encodings, packed or plain, look at wire() before asking.
    bool is(uint32_t field, WireType wire) const {
        if (field_ != field) return false;
        if (wire_ != wire) throw Malformed{};
        return true;
    }
    // Meaningful only while the current field is a varint; length(), message() and text() likewise
    // need a length-delimited one. The members keep their old contents when a field of another
    // kind is read.
    uint64_t value() const { return value_; }
    Fields message() const { return Fields(sub_, subLen_); }
    std::string text() const { return std::string(reinterpret_cast<const char *>(sub_), subLen_); }

    // Also reads packed repeated numbers, a run of bare varints.
    uint64_t varint() {
        uint64_t v = 0;
        // Seven bits per byte, lowest group first, the top bit meaning that more follow: bytes ac
        // 02 give 0x2c + (2 << 7) = 44 + 256 = 300. A 64-bit number needs at most ten bytes, so
        // shift ends at 63 and an eleventh byte is never read.
        for (int shift = 0; shift < 70; shift += 7) {
            if (p_ == end_) throw Malformed{};
            const unsigned char b = *p_++;
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        throw Malformed{};
    }
private:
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
    // Set even when no dims follow, which keeps a declared scalar (empty shape) apart from a value
    // with no shape at all.
    v.hasShape = true;
    while (shape.next()) {
        if (!shape.is(kShapeDim, kLength)) continue;
        int64_t dim = -1;
        Fields d = shape.message();
        while (d.next())
            if (d.is(kDimValue, kVarint)) dim = static_cast<int64_t>(d.value());
        // Each dimension message adds one entry, so the rank is kept. A symbolic name, a missing
        // value, zero and negative numbers all become -1.
        v.dims.push_back(dim > 0 ? dim : -1);
    }
}

// Descends value, type, tensor type, then shape. What is absent keeps the defaults of OnnxValue,
// so a value that is not a tensor comes back with elemType 0 and no shape.
OnnxValue readValueInfo(Fields info) {
    OnnxValue v;
    Singular infoOnce("a value");
    while (info.next()) {
        if (info.is(kValueName, kLength)) {
            v.name = info.text();
        } else if (info.is(kValueType, kLength)) {
            infoOnce.see(kValueType, "type");
            Fields type = info.message();
            Singular typeOnce("a value's type");
            while (type.next()) {
                if (!type.is(kTypeTensor, kLength)) continue;
                typeOnce.see(kTypeTensor, "tensor type");
                Fields tensor = type.message();
                Singular tensorOnce("a value's tensor type");
                while (tensor.next()) {
                    if (tensor.is(kTensorElemType, kVarint)) {
                        v.elemType = static_cast<int32_t>(tensor.value());
                    } else if (tensor.is(kTensorShape, kLength)) {
                        tensorOnce.see(kTensorShape, "shape");
                        readShape(tensor.message(), v);
                    }
                }
            }
        }
    }
    return v;
}

// If the name occurs more than once the last one counts, which is protobuf's rule for a plain
// field.
std::string tensorName(Fields tensor) {
    std::string name;
    while (tensor.next())
        if (tensor.is(kTensorName, kLength)) name = tensor.text();
    return name;
}

// Bytes per element of each TensorProto.DataType (0: not a fixed-size number), and the
// repeated field that holds its values when there is no raw_data, with how many entries
// one element takes there.
struct DataLayout {
    uint64_t bytes;
    uint32_t field;
    uint64_t entries;
};

// False for an unknown type, with layout left unset. The width applies to raw_data only: three
// uint8 values take three raw bytes, but three varints in the int32 field.
bool dataLayoutOf(uint64_t dataType, DataLayout &layout) {
    switch (dataType) {
    case 1: layout = {4, kTensorFloatData, 1}; return true;     // float
    case 2: case 3: case 9: layout = {1, kTensorInt32Data, 1}; return true;  // uint8, int8, bool
    case 4: case 5: case 10: case 16: layout = {2, kTensorInt32Data, 1}; return true;  // (u)int16, halfs
    case 6: layout = {4, kTensorInt32Data, 1}; return true;     // int32
    case 7: layout = {8, kTensorInt64Data, 1}; return true;     // int64
    case 8: layout = {0, kTensorStringData, 1}; return true;    // string
    case 11: layout = {8, kTensorDoubleData, 1}; return true;   // double
    case 12: layout = {4, kTensorUint64Data, 1}; return true;   // uint32
    case 13: layout = {8, kTensorUint64Data, 1}; return true;   // uint64
    case 14: layout = {8, kTensorFloatData, 2}; return true;    // complex64
    case 15: layout = {16, kTensorDoubleData, 2}; return true;  // complex128
    }
    return false;
}

// Entries of one occurrence of a repeated number field: one when written plainly, as many
// as the packed bytes hold otherwise.
uint64_t entriesIn(const Fields &f) {
    // Any wire type other than length-delimited is a single number written plainly.
    if (f.wire() != kLength) return 1;
    if (f.field() == kTensorFloatData) {
        if (f.length() % 4 != 0) throw Malformed{};
        return f.length() / 4;
    }
    if (f.field() == kTensorDoubleData) {
        if (f.length() % 8 != 0) throw Malformed{};
        return f.length() / 8;
    }
    uint64_t count = 0;
    // Varints differ in size, so the count cannot come from the byte length; each one has to be
    // decoded.
    for (Fields packed = f.message(); !packed.atEnd(); ++count) packed.varint();
    return count;
}

// Adds up what the tensor declares and what it holds in one pass, and judges only after the loop,
// because fields may come in any order and the messages need the name.
void checkTensor(Fields tensor, const char *role) {
    std::string name;
    // A tensor without dims is a scalar, hence elements starts at 1; a zero dim makes it 0, and
    // then no data may be present. dataType 0 stands for a missing type and is refused below.
    // entries is indexed by field number, the largest counted being 11.
    uint64_t dataType = 0, elements = 1, rawBytes = 0, entries[16] = {};
    bool hasRaw = false, external = false, segmented = false, impossible = false;
    while (tensor.next()) {
        const uint64_t field = tensor.field();
        if (field == kTensorDims) {
            // The limit is tested by division before multiplying. A dim of -1 arrives as 2^64 - 1,
            // so kMostElements / dim is 0 and an element count of 1 already exceeds it.
            auto addDim = [&](uint64_t dim) {
                // A negative dim arrives as a huge varint. No model of 4 GB holds more
                // than 2^32 values, so a product beyond 2^40 is refused before it can wrap.
                if (impossible || (dim != 0 && elements > kMostElements / dim))
                    impossible = true;
                else
                    elements *= dim;
            };
            if (tensor.wire() == kLength) {
                for (Fields packed = tensor.message(); !packed.atEnd();) addDim(packed.varint());
            } else if (tensor.is(kTensorDims, kVarint)) {
                addDim(tensor.value());
            }
        } else if (tensor.is(kTensorDataType, kVarint)) {
            dataType = tensor.value();
        } else if (tensor.is(kTensorName, kLength)) {
            name = tensor.text();
        } else if (tensor.is(kTensorRawData, kLength)) {
            hasRaw = true;
            rawBytes = tensor.length();
        } else if (tensor.is(kTensorDataLocation, kVarint)) {
            external = tensor.value() != 0;
        } else if (field == kTensorSegment) {
            segmented = true;
        } else if (field == kTensorStringData) {
            if (tensor.wire() != kLength) throw Malformed{};
            // Strings are never packed: each occurrence is one value, an empty one included.
            ++entries[field];
        } else if (field == kTensorFloatData || field == kTensorInt32Data || field == kTensorInt64Data ||
                   field == kTensorDoubleData || field == kTensorUint64Data) {
            entries[field] += entriesIn(tensor);
        }
    }
    const std::string what = std::string(role) + " '" + name + "'";
    if (impossible) throw Refused{what + " declares impossible dims"};
    if (external) throw Refused{what + " keeps its data in a file outside the model"};
    if (segmented) throw Refused{what + " is split into segments"};
    DataLayout layout;
    if (!dataLayoutOf(dataType, layout)) throw Refused{what + " has unknown data type " + std::to_string(dataType)};
    if (hasRaw) {
        if (layout.bytes == 0) throw Refused{what + " holds strings as raw bytes"};
        // Both tests are needed. Dims 2 x 3 of float declare 6 values: 24 bytes give 24 / 4 = 6
        // with nothing over, while 25 bytes also give 6 but leave 1.
        if (rawBytes / layout.bytes != elements || rawBytes % layout.bytes != 0)
            throw Refused{what + " declares " + std::to_string(elements) + " values but its raw data holds " +
                          std::to_string(rawBytes) + " bytes of " + std::to_string(layout.bytes) + " each"};
        return;
    }
    // Only the field that belongs to the data type is counted. Three complex64 values need 3 * 2 =
    // 6 entries in the float field.
    const uint64_t held = entries[layout.field];
    if (held != elements * layout.entries)
        throw Refused{what + " declares " + std::to_string(elements) + " values but holds " +
                      std::to_string(held / layout.entries)};
}

// Declared ahead because graphs and nodes recurse into each other: a node's attribute may hold a
// graph, which holds nodes.
void checkGraphTensors(Fields g, int depth);

// Values and indices are ordinary tensors and go through checkTensor one by one, each allowed
// once.
void checkSparseTensor(Fields sparse, const char *role) {
    Singular once("a sparse tensor");
    while (sparse.next()) {
        if (sparse.is(kSparseValues, kLength) || sparse.is(kSparseIndices, kLength)) {
            once.see(sparse.field(), sparse.field() == kSparseValues ? "values" : "indices");
            checkTensor(sparse.message(), role);
        }
    }
}

void checkNodeTensors(Fields node, int depth) {
    while (node.next()) {
        if (!node.is(kNodeAttribute, kLength)) continue;
        Fields attr = node.message();
        Singular once("an attribute");
        while (attr.next()) {
            const uint64_t field = attr.field();
            // Only the single-valued fields are limited to one occurrence; the list forms
            // (tensors, graphs, sparse tensors) repeat by design, and each entry is checked.
            if (field == kAttrTensor) once.see(field, "tensor");
            if (field == kAttrGraph) once.see(field, "graph");
            if (field == kAttrSparseTensor) once.see(field, "sparse tensor");
            if (attr.is(kAttrTensor, kLength) || attr.is(kAttrTensors, kLength))
                checkTensor(attr.message(), "constant");
            else if (attr.is(kAttrSparseTensor, kLength) || attr.is(kAttrSparseTensors, kLength))
                checkSparseTensor(attr.message(), "constant");
            else if (attr.is(kAttrGraph, kLength) || attr.is(kAttrGraphs, kLength))
                checkGraphTensors(attr.message(), depth + 1);
        }
    }
}

// Every tensor a graph carries, its subgraphs' included.
void checkGraphTensors(Fields g, int depth) {
    // The main graph is depth 0, so 16 levels of subgraphs pass and the 17th is refused. This
    // bounds the recursion, whose depth is otherwise set by the input.
    if (depth > kMaxGraphDepth) throw Refused{"subgraphs nest more than " + std::to_string(kMaxGraphDepth) + " deep"};
    while (g.next()) {
        if (g.is(kGraphInitializer, kLength))
            checkTensor(g.message(), "initializer");
        else if (g.is(kGraphSparseInitializer, kLength))
            checkSparseTensor(g.message(), "initializer");
        else if (g.is(kGraphNode, kLength))
            checkNodeTensors(g.message(), depth);
    }
}

void readGraph(Fields g, OnnxGraph &graph) {
    std::set<std::string> initializers;
    // Held back until the whole graph is read, since an initializer may follow the input that
    // shares its name.
    std::vector<OnnxValue> inputs;
    while (g.next()) {
        if (g.is(kGraphInput, kLength)) {
            inputs.push_back(readValueInfo(g.message()));
        } else if (g.is(kGraphOutput, kLength)) {
            graph.outputs.push_back(readValueInfo(g.message()));
        } else if (g.is(kGraphInitializer, kLength)) {
            initializers.insert(tensorName(g.message()));
        } else if (g.is(kGraphSparseInitializer, kLength)) {
            // A sparse initializer has no name of its own; it goes by the name of its values
            // tensor.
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

// On failure graph is left as it was, and why holds the reason; on success why is empty.
// Exceptions other than the two above, such as running out of memory, pass through to the caller.
bool readOnnxGraph(const void *bytes, size_t size, OnnxGraph &graph, std::string &why) {
    why = "not an ONNX model";
    if (bytes == nullptr || size == 0) return false;
    try {
        Fields model(static_cast<const unsigned char *>(bytes), size);
        bool found = false;
        Fields graphBytes(nullptr, 0);
        Singular once("the model");
        // Reads on after the graph is found, so that a second graph or a broken tail is still
        // noticed.
        while (model.next()) {
            if (model.is(kModelGraph, kLength)) {
                once.see(kModelGraph, "graph");
                graphBytes = model.message();
                found = true;
            }
        }
        if (!found) return false;
        // Filled aside and moved out only once the tensor checks have passed.
        OnnxGraph g;
        readGraph(graphBytes, g);
        checkGraphTensors(graphBytes, 0);
        graph = std::move(g);
        why.clear();
        return true;
    } catch (const Malformed &) {
        return false;
    } catch (const Refused &r) {
        why = r.why;
        return false;
    }
}

}  // namespace rknn_host_impl
