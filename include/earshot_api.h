/*
 * libearshot: sound event detection on a stream of 16-bit mono PCM at 16000 Hz.
 *
 * Usage:
 *   1. Derive a class from ISedCallBack and override Notify.
 *   2. InitEngine(0, samples_per_block, model_dir, &callback)
 *        loads model_dir/cedmini5s.rknn and the label file model_dir + "clszh.txt"
 *        (no separator is inserted before the label file's name, so pass the
 *        directory with a trailing '/'), then starts the engine's decoding thread.
 *   3. IdentifyVoice(block) for every block of samples_per_block samples, in order.
 *   4. DeInitEngine() - stops the decoding thread and frees everything; the engine
 *      may be initialised again afterwards.
 *
 * The engine analyses consecutive, non-overlapping windows of about 5 s of audio.
 * Of each window's three best classes, those of the engine's sixteen reportable
 * classes that score at least 0.1 are passed to Notify, best first. After a window
 * with a report, the audio queued so far is discarded: the next window is built only
 * from blocks passed in after the report.
 *
 * Threading contract:
 *   - Notify runs on the engine's own decoding thread, never on the caller's thread.
 *     It must be safe against the host's other threads, should return quickly (the
 *     next window waits for it), and must not call InitEngine or DeInitEngine.
 *   - InitEngine and DeInitEngine must not run while another of the three functions
 *     runs on a different thread. IdentifyVoice may be called from any one thread
 *     at a time while the engine is initialised.
 *   - The callback object is not owned by the engine and must outlive it (until
 *     DeInitEngine has returned).
 *
 * Diagnostics are written to standard output (debug, warnings, result lines) and
 * standard error (errors).
 */
#ifndef EARSHOT_API_H
#define EARSHOT_API_H

#ifdef __cplusplus

/* The host's receiver of sound events. */
class ISedCallBack {
public:
    virtual ~ISedCallBack() {}
    /* classIndex: the class's position in the label file (counting kept lines from
     * 0); score: the network's score for it in the analysed window, at least 0.1.
     * The engine ignores the returned value. Called on the engine's thread. */
    virtual int Notify(int classIndex, float score) {
        (void)classIndex;
        (void)score;
        return -1;
    }
};

extern "C" {
#else
/* C code can pass a callback object created by C++ code through this name. */
typedef struct ISedCallBack ISedCallBack;
#endif

/* Loads the models and starts the decoding thread.
 *   nReserved         no effect.
 *   nSamplesPerBlock  samples in every block later given to IdentifyVoice (>= 0).
 *   modelDir          directory of "cedmini5s.rknn" and "clszh.txt"; read only
 *                     during this call.
 *   pCallBack         the host's callback object (see above).
 * Returns 0 on success, and also when already initialised (the running engine then
 * keeps its callback, block length and models);
 *   -1  pCallBack is NULL (nothing changes, even when initialised)
 *   -2  modelDir is NULL
 *   -3  the network could not be loaded
 *   -4  nSamplesPerBlock is negative
 *   -5  the decoding thread could not be started
 * After a failure the engine is not initialised and holds no models. */
int InitEngine(int nReserved, int nSamplesPerBlock, const char *modelDir, ISedCallBack *pCallBack);

/* Stops the decoding thread (a window being analysed is finished first) and frees
 * the engine. Always 0; harmless when not initialised. */
int DeInitEngine(void);

/* Hands the engine one block of nSamplesPerBlock samples (the value given to
 * InitEngine); the samples are copied before the call returns. Returns 0, also
 * when the engine is not initialised (the block is then dropped with an error
 * record); -1 when pcm is NULL. */
int IdentifyVoice(short *pcm);

#ifdef __cplusplus
}
#endif

#endif /* EARSHOT_API_H */
