/*
 * Internal: the vector vocabularies, one small struct per instruction set
 * (scalar.h, sse2.h, avx2.h, avx512.h, neon.h; wide.h builds more lanes from
 * narrower vectors) that every engine's kernels are written against once.
 *
 * What every vocabulary offers: kLanes; T; load, store (unaligned), bcast
 * (one float to all lanes), set1, add, sub, mul, neg (sign flip),
 * canonicalNaN (each NaN lane becomes the canonical NaN), reverse (lane
 * order), keepFirst(v, n) (lanes >= n become -0.0f, which any sum absorbs
 * unchanged), keepWhere(v, keep) (lanes whose keep[l], 0 or -1, is 0 become
 * -0.0f), transpose (an L x L block in L vectors), the shuffles
 * deinterleave2 (even and odd floats of two vectors), interleave2 (its
 * inverse), deinterleave4 (columns of the L x 4 matrix held row-major in four
 * vectors) and its inverse interleave4. Vocabularies wider than 4 lanes add
 * spread4 (lane l takes p[l / 4]) and interleave4Quads (interleave4 on groups
 * of four floats). There is deliberately no fused multiply-add:
 * every path must round as the scalar one does.
 *
 * For evaluations in double (the float logarithm), scalar, SSE2, AVX2,
 * AVX-512 and NEON add the float lanes' bit patterns as I32 (bitsOf,
 * floatsOf, set1I, subI wrapping, andI, shiftRightI<n> arithmetic) and the
 * same lanes as doubles in F64 (toDouble, toDoubleI from I32, toFloat
 * rounding to nearest, set1D, loadD, storeD, addD, subD, mulD, gatherD(table,
 * I32 rows)), with comparisons as lane bit masks (maskLessEqual of floats,
 * maskEqualD of doubles; false where a lane is NaN).
 *
 * Avx2PairVocabulary (avx2.h) is 16 lanes of two AVX2 vectors with the
 * arithmetic members and keepWhere only.
 *
 * The AVX2 and AVX-512F vocabularies carry their instruction set's target
 * options, so kernels instantiated with them must be compiled under the same
 * options (engine/simd/target.h).
 */
#ifndef SPEECH_DSP_ENGINE_SIMD_VOCABULARY_H
#define SPEECH_DSP_ENGINE_SIMD_VOCABULARY_H

#include "engine/simd/avx2.h"
#include "engine/simd/avx512.h"
#include "engine/simd/neon.h"
#include "engine/simd/scalar.h"
#include "engine/simd/sse2.h"
#include "engine/simd/target.h"
#include "engine/simd/wide.h"

#endif
