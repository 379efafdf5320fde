/*
 * Turns RIFF/WAVE bytes into 16-bit samples by walking the chunks in file order. A format chunk
 * has to be accepted before the data chunk, and the first data chunk ends the walk with success;
 * other chunks are skipped. The file variant reads everything into memory, hands it to the parser
 * and puts the path in front of its message. On failure the caller's samples are left as they
 * were.
 */
#include "wav_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint16_t kFormatPcm = 1;
// With this code the real format stands in the sub-format field further on in the chunk.
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

bool ParsePcm16MonoWav(const std::vector<uint8_t>& bytes,
                       std::vector<int16_t>* samples, std::string* error) {
  // The length test comes first, so the comparisons never read past a shorter buffer.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF/WAVE file";
    return false;
  }
  bool have_format = false;
  // pos must never pass bytes.size(): the loop condition subtracts the two as unsigned values, and
  // a larger pos would wrap to a huge remainder.
  size_t pos = 12;
  // A chunk header needs 8 bytes; the sizes are checked against what is left
  // before anything is read, so a lying size can never lead outside the buffer.
  while (bytes.size() - pos >= 8) {
    const uint8_t* chunk = bytes.data() + pos;
    const uint64_t size = Le32(chunk + 4);
    const size_t body = pos + 8;
    const size_t left = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > left) {
        *error = "truncated format chunk";
        return false;
      }
      const uint8_t* f = bytes.data() + body;
      uint16_t format = Le16(f);
      // Offset 24 plus the two bytes read there is why at least 26 bytes are required; a shorter
      // chunk keeps 0xFFFE and is refused below.
      if (format == kFormatExtensible && size >= 26) format = Le16(f + 24);
      const uint16_t channels = Le16(f + 2);
      const uint32_t rate = Le32(f + 4);
      const uint16_t bits = Le16(f + 14);
      if (format != kFormatPcm || channels != 1 || rate != 16000 ||
          bits != 16) {
        *error = "need 16-bit PCM, mono, 16000 Hz (got format " +
                 std::to_string(format) + ", " + std::to_string(channels) +
                 " channels, " + std::to_string(rate) + " Hz, " +
                 std::to_string(bits) + " bits)";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        *error = "data chunk before format chunk";
        return false;
      }
      // Writers that stream to a pipe leave the size at its maximum; take what
      // is there.
      const size_t n = static_cast<size_t>(size < left ? size : left) / 2;
      samples->resize(n);
      const uint8_t* d = bytes.data() + body;
      for (size_t i = 0; i < n; ++i) {
        (*samples)[i] = static_cast<int16_t>(Le16(d + 2 * i));
      }
      return true;
    }
    if (size > left) break;
    // A 3-byte chunk whose body starts at 44 is followed by one pad byte, so the next header is at
    // 48.
    pos = body + static_cast<size_t>(size) + (size & 1);  // chunks are word-aligned
    // An odd-sized last chunk may lack its pad byte, which would put pos one past the end.
    if (pos > bytes.size()) break;
  }
  *error = have_format ? "no data chunk" : "no format chunk";
  return false;
}

bool ReadPcm16MonoWav(const std::string& path, std::vector<int16_t>* samples,
                      std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (!ParsePcm16MonoWav(bytes, samples, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}
