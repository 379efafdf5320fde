#include "runner_fixture.h"

#include <sndfile.h>

#include <sstream>
#include <stdexcept>

#include "temp_dir.h"

namespace runnertest {

const std::vector<std::string> kQuietLog{"ZVLOG_LEVEL=error"};

ProcessResult runParcel(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv{PARCEL_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, env);
}

ProcessResult runSound(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv{SOUND_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, env);
}

std::string sourcePath(const std::string &relative) { return std::string(SOURCE_DIR) + "/" + relative; }

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<std::string> linesStartingWith(const std::string &text, char first) {
    std::vector<std::string> out;
    for (const auto &line : lines(text))
        if (!line.empty() && line[0] == first) out.push_back(line);
    return out;
}

std::string jsonField(const std::string &line, const std::string &key) {
    const std::string tag = "\"" + key + "\":";
    size_t pos = line.find(tag);
    if (pos == std::string::npos) return "";
    pos += tag.size();
    std::string value;
    if (pos < line.size() && line[pos] == '"') {
        for (size_t i = pos + 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        return value;
    }
    int depth = 0;
    for (size_t i = pos; i < line.size(); ++i) {
        const char c = line[i];
        if (depth == 0 && (c == ',' || c == '}' || c == ']')) break;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        value += c;
    }
    return value;
}

void writeTinyDetectorModels(const std::string &dir) {
    testsupport::writeFile(dir + "/package_detect.rknn",
                           testsupport::readFile(sourcePath("tests/parcel/data/tiny_detector.onnx")));
}

void writeTinySoundModels(const std::string &dir) {
    testsupport::writeFile(dir + "/cedmini5s.rknn",
                           testsupport::readFile(sourcePath("tests/sound/data/tiny_tagger.onnx")));
    std::string labels;
    for (int c = 0; c < 527; ++c) labels += std::to_string(c) + " label" + std::to_string(c) + "\n";
    testsupport::writeFile(dir + "/clszh.txt", labels);
}

void writeSound(const std::string &path, const std::vector<float> &samples, int rate, int channels, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

// "fLaC", then metadata blocks, each a header byte (bit 7: the last block; 0 in the
// low bits: STREAMINFO) and a 24-bit length. STREAMINFO's total sample count is its
// last 36 bits before the MD5: the low nibble of byte 13 and bytes 14 to 17.
std::string flacClaiming(const std::string &flac, uint64_t total) {
    if (flac.compare(0, 4, "fLaC") != 0 || (flac[4] & 0x7f) != 0 || flac.size() < 8 + 18)
        throw std::runtime_error("not a FLAC file starting with STREAMINFO");
    std::string bytes = flac;
    unsigned char *info = reinterpret_cast<unsigned char *>(&bytes[8]);
    info[13] = static_cast<unsigned char>((info[13] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<unsigned char>(total >> (24 - 8 * i));
    return bytes;
}

std::string flacHeaderOnly(const std::string &flac) {
    size_t at = 4;
    for (;;) {
        if (at + 4 > flac.size()) throw std::runtime_error("FLAC metadata runs past the file");
        const unsigned char *h = reinterpret_cast<const unsigned char *>(&flac[at]);
        const size_t length = (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
        at += 4 + length;
        if (h[0] & 0x80) return flac.substr(0, at);
    }
}

}  // namespace runnertest
