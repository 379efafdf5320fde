// What the fuzz targets share: reading typed values off the fuzzer's bytes (zeros once
// they run out, so every input is a complete run) and a scratch folder for the files a
// target must hand over by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    template <typename T>
    T take() {
        T value{};
        const size_t n = sizeof value < left() ? sizeof value : left();
        if (n > 0) std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    // A value in [low, high], whatever the bytes say.
    int takeInRange(int low, int high);
    // The next `count` bytes, fewer when the input ends first.
    std::string takeBytes(size_t count);
    std::string rest() { return takeBytes(left()); }
    size_t left() const { return m_size - m_at; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A folder of this process's own, made on first use and removed at exit.
const std::string &scratchDir();
void writeBytes(const std::string &path, const std::string &bytes);

}  // namespace fuzzing
