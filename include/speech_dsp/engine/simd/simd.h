/*
 * Vector paths: one process-wide choice shared by every engine.
 *
 * Every path gives the same bits as the scalar one (vectors only run
 * independent operations side by side, and nothing is fused into an FMA), so
 * the choice affects speed only. The environment variable SPEECH_DSP_SIMD
 * (`scalar`, `sse2`, `avx2`, `avx512`, `neon`) forces one path for the whole
 * process, e.g. to reproduce a result or to test each path; unset or empty
 * selects the best path this CPU and build run. The variable is read once,
 * when an engine first asks. A name that is unknown, or a path this CPU or
 * build cannot run, is refused: the path is then never executed, and engine
 * creation (fftObj_new, stftObj_new, resampleObj_new*) fails with
 * SPEECH_DSP_ERR_SIMD while simd_refusal() says why.
 *
 * All functions are thread-safe.
 */
#ifndef SPEECH_DSP_ENGINE_SIMD_H
#define SPEECH_DSP_ENGINE_SIMD_H

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

/* Paths by number; engines are given a path by its name (simd_pathName). */
#define SPEECH_DSP_SIMD_SCALAR 0
#define SPEECH_DSP_SIMD_SSE2 1
#define SPEECH_DSP_SIMD_AVX2 2
#define SPEECH_DSP_SIMD_AVX512 3
#define SPEECH_DSP_SIMD_NEON 4

/* The path of this process: SPEECH_DSP_SIMD if set and runnable, else the
 * best one; -1 when SPEECH_DSP_SIMD was refused. */
SPEECH_DSP_API int simd_processPath(void);
/* Why SPEECH_DSP_SIMD was refused (a static string), or NULL. */
SPEECH_DSP_API const char* simd_refusal(void);
/* "scalar", "sse2", "avx2", "avx512", "neon"; NULL for another number. */
SPEECH_DSP_API const char* simd_pathName(int path);
/* The number of a path name, -1 for an unknown name or NULL. */
SPEECH_DSP_API int simd_pathOfName(const char* name);
/* 1 when this CPU and build can run the path, else 0. */
SPEECH_DSP_API int simd_pathSupported(int path);

SPEECH_DSP_EXTERN_C_END

#endif
