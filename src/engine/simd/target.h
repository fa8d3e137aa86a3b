// Internal: what the build can vectorise for, and the one way a block of code
// is compiled for an instruction set the baseline target lacks.
//
//   SPEECH_DSP_HAS_X86 / SPEECH_DSP_HAS_NEON   which vocabularies exist;
//   SPEECH_DSP_TARGET_AVX2_BEGIN ... _END      functions defined between them
//   SPEECH_DSP_TARGET_AVX512_BEGIN ... _END    use that instruction set;
//   SPEECH_DSP_UNROLL                          before a lane loop that must
//                                              unroll fully (rows in registers).
//
// A block compiled this way may only run after simd_pathSupported() said yes.
// Dispatch, the same in every engine: code written once (a kernel .inc, or a
// loop body) is compiled inside a namespace per target or path (avx2, avx512;
// base or sse2 and neon at the baseline target), and one switch on the path
// number picks what that path runs: a table of function pointers (FFT, FFT of
// any length, decibels, array logarithms, the feature stages' sums) or a
// single kernel (resampler).
// The sources are built with -ffp-contract=off: the AVX targets imply FMA,
// and a fused multiply-add would round differently from the scalar path.
#ifndef SPEECH_DSP_ENGINE_SIMD_TARGET_H
#define SPEECH_DSP_ENGINE_SIMD_TARGET_H

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define SPEECH_DSP_HAS_X86 1
#include <immintrin.h>
#else
#define SPEECH_DSP_HAS_X86 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
#define SPEECH_DSP_HAS_NEON 1
#include <arm_neon.h>
#else
#define SPEECH_DSP_HAS_NEON 0
#endif

#if defined(__clang__)
#define SPEECH_DSP_TARGET_AVX2_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define SPEECH_DSP_TARGET_AVX2_END _Pragma("clang attribute pop")
#define SPEECH_DSP_TARGET_AVX512_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define SPEECH_DSP_TARGET_AVX512_END _Pragma("clang attribute pop")
#define SPEECH_DSP_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define SPEECH_DSP_TARGET_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define SPEECH_DSP_TARGET_AVX2_END _Pragma("GCC pop_options")
// GCC 12's AVX-512 header seeds its "undefined" registers from themselves,
// which -W(maybe-)uninitialized reports at every inlined intrinsic.
#define SPEECH_DSP_TARGET_AVX512_BEGIN                                                                    \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")") _Pragma("GCC diagnostic push")        \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")                                       \
            _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define SPEECH_DSP_TARGET_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#define SPEECH_DSP_UNROLL _Pragma("GCC unroll 16")
#else
#define SPEECH_DSP_UNROLL
#endif

#endif
