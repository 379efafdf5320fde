/*
 * Checks the WAV reader against files assembled byte by byte in memory. Small builders nest to
 * make a file: samples or a format record become a chunk body, chunks are joined, and Riff wraps
 * them. Two table tests feed the results to the in-memory parser, one for accepted files and one
 * for refused ones with their messages. The last test goes through real files to check how the
 * path is worked into the message.
 */
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// Writes the declared size without looking at the body and adds no padding, so a test can make a
// chunk that claims more than it holds.
std::string Chunk(const std::string& id, const std::string& body,
                  uint32_t declared) {
  std::string s = id;
  Put32(&s, declared);
  return s + body;
}

// The pad byte is not counted in the declared size: a 3-byte body declares 3 but takes up 4 bytes
// after its header.
std::string Chunk(const std::string& id, const std::string& body) {
  std::string s = Chunk(id, body, static_cast<uint32_t>(body.size()));
  if (body.size() % 2) s.push_back('\0');
  return s;
}

// Builds the 16-byte format record, or the 40-byte extensible one. In the latter the leading code
// is 0xFFFE and the real format code moves to offset 24, after 16 + 2 + 2 + 4 bytes, where it
// starts the 16-byte sub-format field.
std::string Format(uint16_t format, uint16_t channels, uint32_t rate,
                   uint16_t bits, bool extensible = false) {
  std::string f;
  Put16(&f, extensible ? 0xFFFE : format);
  Put16(&f, channels);
  Put32(&f, rate);
  Put32(&f, rate * channels * bits / 8);
  Put16(&f, static_cast<uint16_t>(channels * bits / 8));
  Put16(&f, bits);
  if (extensible) {
    Put16(&f, 22);
    Put16(&f, bits);
    Put32(&f, 4);
    Put16(&f, format);
    f.append(14, '\0');
  }
  return f;
}

std::string Samples(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t x : v) Put16(&s, static_cast<uint16_t>(x));
  return s;
}

// The extra 4 in the size counts the WAVE tag, which comes after the size field.
std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(&s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Both ends of the 16-bit range and -1 show up a wrong byte order or a lost sign.
const std::vector<int16_t> kSamples = {0, 1, -1, 32767, -32768};
const std::string kPcm = Format(1, 1, 16000, 16);

TEST(WavReader, ReadsTheEnginesFormat) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<int16_t> want;
  };
  const std::string data = Chunk("data", Samples(kSamples));
  // In the streamed case 11 bytes are present, five samples and a stray one, so the parser must
  // return 11 / 2 = 5 samples.
  const Case cases[] = {
      {"plain", Riff(Chunk("fmt ", kPcm) + data), kSamples},
      {"extensible header", Riff(Chunk("fmt ", Format(1, 1, 16000, 16, true)) + data),
       kSamples},
      {"odd-sized chunk before the data is skipped with its pad byte",
       Riff(Chunk("fmt ", kPcm) + Chunk("LIST", "abc") + data), kSamples},
      {"data size past the end (streamed writer): what is there, whole samples",
       Riff(Chunk("fmt ", kPcm) + Chunk("data", Samples(kSamples) + "x", 0xFFFFFFFF)),
       kSamples},
      {"empty data", Riff(Chunk("fmt ", kPcm) + Chunk("data", "")), {}},
  };
  for (const Case& c : cases) {
    // Starting with an old value proves that the parser replaces the contents; the empty-data case
    // would otherwise pass even if it left the vector alone.
    std::vector<int16_t> got = {42};
    std::string error;
    EXPECT_TRUE(ParsePcm16MonoWav(Bytes(c.file), &got, &error)) << c.what << ": " << error;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(WavReader, RefusesWhatTheEngineWouldNotHear) {
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  };
  const std::string data = Chunk("data", Samples(kSamples));
  // Apart from the two without a RIFF/WAVE header, these files break one thing at a time, so the
  // message shows which check stopped them. The last two end the chunk walk early, and the error
  // then depends on whether a format chunk had been accepted.
  const Case cases[] = {
      {"empty", "", "not a RIFF/WAVE file"},
      {"not RIFF", "RIFX0000WAVEfmt ", "not a RIFF/WAVE file"},
      {"stereo", Riff(Chunk("fmt ", Format(1, 2, 16000, 16)) + data), "need 16-bit PCM"},
      {"44.1 kHz", Riff(Chunk("fmt ", Format(1, 1, 44100, 16)) + data), "need 16-bit PCM"},
      {"8 bit", Riff(Chunk("fmt ", Format(1, 1, 16000, 8)) + data), "need 16-bit PCM"},
      {"float", Riff(Chunk("fmt ", Format(3, 1, 16000, 32)) + data), "need 16-bit PCM"},
      {"extensible float", Riff(Chunk("fmt ", Format(3, 1, 16000, 16, true)) + data),
       "need 16-bit PCM"},
      {"format chunk longer than the file", Riff(Chunk("fmt ", kPcm, 0x7FFFFFF0)),
       "truncated format chunk"},
      {"format chunk too short", Riff(Chunk("fmt ", kPcm.substr(0, 12))),
       "truncated format chunk"},
      {"data before format", Riff(data + Chunk("fmt ", kPcm)), "data chunk before format"},
      {"no data", Riff(Chunk("fmt ", kPcm)), "no data chunk"},
      {"no format", Riff(Chunk("LIST", "abcd")), "no format chunk"},
      {"chunk size past the end", Riff(Chunk("LIST", "ab", 0xFFFFFFFF)), "no format chunk"},
      {"header cut inside a chunk header", Riff(Chunk("fmt ", kPcm) + "dat"), "no data chunk"},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> got;
    std::string error;
    EXPECT_FALSE(ParsePcm16MonoWav(Bytes(c.file), &got, &error)) << c.what;
    // Only part of the message is compared, since the format refusal goes on to quote the values
    // it found.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

TEST(WavReader, NamesTheFileItCannotUse) {
  testsupport::TempDir dir;
  std::vector<int16_t> got;
  std::string error;
  EXPECT_FALSE(ReadPcm16MonoWav(dir.file("missing.wav"), &got, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("missing.wav"));
  testsupport::writeFile(dir.file("junk.wav"), "junk");
  EXPECT_FALSE(ReadPcm16MonoWav(dir.file("junk.wav"), &got, &error));
  EXPECT_EQ(error, dir.file("junk.wav") + ": not a RIFF/WAVE file");
  // The same got and error served the failed reads before, so this also shows that a success does
  // not depend on fresh arguments.
  testsupport::writeFile(dir.file("good.wav"),
                         Riff(Chunk("fmt ", kPcm) + Chunk("data", Samples(kSamples))));
  EXPECT_TRUE(ReadPcm16MonoWav(dir.file("good.wav"), &got, &error)) << error;
  EXPECT_EQ(got, kSamples);
}

}  // namespace
