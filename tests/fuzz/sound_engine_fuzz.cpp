// The sound engine's C interface driven by the input: InitEngine with any block length,
// IdentifyVoice with blocks of that length (or none), DeInitEngine, in any order. The
// network's scores come from the input too, so windows report events or not.
#include <cstdint>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "fuzz_input.h"
#include "rknn_fixture.h"
#include "sound_fixture.h"

using fuzzing::FuzzInput;

namespace {

// The network answers every window with scores the input chooses.
void writeModels(const std::string &dir, FuzzInput &in) {
    std::vector<float> scores(testsupport::kClasses, 0.0f);
    for (int n = in.takeInRange(0, 4); n > 0; --n)
        scores[static_cast<size_t>(in.takeInRange(0, testsupport::kClasses - 1))] = in.take<float>();
    rknn_fixture::write(dir + "cedmini5s.rknn", testsupport::soundModel({scores}));
    static const std::string labels = testsupport::numberedLabels();
    fuzzing::writeBytes(dir + "clszh.txt", labels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const std::string dir = fuzzing::scratchDir() + "/";
    writeModels(dir, in);
    static ISedCallBack callback;  // the default Notify: events are taken and ignored
    int block = 0;                 // the length the engine was started with
    std::vector<short> pcm;
    while (in.left() > 0) {
        switch (in.takeInRange(0, 3)) {
        case 0: {
            const int length = in.takeInRange(-2, 4000);
            if (InitEngine(0, length, dir.c_str(), &callback) == 0 && block == 0) block = length;
            break;
        }
        case 1:
            // The host hands over whole blocks; a window takes about 80,000 samples, so
            // each block is repeated to reach one now and then.
            if (block > 0) {
                pcm.assign(static_cast<size_t>(block), in.take<short>());
                for (int n = in.takeInRange(1, 64); n > 0; --n) IdentifyVoice(pcm.data());
            }
            break;
        case 2:
            IdentifyVoice(nullptr);
            break;
        default:
            DeInitEngine();
            block = 0;
        }
    }
    DeInitEngine();
    return 0;
}
