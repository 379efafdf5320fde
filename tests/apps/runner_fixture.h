// Shared pieces of the runner suites: the runners as child processes, model folders
// with tiny networks, sound files, and reading the runners' JSON lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace runnertest {

using testsupport::ProcessResult;

// The runners lower the engine log threshold by starting themselves again unless
// ZVLOG_LEVEL is set; the suites set it to spare that second start. Pass an empty
// environment to run them as a user would.
extern const std::vector<std::string> kQuietLog;
ProcessResult runParcel(const std::vector<std::string> &args, const std::vector<std::string> &env = kQuietLog);
ProcessResult runSound(const std::vector<std::string> &args, const std::vector<std::string> &env = kQuietLog);

// A path inside the source tree.
std::string sourcePath(const std::string &relative);

std::vector<std::string> lines(const std::string &text);
// Lines of `text` whose first character is `first` (the JSON objects among them).
std::vector<std::string> linesStartingWith(const std::string &text, char first);

// The value of `key` in a one-line JSON object: strings unquoted and unescaped,
// anything else as written. Empty when the key is missing.
std::string jsonField(const std::string &line, const std::string &key);

// A models folder for parcel-run whose network marks every bright area as a parcel.
void writeTinyDetectorModels(const std::string &dir);
// A models folder for sound-run whose network scores class c < 501 by the loudness
// of the window's frame c; labels "label<c>".
void writeTinySoundModels(const std::string &dir);

// Writes samples in -1..1 (interleaved when channels > 1) with libsndfile;
// `format` is an SF_FORMAT_* combination.
void writeSound(const std::string &path, const std::vector<float> &samples, int rate, int channels, int format);

// A FLAC file's bytes with the total sample count of its STREAMINFO block set to
// `total` (36 bits), as a crafted header would claim.
std::string flacClaiming(const std::string &flac, uint64_t total);
// A FLAC file's metadata blocks alone: a header without a single frame of audio.
std::string flacHeaderOnly(const std::string &flac);

}  // namespace runnertest
