/*
 * Turns the fuzzer's bytes into bounded integers and byte strings, and writes files into one
 * scratch folder. Both readers move the same cursor as take(), so the order of a target's calls
 * decides what each byte means.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fuzzing {

int FuzzInput::takeInRange(int low, int high) {
    // takeInRange(-2, 4000) has a span of 4003; once the input is spent the draw is 0, which gives
    // low.
    const uint32_t span = static_cast<uint32_t>(high - low) + 1u;
    return low + static_cast<int>(take<uint32_t>() % span);
}

std::string FuzzInput::takeBytes(size_t count) {
    const size_t n = count < left() ? count : left();
    std::string bytes(reinterpret_cast<const char *>(m_data + m_at), n);
    m_at += n;
    return bytes;
}

namespace {

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

}  // namespace

const std::string &scratchDir() {
    static const Scratch scratch;
    return scratch.path;
}

void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fuzzing
