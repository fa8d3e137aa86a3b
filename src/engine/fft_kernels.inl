/*
 * FFT/DCT kernels, written once against a small vector vocabulary `V`.
 *
 * Deliberately without include guard: engine/fft.cpp includes this file once
 * per instruction set, each time inside a namespace that defines the
 * vocabulary and under that instruction set's target options, so every
 * instantiation is compiled for the instructions its vocabulary uses.
 *
 * Every path computes the same operations in the same order, so all give
 * the same bits: a complex transform is one radix-4 Stockham plan over the
 * whole array (decimation in frequency, a radix-2 pass last when log2(n) is
 * odd), and vectors only run neighbouring butterflies of a pass side by
 * side. No multiply is fused with an add. All data are split arrays (real
 * parts and imaginary parts apart).
 *
 * With one plan, NaNs and infinities land at the same bins on every path;
 * only a NaN's sign and payload could differ (x86 returns the first NaN
 * operand, and the compiler may commute an add or multiply). The steps that
 * write the final outputs therefore store every NaN as the canonical one;
 * infinities and finite values stay as computed.
 */

template <class V>
struct Kernels {
    using T = typename V::T;
    static constexpr size_t L = V::kLanes;

    // Separate roundings: a fused multiply-add would give other bits than the
    // paths without one.
    static inline T mulAdd(T a, T b, T c) { return V::add(V::mul(a, b), c); }
    static inline T mulSub(T a, T b, T c) { return V::sub(V::mul(a, b), c); }

    // Stores a value; final outputs (kOut) with their NaNs made canonical.
    template <bool kOut>
    static inline void emit(float* p, T v) {
        V::store(p, kOut ? V::canonicalNaN(v) : v);
    }
    template <bool kOut>
    static inline void emitOne(float* p, float v) {
        *p = kOut ? ScalarVocabulary::canonicalNaN(v) : v;
    }

    // Whether one of the values is a NaN (inf - inf may also say so, which
    // only costs the canonicalisation it guards). The scalar fix-ups write
    // four results per bin pair; one test instead of eight selects keeps
    // them as cheap as before.
    static inline bool anyNaN(float a, float b, float c, float d) {
        const float probe = (a + b) + (c + d);
        return probe != probe;
    }

    // (xr + i xi) * (wr + i wi)
    static inline void cmul(T& xr, T& xi, T wr, T wi) {
        const T re = mulSub(xr, wr, V::mul(xi, wi));
        const T im = mulAdd(xr, wi, V::mul(xi, wr));
        xr = re;
        xi = im;
    }

    // Radix-4 butterfly in place: inputs a, b, c, d in re/im[0..3] become
    // the outputs 0..3 in natural order. Written for any vocabulary W so that
    // the scalar fix-ups below repeat the vector code exactly.
    template <class W>
    static inline void butterfly4(typename W::T* re, typename W::T* im) {
        using U = typename W::T;
        const U sacR = W::add(re[0], re[2]), sacI = W::add(im[0], im[2]);
        const U dacR = W::sub(re[0], re[2]), dacI = W::sub(im[0], im[2]);
        const U sbdR = W::add(re[1], re[3]), sbdI = W::add(im[1], im[3]);
        const U dbdR = W::sub(re[1], re[3]), dbdI = W::sub(im[1], im[3]);
        re[0] = W::add(sacR, sbdR);
        im[0] = W::add(sacI, sbdI);
        re[2] = W::sub(sacR, sbdR);
        im[2] = W::sub(sacI, sbdI);
        // (a - c) -/+ i (b - d)
        re[1] = W::add(dacR, dbdI);
        im[1] = W::sub(dacI, dbdR);
        re[3] = W::sub(dacR, dbdI);
        im[3] = W::add(dacI, dbdR);
    }

    static inline void loadQuad(const float* xr, const float* xi, size_t at, size_t step, T* re, T* im) {
        for (size_t j = 0; j < 4; ++j) {
            re[j] = V::load(xr + at + j * step);
            im[j] = V::load(xi + at + j * step);
        }
    }

    // Pass twiddles: six arrays of `quarter` floats (W^p, W^2p, W^3p, real
    // and imaginary parts), W = W_len.
    static inline void twiddleQuad(T* re, T* im, const T* w) {
        cmul(re[1], im[1], w[0], w[1]);
        cmul(re[2], im[2], w[2], w[3]);
        cmul(re[3], im[3], w[4], w[5]);
    }

