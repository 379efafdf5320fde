// The sound engine object: owns the classifier and the decoding thread that feeds
// it, between InitEngine and DeInitEngine.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "earshot_api.h"
#include "sed_impl.h"

class earshot_v1 {
public:
    earshot_v1();
    virtual ~earshot_v1();

    earshot_v1(const earshot_v1 &) = delete;
    earshot_v1 &operator=(const earshot_v1 &) = delete;

    int InitEngine(int nReserved, int nSamplesPerBlock, const char *modelDir, ISedCallBack *pCallBack);
    int DeInitEngine();
    int IdentifyVoice(short *pcm);

    bool IsRunning() const;
    void DecodeAsync();

protected:
    friend struct EarshotProbe;

    bool m_bInited = false;
    // Cleared on the host's thread, read on the decoding thread.
    std::atomic<bool> m_bRunning{false};
    int m_nSamplesPerBlock = 0;
    std::unique_ptr<TzSed> m_pSed;
    ISedCallBack *m_pCallBack = nullptr;
    pthread_t m_decodeThread = 0;
};

// Entry of the decoding thread; arg is the engine object.
void *DecodeThread(void *arg);
