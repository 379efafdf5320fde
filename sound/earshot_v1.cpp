#include "earshot_v1.h"

#include <chrono>
#include <thread>
#include <vector>

#include "earshot_log.h"

namespace {
const char *const kSdkRevision = "1.0.0.8";
}  // namespace

void *DecodeThread(void *arg) {
    earshot_v1 *engine = static_cast<earshot_v1 *>(arg);
    // No pause of its own: the thread waits inside Decode for audio.
    while (engine->IsRunning()) engine->DecodeAsync();
    return nullptr;
}

earshot_v1::earshot_v1() = default;

earshot_v1::~earshot_v1() { DeInitEngine(); }

int earshot_v1::InitEngine(int nReserved, int nSamplesPerBlock, const char *modelDir,
                           ISedCallBack *pCallBack) {
    if (pCallBack == nullptr) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: earshot_v1: m_pCallBack is null", "InitEngine");
        return -1;
    }
    EarshotLog(EarshotLogLevel::Debug, kTagEngine, "%s: sdkRevision: %s\n", "InitEngine", kSdkRevision);
    if (m_bInited) {
        EarshotLog(EarshotLogLevel::Warn, kTagEngine, "%s: already inited!", "InitEngine");
        return 0;
    }

    m_pCallBack = pCallBack;
    if (modelDir == nullptr) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: Load failed, bad model path %p", "InitEngine",
                   static_cast<const void *>(modelDir));
        return -2;
    }
    // IdentifyVoice copies this many samples from every block; a negative count
    // cannot describe a block.
    if (nSamplesPerBlock < 0) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: bad samples per block %d", "InitEngine",
                   nSamplesPerBlock);
        return -4;
    }

    m_pSed.reset(new TzSed);
    if (m_pSed->LoadModel(nReserved, nSamplesPerBlock, modelDir) != 0) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: load module from mem failed", "InitEngine");
        m_pSed.reset();
        return -3;
    }

    m_nSamplesPerBlock = nSamplesPerBlock;
    m_bInited = true;
    m_bRunning = true;

    pthread_t thread;
    const int ret = pthread_create(&thread, nullptr, DecodeThread, this);
    if (ret != 0) {
        // Without the thread no window would ever be analysed; an engine that
        // looks initialised but never reports is worse than a clear failure.
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: create decode thread failed! ret=%d", "InitEngine",
                   ret);
        m_bRunning = false;
        m_bInited = false;
        m_pSed.reset();
        return -5;
    }
    m_decodeThread = thread;

    EarshotLog(EarshotLogLevel::Debug, kTagEngine, "%s: Init EARSHOT success!", "InitEngine");
    return 0;
}

int earshot_v1::DeInitEngine() {
    EarshotLog(EarshotLogLevel::Debug, kTagEngine, "DeInit %s: sdkRevision: %s\n", "DeInitEngine", kSdkRevision);
    if (!m_bInited) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: already deinited!", "DeInitEngine");
        return 0;
    }

    m_bRunning = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_decodeThread != 0) {
        // Wakes the thread out of its wait for audio; its Decode returns and the
        // loop sees m_bRunning cleared.
        m_pSed->EndDecode();
        pthread_join(m_decodeThread, nullptr);
        m_decodeThread = 0;
    }
    m_pSed.reset();

    m_bInited = false;
    EarshotLog(EarshotLogLevel::Debug, kTagEngine, "%s: DeInit EARSHOT success!", "DeInitEngine");
    return 0;
}

int earshot_v1::IdentifyVoice(short *pcm) {
    if (!m_bInited) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: please init model first!", "IdentifyVoice");
        return 0;
    }
    if (pcm == nullptr) {
        EarshotLog(EarshotLogLevel::Error, kTagEngine, "%s: pcm is null", "IdentifyVoice");
        return -1;
    }
    // The classifier gets its own copy; nothing keeps pointing into the host's buffer.
    m_pSed->AcceptWaveform(std::vector<int16_t>(pcm, pcm + m_nSamplesPerBlock));
    return 0;
}

bool earshot_v1::IsRunning() const { return m_bRunning; }

void earshot_v1::DecodeAsync() { m_pSed->Decode(m_pCallBack); }