    // Pass of sub-transform length `len` and stride s (len * s == n): for
    // t = p s + q < n/4, the butterfly of x[t + j n/4] (j = 0..3) goes, times
    // W_len^(j p) for p > 0, to y[q + s (4p + j)]. Here s >= L: a vector
    // holds neighbouring q of one p.
    template <bool kOut>
    static void radix4Columns(const float* xr, const float* xi, float* yr, float* yi, size_t n, size_t len,
                              size_t s, const float* tw) {
        const size_t quarter = len / 4;
        const size_t inStep = n / 4;
        for (size_t p = 0; p < quarter; ++p) {
            T w[6];
            for (size_t c = 0; c < 6; ++c) {
                w[c] = V::bcast(tw + c * quarter + p);
            }
            const float* inR = xr + p * s;
            const float* inI = xi + p * s;
            float* outR = yr + 4 * p * s;
            float* outI = yi + 4 * p * s;
            for (size_t q = 0; q < s; q += L) {
                T re[4], im[4];
                loadQuad(inR, inI, q, inStep, re, im);
                butterfly4<V>(re, im);
                if (p > 0) {
                    twiddleQuad(re, im, w);
                }
                for (size_t j = 0; j < 4; ++j) {
                    emit<kOut>(outR + q + j * s, re[j]);
                    emit<kOut>(outI + q + j * s, im[j]);
                }
            }
        }
    }

    // The same pass for s < L (s is 1 or 4): a vector holds L/s consecutive
    // p, so twiddles vary across lanes and the outputs interleave.
    template <size_t S, bool kOut>
    static void radix4Spread(const float* xr, const float* xi, float* yr, float* yi, size_t n, size_t len,
                             const float* tw) {
        const size_t quarter = len / 4;
        const size_t inStep = n / 4;
        for (size_t t = 0; t < inStep; t += L) {
            T re[4], im[4];
            loadQuad(xr, xi, t, inStep, re, im);
            butterfly4<V>(re, im);
            if (quarter > 1) {
                T w[6];
                for (size_t c = 0; c < 6; ++c) {
                    if constexpr (S == 1) {
                        w[c] = V::load(tw + c * quarter + t);
                    } else {
                        w[c] = V::spread4(tw + c * quarter + t / 4);
                    }
                }
                twiddleQuad(re, im, w);
            }
            T outR[4], outI[4];
            if constexpr (S == 1) {
                V::interleave4(re[0], re[1], re[2], re[3], outR[0], outR[1], outR[2], outR[3]);
                V::interleave4(im[0], im[1], im[2], im[3], outI[0], outI[1], outI[2], outI[3]);
            } else {
                V::interleave4Quads(re[0], re[1], re[2], re[3], outR[0], outR[1], outR[2], outR[3]);
                V::interleave4Quads(im[0], im[1], im[2], im[3], outI[0], outI[1], outI[2], outI[3]);
            }
            for (size_t j = 0; j < 4; ++j) {
                emit<kOut>(yr + 4 * t + j * L, outR[j]);
                emit<kOut>(yi + 4 * t + j * L, outI[j]);
            }
        }
        if (quarter > 1) {
            // p == 0 takes no twiddle (W^0 would turn inf into NaN and -0 into +0).
            for (size_t t = 0; t < S; ++t) {
                float re[4], im[4];
                for (size_t j = 0; j < 4; ++j) {
                    re[j] = xr[t + j * inStep];
                    im[j] = xi[t + j * inStep];
                }
                butterfly4<ScalarVocabulary>(re, im);
                for (size_t j = 0; j < 4; ++j) {
                    emitOne<kOut>(yr + t + S * j, re[j]);
                    emitOne<kOut>(yi + t + S * j, im[j]);
                }
            }
        }
    }

    template <bool kOut>
    static void radix4Pass(const float* xr, const float* xi, float* yr, float* yi, size_t n, size_t len, size_t s,
                           const float* tw) {
        if (s >= L) {
            radix4Columns<kOut>(xr, xi, yr, yi, n, len, s, tw);
        } else if constexpr (L > 1) {
            if (s == 1) {
                radix4Spread<1, kOut>(xr, xi, yr, yi, n, len, tw);
            } else if constexpr (L > 4) {
                radix4Spread<4, kOut>(xr, xi, yr, yi, n, len, tw);
            }
        }
    }

