// Writes the sound engine's filter-bank features for 16 kHz mono 16-bit WAV
// files, computed by the engine's own pipeline with the engine's settings, so
// that a network trained on them sees exactly what it will see on the device.
//
//   fbank_dump IN.wav [OUT]      OUT: a .npy file, or raw float32 when it has
//                                another name; standard output when absent or "-"
//   fbank_dump --batch           reads "IN.wav OUT" pairs, one per line, from
//                                standard input (one process for many files)
//
// Output: frames × 64 float32 values, frame after frame, little-endian.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "feature_settings.h"
#include "wav_reader.h"

namespace {

std::vector<float> Features(const std::vector<int16_t>& samples,
                            size_t* frames) {
  const wenet::FeaturePipelineConfig config = earshot_features::EngineFeatureConfig();
  wenet::FeaturePipeline pipeline(config);
  pipeline.AcceptWaveform(samples);
  pipeline.set_input_finished();
  std::vector<float> out;
  std::vector<float> frame;
  *frames = 0;
  while (pipeline.ReadOne(&frame)) {
    out.insert(out.end(), frame.begin(), frame.end());
    ++*frames;
  }
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string NpyHeader(size_t frames, size_t bins) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                     std::to_string(frames) + ", " + std::to_string(bins) +
                     "), }";
  // Magic, version 1.0, header length; the whole header is padded with blanks
  // to a multiple of 64 bytes and ends in a newline.
  const size_t fixed = 10;
  size_t total = fixed + dict.size() + 1;
  total = (total + 63) / 64 * 64;
  dict.append(total - fixed - dict.size() - 1, ' ');
  dict.push_back('\n');
  std::string header("\x93NUMPY\x01\x00", 8);
  header.push_back(static_cast<char>(dict.size() & 0xFF));
  header.push_back(static_cast<char>(dict.size() >> 8));
  return header + dict;
}

bool Write(const std::string& out_path, const std::vector<float>& feats,
           size_t frames, std::string* error) {
  const bool to_stdout = out_path.empty() || out_path == "-";
  std::FILE* f = to_stdout ? stdout : std::fopen(out_path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + out_path;
    return false;
  }
  bool ok = true;
  if (EndsWith(out_path, ".npy")) {
    const std::string header = NpyHeader(frames, 64);
    ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  }
  if (ok && !feats.empty()) {
    ok = std::fwrite(feats.data(), sizeof(float), feats.size(), f) ==
         feats.size();
  }
  ok = (to_stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
  if (!ok) *error = "cannot write " + (to_stdout ? "standard output" : out_path);
  return ok;
}

bool Convert(const std::string& in_path, const std::string& out_path) {
  std::vector<int16_t> samples;
  std::string error;
  if (!ReadPcm16MonoWav(in_path, &samples, &error)) {
    std::cerr << "fbank_dump: " << error << "\n";
    return false;
  }
  size_t frames = 0;
  const std::vector<float> feats = Features(samples, &frames);
  if (!Write(out_path, feats, frames, &error)) {
    std::cerr << "fbank_dump: " << error << "\n";
    return false;
  }
  return true;
}

int Batch() {
  std::string line;
  int failures = 0;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string in_path, out_path;
    if (!(fields >> in_path)) continue;
    if (!(fields >> out_path) || out_path == "-") {
      std::cerr << "fbank_dump: batch line needs an input and an output file: "
                << line << "\n";
      ++failures;
      continue;
    }
    if (!Convert(in_path, out_path)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--batch") == 0) return Batch();
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::cerr << "usage: fbank_dump IN.wav [OUT.npy|OUT.f32|-]\n"
                 "       fbank_dump --batch   (lines \"IN.wav OUT\" on stdin)\n";
    return 2;
  }
  return Convert(argv[1], argc == 3 ? argv[2] : "-") ? 0 : 1;
}
