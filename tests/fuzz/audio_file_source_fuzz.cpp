// sound-run's file reader on any bytes: whatever format libsndfile takes them for, with
// or without --strict, read to the end in blocks of any length.
#include <cstdint>
#include <string>
#include <vector>

#include "audio_file_source.h"
#include "fuzz_input.h"

using fuzzing::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const bool strict = in.take<uint8_t>() & 1;
    std::vector<int16_t> block(static_cast<size_t>(in.takeInRange(1, 4096)));
    const std::string path = fuzzing::scratchDir() + "/input";
    fuzzing::writeBytes(path, in.rest());
    runner::AudioFileSource source;
    std::string error;
    if (!source.open(path, strict, error)) return 0;
    // A header may claim any length; what the file holds ends the loop.
    while (source.read(block.data(), block.size(), error) > 0) {
    }
    return 0;
}