    // Last pass when log2(n) is odd: len == 2, s == n/2, no twiddles.
    template <bool kOut>
    static void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, size_t n) {
        const size_t half = n / 2;
        for (size_t q = 0; q < half; q += L) {
            const T ar = V::load(xr + q), ai = V::load(xi + q);
            const T br = V::load(xr + half + q), bi = V::load(xi + half + q);
            emit<kOut>(yr + q, V::add(ar, br));
            emit<kOut>(yi + q, V::add(ai, bi));
            emit<kOut>(yr + half + q, V::sub(ar, br));
            emit<kOut>(yi + half + q, V::sub(ai, bi));
        }
    }

    template <bool kOut>
    static void runPass(const ComplexPlan& plan, const Pass& pass, ComplexSpan from, ComplexSpan to) {
        if (pass.radix == 4) {
            radix4Pass<kOut>(from.re, from.im, to.re, to.im, plan.n, pass.len, pass.stride, pass.twiddles);
        } else {
            radix2Pass<kOut>(from.re, from.im, to.re, to.im, plan.n);
        }
    }

    // Runs the passes from `src`, ping-ponging through the scratch buffers;
    // the last one writes `last` when given (never with a single pass, which
    // reads src), as final outputs. Returns the span holding the result (src
    // itself when n == 1).
    static ComplexSpan runPasses(const ComplexPlan& plan, ComplexSpan src, const Scratch& scratch,
                                 const ComplexSpan* last) {
        ComplexSpan cur = src;
        for (unsigned i = 0; i < plan.numPasses; ++i) {
            const Pass& pass = plan.passes[i];
            if (last != nullptr && i > 0 && i + 1 == plan.numPasses) {
                runPass<true>(plan, pass, cur, *last);
                return *last;
            }
            const ComplexSpan dst = scratch.other(cur);
            runPass<false>(plan, pass, cur, dst);
            cur = dst;
        }
        return cur;
    }

    // Forward complex DFT of plan.n points, outputs multiplied by `scale`.
    // The output may alias the input: only the first pass reads the input,
    // and only a later pass (or the final scaling) writes the output.
    static void complexForward(const ComplexPlan& plan, const float* inRe, const float* inIm, float* outRe,
                               float* outIm, const Scratch& scratch, float scale) {
        const size_t n = plan.n;
        const ComplexSpan out{outRe, outIm};
        // The last pass writes the outputs unless the scaling still follows.
        const bool direct = plan.numPasses >= 2 && scale == 1.0f;
        const ComplexSpan result = runPasses(plan, ComplexSpan{const_cast<float*>(inRe), const_cast<float*>(inIm)},
                                             scratch, direct ? &out : nullptr);
        if (direct) {
            return;
        }
        const T factor = V::set1(scale);
        for (size_t i = 0; i < n; i += L) {
            emit<true>(outRe + i, V::mul(V::load(result.re + i), factor));
            emit<true>(outIm + i, V::mul(V::load(result.im + i), factor));
        }
    }

    // Transforms the half-length complex signal held in scratch buffer 0 and
    // returns the scratch span holding its spectrum Z.
    static ComplexSpan halfSpectrum(const RealContext& ctx) {
        return runPasses(*ctx.plan, ctx.scratch.span(0), ctx.scratch, nullptr);
    }

    // ---- real-input forward transform --------------------------------------

    // Writes bin k: first part to out.a, second part to out.b, each times its
    // factor when kScaled (the factors are +-1 or +-1/n, so scaling is exact).
    template <bool kScaled, bool kOut = true>
    static inline void put(const RealOutput& out, size_t k, float first, float second) {
        emitOne<kOut>(out.a + k, kScaled ? first * out.aFactor : first);
        emitOne<kOut>(out.b + k, kScaled ? second * out.bFactor : second);
    }

    template <bool kScaled>
    static inline void putVec(const RealOutput& out, size_t k, T first, T second) {
        if (kScaled) {
            first = V::mul(first, V::set1(out.aFactor));
            second = V::mul(second, V::set1(out.bFactor));
        }
        emit<true>(out.a + k, first);
        emit<true>(out.b + k, second);
    }

    // The split step's butterfly for the bin pair k, h - k: from A = Z[k] =
    // (ar, ai), B = Z[h-k] = (br, bi) and W_n^k = (wr, wi) it gives
    // X[k] = (xr, xi) and U = (ur, ti - ei), where X[h-k] = U and
    // X[h+k] = (ur, ei - ti). Written for any vocabulary W so that the scalar
    // pairs (the first bins, where a vector would overlap its mirror) repeat
    // the vector code exactly; the real transform and the DCT-II share it.
    template <class W>
    struct SplitBins {
        typename W::T xr, xi, ur, ei, ti;
    };
    template <class W>
    static inline SplitBins<W> splitBins(typename W::T ar, typename W::T ai, typename W::T br, typename W::T bi,
                                         typename W::T wr, typename W::T wi) {
        using U = typename W::T;
        const U sr = W::add(ar, br), di = W::sub(ai, bi);
        const U si = W::add(ai, bi), dr = W::sub(br, ar);
        const U tr = W::sub(W::mul(wr, si), W::mul(wi, dr));
        const U ti = W::add(W::mul(wr, dr), W::mul(wi, si));
        const U half = W::set1(0.5f);
        const U er = W::mul(half, sr), ei = W::mul(half, di);
        return {W::add(er, tr), W::add(ei, ti), W::sub(er, tr), ei, ti};
    }

    // One bin pair of the split step, scalar; see realSplit.
    template <bool kScaled>
    static inline void splitPairScalar(const RealContext& ctx, const ComplexSpan z, size_t k, const RealOutput& out) {
        const size_t h = ctx.plan->n;
        const SplitBins<ScalarVocabulary> b = splitBins<ScalarVocabulary>(z.re[k], z.im[k], z.re[h - k], z.im[h - k],
                                                                          ctx.splitRe[k], ctx.splitIm[k]);
        const float ui = b.ei - b.ti;
        if (anyNaN(b.xr, b.xi, b.ur, ui)) {
            putSplitPair<kScaled, true>(out, k, h, b.xr, b.xi, b.ur, ui, b.ti - b.ei);
        } else {
            putSplitPair<kScaled, false>(out, k, h, b.xr, b.xi, b.ur, ui, b.ti - b.ei);
        }
    }

    // X[k] = xr + i xi, X[n-k] its conjugate, X[h+k] = ur + i ui,
    // X[h-k] = ur + i vi (vi = -ui but for the sign of a zero).
    template <bool kScaled, bool kOut>
    static inline void putSplitPair(const RealOutput& out, size_t k, size_t h, float xr, float xi, float ur, float ui,
                                    float vi) {
        put<kScaled, kOut>(out, k, xr, xi);
        put<kScaled, kOut>(out, 2 * h - k, xr, -xi);
        put<kScaled, kOut>(out, h + k, ur, ui);
        put<kScaled, kOut>(out, h - k, ur, vi);
    }

    // (cr + i ci)(xr + i xi) as its real part and its negated imaginary part:
    // the DCT pair's rotations by w_k, for any vocabulary W.
    template <class W>
    static inline void rotate(typename W::T cr, typename W::T ci, typename W::T xr, typename W::T xi,
                              typename W::T& re, typename W::T& negIm) {
        re = W::sub(W::mul(cr, xr), W::mul(ci, xi));
        negIm = W::neg(W::add(W::mul(cr, xi), W::mul(ci, xr)));
    }

    // splitBins for the L pairs k .. k + L - 1 (their mirrors h - k - L + 1 ..
    // h - k, reversed into the same lanes).
    static inline SplitBins<V> splitVector(const RealContext& ctx, const ComplexSpan z, size_t k) {
        const size_t mirror = ctx.plan->n - k - (L - 1);
        const T ar = V::load(z.re + k), ai = V::load(z.im + k);
        const T br = V::reverse(V::load(z.re + mirror));
        const T bi = V::reverse(V::load(z.im + mirror));
        const T wr = V::load(ctx.splitRe + k), wi = V::load(ctx.splitIm + k);
        return splitBins<V>(ar, ai, br, bi, wr, wi);
    }

    // Unpacks the spectrum Z of z[j] = x[2j] + i x[2j+1] (length h) into all
    // n = 2h bins of the real signal's spectrum: with A = Z[k], B = Z[h-k],
    // E = (A + conj B)/2, O = (A - conj B)/(2i): X[k] = E + W_n^k O,
    // X[h-k] = conj(E - W_n^k O), and the upper half holds the conjugates.
    template <bool kScaled>
    static void realSplit(const RealContext& ctx, const ComplexSpan z, const RealOutput& out) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        put<kScaled>(out, 0, z.re[0] + z.im[0], 0.0f);
        put<kScaled>(out, h, z.re[0] - z.im[0], 0.0f);
        if (h < 2) {
            return;
        }
        put<kScaled>(out, h / 2, z.re[h / 2], -z.im[h / 2]);
        put<kScaled>(out, n - h / 2, z.re[h / 2], z.im[h / 2]);
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            splitPairScalar<kScaled>(ctx, z, k, out);
        }
        for (size_t k = L; k < h / 2; k += L) {
            const SplitBins<V> b = splitVector(ctx, z, k);
            // X[k], X[n-k] = conj X[k], X[h-k] = U, X[h+k] = conj U
            putVec<kScaled>(out, k, b.xr, b.xi);
            putVec<kScaled>(out, n - k - (L - 1), V::reverse(b.xr), V::neg(V::reverse(b.xi)));
            putVec<kScaled>(out, h - k - (L - 1), V::reverse(b.ur), V::reverse(V::sub(b.ti, b.ei)));
            putVec<kScaled>(out, h + k, b.ur, V::sub(b.ei, b.ti));
        }
    }

    // Bin k of a half spectrum, interleaved: out[2k] = re, out[2k + 1] = im.
    static inline void putBin(float* out, size_t k, float re, float im) {
        emitOne<true>(out + 2 * k, re);
        emitOne<true>(out + 2 * k + 1, im);
    }
    static inline void putBins(float* out, size_t k, T re, T im) {
        T lo, hi;
        V::interleave2(re, im, lo, hi);
        emit<true>(out + 2 * k, lo);
        emit<true>(out + 2 * k + L, hi);
    }

    // realSplit's bins 0 .. h alone, interleaved: the same butterflies, so
    // the same bits, without writing the conjugate half.
    static void realSplitHalf(const RealContext& ctx, const ComplexSpan z, float* out) {
        const size_t h = ctx.plan->n;
        putBin(out, 0, z.re[0] + z.im[0], 0.0f);
        putBin(out, h, z.re[0] - z.im[0], 0.0f);
        if (h < 2) {
            return;
        }
        putBin(out, h / 2, z.re[h / 2], -z.im[h / 2]);
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            const SplitBins<ScalarVocabulary> b = splitBins<ScalarVocabulary>(
                z.re[k], z.im[k], z.re[h - k], z.im[h - k], ctx.splitRe[k], ctx.splitIm[k]);
            putBin(out, k, b.xr, b.xi);
            putBin(out, h - k, b.ur, b.ti - b.ei);
        }
        for (size_t k = L; k < h / 2; k += L) {
            const SplitBins<V> b = splitVector(ctx, z, k);
            putBins(out, k, b.xr, b.xi);
            putBins(out, h - k - (L - 1), V::reverse(b.ur), V::reverse(V::sub(b.ti, b.ei)));
        }
    }

    // Real input of n = 2h samples: deinterleave into z = even + i odd.
    static void loadRealHalves(const RealContext& ctx, const float* in) {
        const size_t h = ctx.plan->n;
        const ComplexSpan dst = ctx.scratch.span(0);
        size_t j = 0;
        for (; j + L <= h; j += L) {
            T even, odd;
            V::deinterleave2(V::load(in + 2 * j), V::load(in + 2 * j + L), even, odd);
            V::store(dst.re + j, even);
            V::store(dst.im + j, odd);
        }
        for (; j < h; ++j) {
            dst.re[j] = in[2 * j];
            dst.im[j] = in[2 * j + 1];
        }
    }

    static void realForward(const RealContext& ctx, const float* in, const RealOutput& out) {
        loadRealHalves(ctx, in);
        const ComplexSpan z = halfSpectrum(ctx);
        if (out.scaled) {
            realSplit<true>(ctx, z, out);
        } else {
            realSplit<false>(ctx, z, out);
        }
    }

    static void realForwardHalf(const RealContext& ctx, const float* in, float* out) {
        loadRealHalves(ctx, in);
        realSplitHalf(ctx, halfSpectrum(ctx), out);
    }

    // ---- DCT-II -------------------------------------------------------------

    // v[j] = x[2j], v[n-1-j] = x[2j+1] (j < h); z[j] = v[2j] + i v[2j+1].
    // For j < h/2 that is x[4j] + i x[4j+2]; for j >= h/2,
    // z[h-1-j'] = x[4j'+3] + i x[4j'+1].
    static void loadDctHalves(const RealContext& ctx, const float* in) {
        const size_t h = ctx.plan->n;
        const ComplexSpan dst = ctx.scratch.span(0);
        if (h < 2) {
            dst.re[0] = in[0];
            dst.im[0] = in[1];
            return;
        }
        for (size_t j = 0; j < h / 2; j += L) {
            T c0, c1, c2, c3;
            V::deinterleave4(V::load(in + 4 * j), V::load(in + 4 * j + L), V::load(in + 4 * j + 2 * L),
                             V::load(in + 4 * j + 3 * L), c0, c1, c2, c3);
            V::store(dst.re + j, c0);
            V::store(dst.im + j, c2);
            const size_t mirror = h - j - L;
            V::store(dst.re + mirror, V::reverse(c3));
            V::store(dst.im + mirror, V::reverse(c1));
        }
    }

    // D[k] = Re(w_k X[k]) and D[n-k] = -Im(w_k X[k]), w_k = exp(-i pi k / 2n),
    // X being the spectrum of v; X[k] and X[h-k] come from the split step.
    template <bool kNorm>
    static inline void dctPairScalar(const RealContext& ctx, const ComplexSpan z, size_t k, float* out, float ac) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const SplitBins<ScalarVocabulary> b = splitBins<ScalarVocabulary>(z.re[k], z.im[k], z.re[h - k], z.im[h - k],
                                                                          ctx.splitRe[k], ctx.splitIm[k]);
        const float xr = b.xr, xi = b.xi;          // X[k]
        const float ur = b.ur, ui = b.ti - b.ei;  // X[h-k]
        const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
        const float gr = ctx.dctRe[h - k], gi = ctx.dctIm[h - k];
        float d0, d1, d2, d3;
        rotate<ScalarVocabulary>(cr, ci, xr, xi, d0, d1);
        rotate<ScalarVocabulary>(gr, gi, ur, ui, d2, d3);
        if (kNorm) {
            d0 *= ac;
            d1 *= ac;
            d2 *= ac;
            d3 *= ac;
        }
        if (anyNaN(d0, d1, d2, d3)) {
            d0 = ScalarVocabulary::canonicalNaN(d0);
            d1 = ScalarVocabulary::canonicalNaN(d1);
            d2 = ScalarVocabulary::canonicalNaN(d2);
            d3 = ScalarVocabulary::canonicalNaN(d3);
        }
        out[k] = d0;
        out[n - k] = d1;
        out[h - k] = d2;
        out[h + k] = d3;
    }

    template <bool kNorm>
    static void dctPost(const RealContext& ctx, const ComplexSpan z, float* out, float dc, float ac) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const float x0 = z.re[0] + z.im[0];
        const float xh = z.re[0] - z.im[0];
        emitOne<true>(out, kNorm ? x0 * dc : x0);
        const float dh = ctx.dctRe[h] * xh;
        emitOne<true>(out + h, kNorm ? dh * ac : dh);
        if (h < 2) {
            return;
        }
        {
            const size_t k = h / 2;
            const float xr = z.re[k], xi = -z.im[k];
            const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
            float d0, d1;
            rotate<ScalarVocabulary>(cr, ci, xr, xi, d0, d1);
            emitOne<true>(out + k, kNorm ? d0 * ac : d0);
            emitOne<true>(out + n - k, kNorm ? d1 * ac : d1);
        }
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            dctPairScalar<kNorm>(ctx, z, k, out, ac);
        }
        const T factor = V::set1(ac);
        for (size_t k = L; k < h / 2; k += L) {
            const size_t mirror = h - k - (L - 1);
            const SplitBins<V> b = splitVector(ctx, z, k);
            const T xr = b.xr, xi = b.xi;                   // X[k]
            const T ur = b.ur, ui = V::sub(b.ti, b.ei);  // X[h-k]
            const T cr = V::load(ctx.dctRe + k), ci = V::load(ctx.dctIm + k);
            const T gr = V::reverse(V::load(ctx.dctRe + mirror));
            const T gi = V::reverse(V::load(ctx.dctIm + mirror));
            T d0, d1, d2, d3;
            rotate<V>(cr, ci, xr, xi, d0, d1);
            rotate<V>(gr, gi, ur, ui, d2, d3);
            if (kNorm) {
                d0 = V::mul(d0, factor);
                d1 = V::mul(d1, factor);
                d2 = V::mul(d2, factor);
                d3 = V::mul(d3, factor);
            }
            emit<true>(out + k, d0);
            emit<true>(out + n - k - (L - 1), V::reverse(d1));
            emit<true>(out + mirror, V::reverse(d2));
            emit<true>(out + h + k, d3);
        }
    }

    static void dct(const RealContext& ctx, const float* in, float* out, int isNorm) {
        loadDctHalves(ctx, in);
        const ComplexSpan z = halfSpectrum(ctx);
        if (isNorm) {
            dctPost<true>(ctx, z, out, ctx.normDc, ctx.normAc);
        } else {
            dctPost<false>(ctx, z, out, 1.0f, 1.0f);
        }
    }

    // ---- inverse DCT --------------------------------------------------------

    // From D rebuild X[k] = conj(w_k) (D[k] - i D[n-k]) (D[n] = 0), pack the
    // half-length spectrum Z[k] = E + iO with E = (X[k] + conj X[h-k])/2,
    // O = conj(W_n^k) (X[k] - conj X[h-k])/2, and store it with real and
    // imaginary parts swapped so a forward transform yields the inverse.
    // Z[k] and Z[h-k] from X[k] = (pr, pi) and X[h-k] = (qr, qi), with real
    // and imaginary parts swapped: what the scratch's re and im arrays take
    // at k (zkRe, zkIm) and at h - k (zmRe, zmIm). For any vocabulary W.
    template <class W>
    struct PackedPair {
        typename W::T zkRe, zkIm, zmRe, zmIm;
    };
    template <class W>
    static inline PackedPair<W> packPair(typename W::T pr, typename W::T pi, typename W::T qr, typename W::T qi,
                                         typename W::T wr, typename W::T wi) {
        using U = typename W::T;
        const U half = W::set1(0.5f);
        const U er = W::mul(half, W::add(pr, qr)), ei = W::mul(half, W::sub(pi, qi));
        const U mr = W::sub(pr, qr), mi = W::add(pi, qi);
        const U or_ = W::add(W::mul(wr, mr), W::mul(wi, mi));
        const U oi = W::sub(W::mul(wr, mi), W::mul(wi, mr));
        // Z[k] = (er - oi, ei + or), Z[h-k] = (er + oi, or - ei); swapped.
        return {W::add(ei, or_), W::sub(er, oi), W::sub(or_, ei), W::add(er, oi)};
    }

    template <bool kNorm>
    static inline void idctPairScalar(const RealContext& ctx, const float* in, size_t k, const ComplexSpan dst,
                                      float ac) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        float a = in[k], b = in[n - k], a2 = in[h - k], b2 = in[h + k];
        if (kNorm) {
            a *= ac;
            b *= ac;
            a2 *= ac;
            b2 *= ac;
        }
        const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
        const float gr = ctx.dctRe[h - k], gi = ctx.dctIm[h - k];
        float pr, pi, qr, qi;
        rotate<ScalarVocabulary>(cr, ci, a, b, pr, pi);     // X[k]
        rotate<ScalarVocabulary>(gr, gi, a2, b2, qr, qi);  // X[h-k]
        const PackedPair<ScalarVocabulary> z =
            packPair<ScalarVocabulary>(pr, pi, qr, qi, ctx.splitRe[k], ctx.splitIm[k]);
        dst.re[k] = z.zkRe;
        dst.im[k] = z.zkIm;
        dst.re[h - k] = z.zmRe;
        dst.im[h - k] = z.zmIm;
    }

    template <bool kNorm>
    static void idctPre(const RealContext& ctx, const float* in, float dc, float ac) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const ComplexSpan dst = ctx.scratch.span(0);
        {
            // X[0] = D[0]; X[h] = sqrt(2) D[h], both real.
            const float x0 = kNorm ? in[0] * dc : in[0];
            const float dh = kNorm ? in[h] * ac : in[h];
            const float xh = dh * ctx.sqrt2;
            dst.im[0] = 0.5f * (x0 + xh);
            dst.re[0] = 0.5f * (x0 - xh);
        }
        if (h < 2) {
            return;
        }
        {
            // Z[h/2] = conj X[h/2].
            const size_t k = h / 2;
            const float a = kNorm ? in[k] * ac : in[k];
            const float b = kNorm ? in[n - k] * ac : in[n - k];
            const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
            float pr, pi;
            rotate<ScalarVocabulary>(cr, ci, a, b, pr, pi);
            dst.im[k] = pr;
            dst.re[k] = -pi;
        }
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            idctPairScalar<kNorm>(ctx, in, k, dst, ac);
        }
        const T factor = V::set1(ac);
        for (size_t k = L; k < h / 2; k += L) {
            const size_t mirror = h - k - (L - 1);
            T a = V::load(in + k);
            T b = V::reverse(V::load(in + n - k - (L - 1)));
            T a2 = V::reverse(V::load(in + mirror));
            T b2 = V::load(in + h + k);
            if (kNorm) {
                a = V::mul(a, factor);
                b = V::mul(b, factor);
                a2 = V::mul(a2, factor);
                b2 = V::mul(b2, factor);
            }
            const T cr = V::load(ctx.dctRe + k), ci = V::load(ctx.dctIm + k);
            const T gr = V::reverse(V::load(ctx.dctRe + mirror));
            const T gi = V::reverse(V::load(ctx.dctIm + mirror));
            T pr, pi, qr, qi;
            rotate<V>(cr, ci, a, b, pr, pi);
            rotate<V>(gr, gi, a2, b2, qr, qi);
            const PackedPair<V> z = packPair<V>(pr, pi, qr, qi, V::load(ctx.splitRe + k), V::load(ctx.splitIm + k));
            V::store(dst.re + k, z.zkRe);
            V::store(dst.im + k, z.zkIm);
            V::store(dst.re + mirror, V::reverse(z.zmRe));
            V::store(dst.im + mirror, V::reverse(z.zmIm));
        }
    }

    // z = swap(G) / h with G the forward transform of the swapped Z; then
    // v[2j] = Re z[j], v[2j+1] = Im z[j], x[2j] = v[j], x[2j+1] = v[n-1-j].
    static void idctPost(const RealContext& ctx, const ComplexSpan g, float* out) {
        const size_t h = ctx.plan->n;
        const float scale = ctx.invHalf;
        if (h < 2) {
            emitOne<true>(out, g.im[0] * scale);
            emitOne<true>(out + 1, g.re[0] * scale);
            return;
        }
        const T factor = V::set1(scale);
        for (size_t j = 0; j < h / 2; j += L) {
            const size_t mirror = h - j - L;
            const T c0 = V::mul(V::load(g.im + j), factor);
            const T c2 = V::mul(V::load(g.re + j), factor);
            const T c3 = V::mul(V::reverse(V::load(g.im + mirror)), factor);
            const T c1 = V::mul(V::reverse(V::load(g.re + mirror)), factor);
            T x0, x1, x2, x3;
            V::interleave4(c0, c1, c2, c3, x0, x1, x2, x3);
            emit<true>(out + 4 * j, x0);
            emit<true>(out + 4 * j + L, x1);
            emit<true>(out + 4 * j + 2 * L, x2);
            emit<true>(out + 4 * j + 3 * L, x3);
        }
    }

    static void idct(const RealContext& ctx, const float* in, float* out, int isNorm) {
        if (isNorm) {
            idctPre<true>(ctx, in, ctx.invNormDc, ctx.invNormAc);
        } else {
            idctPre<false>(ctx, in, 1.0f, 1.0f);
        }
        const ComplexSpan g = halfSpectrum(ctx);
        idctPost(ctx, g, out);
    }
};

template <class V>
constexpr KernelTable kernelTable(const char* name) {
    return KernelTable{
        name,          V::kLanes,        &Kernels<V>::complexForward, &Kernels<V>::realForward,
        &Kernels<V>::realForwardHalf, &Kernels<V>::dct, &Kernels<V>::idct};
}
