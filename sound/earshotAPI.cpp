/*
 * Forwards each exported C call to the one process-wide engine and returns its result unchanged,
 * so hosts need no object handle.
 */
#include "earshotAPI.h"

#include "earshot.h"

extern "C" {

int InitEngine(int nReserved, int nSamplesPerBlock, const char *modelDir, ISedCallBack *pCallBack) {
    return earshot::GetInstance()->InitEngine(nReserved, nSamplesPerBlock, modelDir, pCallBack);
}

int DeInitEngine(void) { return earshot::GetInstance()->DeInitEngine(); }

int IdentifyVoice(short *pcm) { return earshot::GetInstance()->IdentifyVoice(pcm); }

}  // extern "C"
