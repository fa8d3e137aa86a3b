/* Shared definitions of the C-linkage signal engine: export macro and status codes. */
#ifndef SPEECH_DSP_ENGINE_COMMON_H
#define SPEECH_DSP_ENGINE_COMMON_H

#if defined(SPEECH_DSP_STATIC)
#define SPEECH_DSP_API
#elif defined(_WIN32)
#define SPEECH_DSP_API __declspec(dllexport)
#else
#define SPEECH_DSP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define SPEECH_DSP_EXTERN_C_BEGIN extern "C" {
#define SPEECH_DSP_EXTERN_C_END }
#else
#define SPEECH_DSP_EXTERN_C_BEGIN
#define SPEECH_DSP_EXTERN_C_END
#endif

/* Status codes returned by the engine creation functions. */
#define SPEECH_DSP_OK 0
#define SPEECH_DSP_ERR_RADIX2EXP (-100) /* exponent outside [1, 30] */
#define SPEECH_DSP_ERR_NOMEM (-101)     /* storage could not be obtained */
#define SPEECH_DSP_ERR_ARG (-102)       /* a setting no default can replace */
#define SPEECH_DSP_ERR_SIMD (-103)      /* SPEECH_DSP_SIMD names a path this process cannot run (engine/simd/simd.h) */
#define SPEECH_DSP_ERR_STATE (-104)     /* a call the object's state does not allow */

/* Bits of the one NaN the engines return: the positive quiet NaN without
 * payload (std::numeric_limits<float>::quiet_NaN(), NumPy's float32 nan).
 * Every NaN result of a transform, resampler or STFT call has these bits,
 * whatever the sign or payload of the NaNs that produced it and whichever
 * kernel ran. */
#define SPEECH_DSP_NAN_BITS 0x7FC00000u

#endif
