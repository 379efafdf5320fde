// The dump program must write exactly what the engine's filter bank computes
// for the same audio, frame count included, in both output forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "utils/fbank.h"

namespace {

// Builds a canonical 44-byte header followed by the samples, all little-endian. The RIFF size is
// 36 + n because it counts what follows it: 4 bytes of WAVE, 24 of the format chunk, 8 of the data
// header and the n sample bytes. For 16000 samples n is 32000 and the field holds 32036.
std::string Wav(const std::vector<int16_t>& samples) {
  auto put = [](std::string* s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t n = static_cast<uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  put(&s, 36 + n, 4);
  s += "WAVEfmt ";
  put(&s, 16, 4);
  put(&s, 1, 2);
  put(&s, 1, 2);
  put(&s, 16000, 4);
  put(&s, 32000, 4);
  put(&s, 2, 2);
  put(&s, 16, 2);
  s += "data";
  put(&s, n, 4);
  for (int16_t x : samples) put(&s, static_cast<uint16_t>(x), 2);
  return s;
}

// Copies with memcpy because a string's bytes carry no alignment promise for float. skip must not
// exceed bytes.size(), as the subtraction is unsigned; a tail shorter than one float is dropped.
std::vector<float> Floats(const std::string& bytes, size_t skip) {
  std::vector<float> out((bytes.size() - skip) / sizeof(float));
  std::memcpy(out.data(), bytes.data() + skip, out.size() * sizeof(float));
  return out;
}

TEST(FbankDump, WritesTheEnginesFeatures) {
  // A second of a chirp over a little noise, so that every band carries energy.
  std::vector<int16_t> samples(16000);
  // A fixed seed makes the noise, and so the expected features, the same on every run.
  uint32_t state = 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Unsigned arithmetic wraps by definition. The noise comes from the upper half of the state
    // and lies in -100..99, so a sample stays within about 8100 of zero and fits 16 bits.
    state = state * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / 16000.0;
    samples[i] = static_cast<int16_t>(8000.0 * std::sin(2 * 3.141592653589793 * (200.0 + 3000.0 * t) * t) +
                                      static_cast<int>((state >> 16) % 200) - 100);
  }
  std::vector<float> scaled(samples.size());
  // The factor is 1 / 32768, which maps the 16-bit range onto [-1, 1).
  for (size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 0.000030517578125f;
  wenet::Fbank fbank(64, 16000, 512, 160);
  std::vector<std::vector<float>> frames;
  // A 512-sample window moved by 160 fits 1 + (16000 - 512) / 160 = 97 times, rounded down.
  ASSERT_EQ(fbank.Compute(scaled, &frames), 97);
  std::vector<float> want;
  for (const auto& f : frames) want.insert(want.end(), f.begin(), f.end());

  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("a.wav"), Wav(samples));

  auto raw = testsupport::runProcess({FBANK_DUMP, dir.file("a.wav")});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(Floats(raw.out, 0), want);

  auto npy = testsupport::runProcess({FBANK_DUMP, dir.file("a.wav"), dir.file("a.npy")});
  ASSERT_EQ(npy.status, 0) << npy.err;
  const std::string file = testsupport::readFile(dir.file("a.npy"));
  ASSERT_GE(file.size(), 10u);
  // In the .npy format, bytes 8 and 9 hold the little-endian length of the text that follows the
  // first 10 bytes.
  const size_t header = 10 + (static_cast<uint8_t>(file[8]) | (static_cast<uint8_t>(file[9]) << 8));
  EXPECT_EQ(header % 64, 0u);
  EXPECT_NE(file.find("'shape': (97, 64)"), std::string::npos);
  EXPECT_EQ(Floats(file, header), want);

  testsupport::writeFile(dir.file("list"), dir.file("a.wav") + " " + dir.file("b.f32") + "\n");
  // The shell is there only to redirect the list to standard input.
  auto batch = testsupport::runProcess(
      {"/bin/sh", "-c", std::string(FBANK_DUMP) + " --batch < " + dir.file("list")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(Floats(testsupport::readFile(dir.file("b.f32")), 0), want);
}

TEST(FbankDump, RefusesBadInputWithAReason) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("junk.wav"), "junk");
  // One sample less than the 512-sample window, so the file is valid but yields no frame.
  testsupport::writeFile(dir.file("short.wav"), Wav(std::vector<int16_t>(511)));
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {{FBANK_DUMP}, 2, "usage: fbank_dump", ""},
      {{FBANK_DUMP, "--frames"}, 2, "usage: fbank_dump", ""},
      {{FBANK_DUMP, dir.file("junk.wav")}, 1, "not a RIFF/WAVE file", ""},
      {{FBANK_DUMP, dir.file("none.wav")}, 1, "cannot open", ""},
      {{FBANK_DUMP, dir.file("short.wav"), dir.file("no/such/dir.npy")}, 1, "cannot create", ""},
      // Too short for one frame: a valid, empty result.
      {{FBANK_DUMP, dir.file("short.wav")}, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto r = testsupport::runProcess(c.argv);
    EXPECT_EQ(r.status, c.status) << c.argv.back();
    // An empty expected text is found at position 0, so the successful case accepts whatever is on
    // standard error.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.out) << c.argv.back();
  }
}

}  // namespace
