#include "sed_impl.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "earshot_log.h"
#include "feature_settings.h"

static_assert(earshot_features::kFeatureBins == AudioRecognitionImpl::kBins, "the network takes one frame as one row");

namespace {

const char *const kLabelFileName = "clszh.txt";
constexpr int kWindowFrames = AudioRecognitionImpl::kFrames;
constexpr int kTopCount = 3;
constexpr double kReportThreshold = 0.1;

constexpr int kReportableClasses[] = {23,  24,  25,  26,  74,  78,  80,  323,
                                      324, 325, 395, 396, 397, 398, 399, 400};

bool isReportable(int classIndex) {
    return std::find(std::begin(kReportableClasses), std::end(kReportableClasses), classIndex) !=
           std::end(kReportableClasses);
}

// The k best class indices, best first, found in one pass with a k-element heap
// whose top is the weakest kept entry. A later index must beat that entry
// strictly, so among equal scores at the cut-off the lower index stays.
std::vector<int> topClasses(const std::vector<float> &scores, int k) {
    auto weaker = [&scores](int a, int b) {
        if (scores[a] != scores[b]) return scores[a] > scores[b];
        return a < b;  // of two equal scores the higher index is the weaker
    };
    std::vector<int> heap;
    for (int i = 0; i < k; ++i) heap.push_back(i);
    std::make_heap(heap.begin(), heap.end(), weaker);
    for (int i = k; i < static_cast<int>(scores.size()); ++i) {
        if (scores[i] > scores[heap.front()]) {
            std::pop_heap(heap.begin(), heap.end(), weaker);
            heap.back() = i;
            std::push_heap(heap.begin(), heap.end(), weaker);
        }
    }
    std::sort_heap(heap.begin(), heap.end(), weaker);
    return heap;
}

void pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

TzSed::TzSed() = default;

TzSed::~TzSed() {
    m_bRunning = false;
    pause10ms();
    if (m_pFeatPipeline) {
        // Reset first: the pipeline may already be finished, and finishing it twice
        // is fatal.
        m_pFeatPipeline->Reset();
        m_pFeatPipeline->set_input_finished();
        pause10ms();
        m_pFeatPipeline.reset();
    }
    // The pipeline holds a reference to its configuration, so it goes first.
    m_pFeatConfig.reset();
    m_pSpotter.reset();
    m_labels.clear();
}

int TzSed::LoadModel(int /*nReserved*/, int /*nSamplesPerBlock*/, const char *modelDir) {
    if (m_bInited) {
        EarshotLog(EarshotLogLevel::Warn, kTagSed, "%s: already inited!", "LoadModel");
        return 0;
    }

    m_pSpotter = std::make_shared<AudioRecognitionImpl>();
    if (m_pSpotter->LoadModel(modelDir) != 0) {
        EarshotLog(EarshotLogLevel::Error, kTagSed, "%s: m_pSpotter load model failed", "LoadModel");
        return -1;
    }

    m_pFeatConfig = std::make_shared<wenet::FeaturePipelineConfig>(earshot_features::EngineFeatureConfig());
    m_pFeatPipeline = std::make_shared<wenet::FeaturePipeline>(*m_pFeatConfig);

    // No separator is inserted: the directory is expected to end in "/".
    m_labels = __readLabels(std::string(modelDir) + kLabelFileName);

    m_bInited = true;
    m_bRunning = true;
    return 0;
}

std::vector<std::string> TzSed::__readLabels(const std::string &path) {
    std::vector<std::string> labels;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        std::cerr << "Unable to open file\n";
        return labels;
    }
    // A line reads "<anything> <label>": the label is what follows the first blank,
    // byte for byte (a carriage return included). A line without a blank names no
    // class and takes no index.
    std::string line;
    while (std::getline(file, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) labels.push_back(line.substr(blank + 1));
    }
    return labels;
}

void TzSed::AcceptWaveform(std::vector<int16_t> samples) {
    if (m_pFeatPipeline) m_pFeatPipeline->AcceptWaveform(samples);
}

int TzSed::Decode(ISedCallBack *callback) {
    if (!m_bRunning) return 0;
    std::vector<std::vector<float>> frames;
    do {
        // A short window only comes back once the pipeline is finished, and
        // EndDecode clears m_bRunning before finishing it, so __Forward then
        // analyses nothing.
        m_pFeatPipeline->Read(kWindowFrames, &frames);
        const int ret = __Forward(std::move(frames), callback);
        if (ret != 0) return ret;
    } while (m_bRunning);
    return 0;
}

int TzSed::__Forward(std::vector<std::vector<float>> feats, ISedCallBack *callback) {
    if (!m_pSpotter || !m_bRunning) {
        printf("### %s LINE_%d\n", "__Forward", 124);
        return 1;
    }

    std::vector<float> scores;
    m_pSpotter->Forward(feats, scores);
    if (scores.empty()) return 0;

    const std::vector<int> top = topClasses(scores, std::min(kTopCount, static_cast<int>(scores.size())));
    bool reported = false;
    for (size_t rank = 0; rank < top.size(); ++rank) {
        const int classIndex = top[rank];
        const float score = scores[classIndex];
        // The rest score no higher. Written as "not at least" so that a NaN from a
        // broken network is never reported as an event.
        if (!(static_cast<double>(score) >= kReportThreshold)) break;
        if (classIndex >= static_cast<int>(m_labels.size())) {
            std::cerr << "Index out of range: " + std::to_string(classIndex) + "\n" << std::flush;
            continue;
        }
        if (!isReportable(classIndex)) continue;
        if (callback == nullptr) {
            EarshotLog(EarshotLogLevel::Error, kTagSed, "%s: m_pCallBack is null", "__Forward");
            continue;
        }
        callback->Notify(classIndex, score);
        // Formatted apart so the host's std::cout keeps its own number format.
        std::ostringstream line;
        line << "Result " << rank + 1 << ": " << "Score: " << std::fixed << std::setprecision(6) << score
             << ", " << "Label: " << m_labels[classIndex] << '\n';
        std::cout << line.str() << std::flush;
        reported = true;
    }

    if (reported) {
        // The audio queued so far belongs to the event just reported; the next
        // window starts from what the host passes in after this point.
        m_pFeatPipeline->Reset();
        EarshotLog(EarshotLogLevel::Debug, kTagSed, "%s: REGOK reset buff.", "__Forward");
        // One write, as for the result lines: another thread's output never splits it.
        std::cout << "=============reset on============\n" << std::flush;
    }
    return 0;
}

void TzSed::EndDecode() {
    m_bRunning = false;
    if (m_pFeatPipeline) m_pFeatPipeline->set_input_finished();
}

void TzSed::Reset() { m_bResetRequested = true; }
