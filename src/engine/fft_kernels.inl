/*
 * FFT/DCT kernels, written once against a small vector vocabulary `V`.
 *
 * Deliberately without include guard: engine/fft.cpp includes this file once
 * per instruction set, each time inside a namespace that defines the
 * vocabulary and under that instruction set's target options, so every
 * instantiation is compiled for the instructions its vocabulary uses.
 *
 * Layout: a complex transform of length n runs as L = V::kLanes interleaved
 * transforms of length m = n / L (lane v holds the samples v, v + L, v + 2L,
 * ...), so that every butterfly of the Stockham passes works on whole
 * vectors; a last pass transposes L x L blocks, applies the twiddles
 * W_n^(v k) and combines the lanes with an L-point DFT (decimation in time).
 * All data are split arrays (real parts and imaginary parts apart).
 *
 * Non-finite results: the paths combine the same inputs in different
 * butterfly layouts, so an infinity or a NaN in the input (or an overflow)
 * turns into infinities and NaNs of different signs at different bins on
 * each path. The step that writes the results therefore also checks them,
 * and a transform with any non-finite result is the canonical NaN in every
 * output: the same on every path, and no less meaningful than the partial
 * result, whose every bin already depends on the non-finite sample.
 */

template <class V>
struct Kernels {
    using T = typename V::T;
    static constexpr size_t L = V::kLanes;

    // Watches the results as they are written: x - x is +0 for a finite x and
    // a NaN for an infinity or a NaN, and OR keeps any non-zero bits. Several
    // values are combined in a tree first, so that the running OR is not a
    // chain as long as the output. Loops keep a local one (in registers: the
    // caller's could alias the outputs they store) and hand it over at the end.
    struct FiniteCheck {
        T seen;
        float seenOne;

        // Written out: an implicit constructor would miss the target options.
        FiniteCheck() : seen(V::set1(0.0f)), seenOne(0.0f) {}

        static T flags(T a, T b) { return V::orBits(V::sub(a, a), V::sub(b, b)); }
        void merge(T f) { seen = V::orBits(seen, f); }
        void see(T a, T b, T c, T d) { merge(V::orBits(flags(a, b), flags(c, d))); }
        void seeOne(float x) { seenOne = ScalarVocabulary::orBits(seenOne, x - x); }
        void absorb(const FiniteCheck& other) {
            merge(other.seen);
            seenOne = ScalarVocabulary::orBits(seenOne, other.seenOne);
        }
        bool allFinite() const { return !V::anyBits(seen) && !ScalarVocabulary::anyBits(seenOne); }
    };

    static void fillNaN(float* out, size_t count) { std::fill(out, out + count, speech::dsp::nan::canonical()); }

    // (xr + i xi) * (wr + i wi)
    static inline void cmul(T& xr, T& xi, T wr, T wi) {
        const T re = V::mulSub(xr, wr, V::mul(xi, wi));
        const T im = V::mulAdd(xr, wi, V::mul(xi, wr));
        xr = re;
        xi = im;
    }

    // One column of radix-4 butterflies: `count` vectors of each of the four
    // inputs (inStep floats apart) into four outputs (outStep floats apart).
    template <bool kTwiddle>
    static inline void radix4Column(const float* xr, const float* xi, float* yr, float* yi, size_t inStep,
                                    size_t outStep, size_t count, const float* tw) {
        T w1r{}, w1i{}, w2r{}, w2i{}, w3r{}, w3i{};
        if (kTwiddle) {
            w1r = V::bcast(tw + 0);
            w1i = V::bcast(tw + 1);
            w2r = V::bcast(tw + 2);
            w2i = V::bcast(tw + 3);
            w3r = V::bcast(tw + 4);
            w3i = V::bcast(tw + 5);
        }
        const size_t end = count * L;
        for (size_t q = 0; q < end; q += L) {
            const T ar = V::load(xr + q), ai = V::load(xi + q);
            const T br = V::load(xr + inStep + q), bi = V::load(xi + inStep + q);
            const T cr = V::load(xr + 2 * inStep + q), ci = V::load(xi + 2 * inStep + q);
            const T dr = V::load(xr + 3 * inStep + q), di = V::load(xi + 3 * inStep + q);
            const T sacR = V::add(ar, cr), sacI = V::add(ai, ci);
            const T dacR = V::sub(ar, cr), dacI = V::sub(ai, ci);
            const T sbdR = V::add(br, dr), sbdI = V::add(bi, di);
            const T dbdR = V::sub(br, dr), dbdI = V::sub(bi, di);
            T y0r = V::add(sacR, sbdR), y0i = V::add(sacI, sbdI);
            T y2r = V::sub(sacR, sbdR), y2i = V::sub(sacI, sbdI);
            // (a - c) -/+ i (b - d)
            T y1r = V::add(dacR, dbdI), y1i = V::sub(dacI, dbdR);
            T y3r = V::sub(dacR, dbdI), y3i = V::add(dacI, dbdR);
            if (kTwiddle) {
                cmul(y1r, y1i, w1r, w1i);
                cmul(y2r, y2i, w2r, w2i);
                cmul(y3r, y3i, w3r, w3i);
            }
            V::store(yr + q, y0r);
            V::store(yi + q, y0i);
            V::store(yr + outStep + q, y1r);
            V::store(yi + outStep + q, y1i);
            V::store(yr + 2 * outStep + q, y2r);
            V::store(yi + 2 * outStep + q, y2i);
            V::store(yr + 3 * outStep + q, y3r);
            V::store(yi + 3 * outStep + q, y3i);
        }
    }

    // Stockham radix-4 pass over vector elements: sub-transform length `len`,
    // stride `s` (len * s == m).
    static void radix4Pass(const float* xr, const float* xi, float* yr, float* yi, size_t len, size_t s,
                           const float* tw) {
        const size_t quarter = len / 4;
        const size_t inStep = s * quarter * L;
        const size_t outStep = s * L;
        radix4Column<false>(xr, xi, yr, yi, inStep, outStep, s, nullptr);
        for (size_t p = 1; p < quarter; ++p) {
            const size_t in = p * s * L;
            const size_t out = 4 * p * s * L;
            radix4Column<true>(xr + in, xi + in, yr + out, yi + out, inStep, outStep, s, tw + 6 * p);
        }
    }

    // Last Stockham pass when log2(m) is odd: len == 2, no twiddles.
    static void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, size_t s) {
        const size_t half = s * L;
        for (size_t q = 0; q < half; q += L) {
            const T ar = V::load(xr + q), ai = V::load(xi + q);
            const T br = V::load(xr + half + q), bi = V::load(xi + half + q);
            V::store(yr + q, V::add(ar, br));
            V::store(yi + q, V::add(ai, bi));
            V::store(yr + half + q, V::sub(ar, br));
            V::store(yi + half + q, V::sub(ai, bi));
        }
    }

    // Forward 4-point DFT of a[0..3] in place, natural order.
    static inline void dft4(T* re, T* im) {
        const T s02r = V::add(re[0], re[2]), s02i = V::add(im[0], im[2]);
        const T d02r = V::sub(re[0], re[2]), d02i = V::sub(im[0], im[2]);
        const T s13r = V::add(re[1], re[3]), s13i = V::add(im[1], im[3]);
        const T d13r = V::sub(re[1], re[3]), d13i = V::sub(im[1], im[3]);
        re[0] = V::add(s02r, s13r);
        im[0] = V::add(s02i, s13i);
        re[2] = V::sub(s02r, s13r);
        im[2] = V::sub(s02i, s13i);
        re[1] = V::add(d02r, d13i);
        im[1] = V::sub(d02i, d13r);
        re[3] = V::sub(d02r, d13i);
        im[3] = V::add(d02i, d13r);
    }

    // Forward 8-point DFT of a[0..7] in place, natural order.
    static inline void dft8(T* re, T* im) {
        T er[4] = {re[0], re[2], re[4], re[6]}, ei[4] = {im[0], im[2], im[4], im[6]};
        T orr[4] = {re[1], re[3], re[5], re[7]}, oi[4] = {im[1], im[3], im[5], im[7]};
        dft4(er, ei);
        dft4(orr, oi);
        const T h = V::set1(0.70710678118654752f);
        // W8 (x + iy) = h ((x + y) + i (y - x))
        const T o1r = V::mul(h, V::add(orr[1], oi[1]));
        const T o1i = V::mul(h, V::sub(oi[1], orr[1]));
        // W8^2 (x + iy) = y - ix
        const T o2r = oi[2];
        const T o2i = V::neg(orr[2]);
        // W8^3 (x + iy) = h ((y - x) - i (x + y))
        const T o3r = V::mul(h, V::sub(oi[3], orr[3]));
        const T o3i = V::neg(V::mul(h, V::add(orr[3], oi[3])));
        re[0] = V::add(er[0], orr[0]);
        im[0] = V::add(ei[0], oi[0]);
        re[4] = V::sub(er[0], orr[0]);
        im[4] = V::sub(ei[0], oi[0]);
        re[1] = V::add(er[1], o1r);
        im[1] = V::add(ei[1], o1i);
        re[5] = V::sub(er[1], o1r);
        im[5] = V::sub(ei[1], o1i);
        re[2] = V::add(er[2], o2r);
        im[2] = V::add(ei[2], o2i);
        re[6] = V::sub(er[2], o2r);
        im[6] = V::sub(ei[2], o2i);
        re[3] = V::add(er[3], o3r);
        im[3] = V::add(ei[3], o3i);
        re[7] = V::sub(er[3], o3r);
        im[7] = V::sub(ei[3], o3i);
    }

    static inline void dftLanes(T* re, T* im) {
        if constexpr (L == 8) {
            dft8(re, im);
        } else if constexpr (L == 4) {
            dft4(re, im);
        } else {
            static_assert(L == 1, "unsupported lane count");
            (void)re;
            (void)im;
        }
    }

    // Combines the L lane transforms of length m into the length-n result.
    template <bool kScale, bool kCheck>
    static void lanePass(const ComplexPlan& plan, const float* xr, const float* xi, float* outRe, float* outIm,
                         float scale, FiniteCheck& check) {
        const size_t m = plan.m;
        const T factor = V::set1(scale);
        const float* tw = plan.laneTwiddles;
        FiniteCheck seen;
        for (size_t k = 0; k < m; k += L, tw += (L - 1) * 2 * L) {
            T re[L], im[L];
#pragma GCC unroll 8
            for (size_t l = 0; l < L; ++l) {
                re[l] = V::load(xr + (k + l) * L);
                im[l] = V::load(xi + (k + l) * L);
            }
            V::transpose(re);
            V::transpose(im);
#pragma GCC unroll 8
            for (size_t v = 1; v < L; ++v) {
                const float* w = tw + (v - 1) * 2 * L;
                cmul(re[v], im[v], V::load(w), V::load(w + L));
            }
            dftLanes(re, im);
            T flags[L];
#pragma GCC unroll 8
            for (size_t r = 0; r < L; ++r) {
                if (kScale) {
                    re[r] = V::mul(re[r], factor);
                    im[r] = V::mul(im[r], factor);
                }
                if (kCheck) flags[r] = FiniteCheck::flags(re[r], im[r]);
                V::store(outRe + k + r * m, re[r]);
                V::store(outIm + k + r * m, im[r]);
            }
            if (kCheck) {
#pragma GCC unroll 8
                for (size_t step = 1; step < L; step *= 2) {
#pragma GCC unroll 8
                    for (size_t r = 0; r + step < L; r += 2 * step) flags[r] = V::orBits(flags[r], flags[r + step]);
                }
                seen.merge(flags[0]);
            }
        }
        if (kCheck) check.absorb(seen);
    }

    // Runs the Stockham passes from `src` through the two scratch buffers and
    // returns the span that holds the lane transforms (src itself when m == 1).
    static ComplexSpan runPasses(const ComplexPlan& plan, ComplexSpan src, const Scratch& scratch) {
        ComplexSpan cur = src;
        for (unsigned i = 0; i < plan.numPasses; ++i) {
            const Pass& pass = plan.passes[i];
            const ComplexSpan dst = scratch.other(cur);
            if (pass.radix == 4) {
                radix4Pass(cur.re, cur.im, dst.re, dst.im, pass.len, pass.stride, pass.twiddles);
            } else {
                radix2Pass(cur.re, cur.im, dst.re, dst.im, pass.stride);
            }
            cur = dst;
        }
        return cur;
    }

    // Forward complex DFT of plan.n points, outputs multiplied by `scale`.
    // The output may alias the input: only the first pass reads the input,
    // and only the lane pass writes the output.
    static void complexForward(const ComplexPlan& plan, const float* inRe, const float* inIm, float* outRe,
                               float* outIm, const Scratch& scratch, float scale) {
        const ComplexSpan lanes =
            runPasses(plan, ComplexSpan{const_cast<float*>(inRe), const_cast<float*>(inIm)}, scratch);
        FiniteCheck check;
        if (scale == 1.0f) {
            lanePass<false, true>(plan, lanes.re, lanes.im, outRe, outIm, 1.0f, check);
        } else {
            lanePass<true, true>(plan, lanes.re, lanes.im, outRe, outIm, scale, check);
        }
        if (!check.allFinite()) {
            fillNaN(outRe, plan.n);
            fillNaN(outIm, plan.n);
        }
    }

    // Transforms the half-length complex signal held in scratch buffer 0 and
    // returns the scratch span holding its spectrum Z (the one the last pass
    // did not write, since the lane pass cannot work in place).
    static ComplexSpan halfSpectrum(const RealContext& ctx) {
        const ComplexSpan lanes = runPasses(*ctx.plan, ctx.scratch.span(0), ctx.scratch);
        const ComplexSpan z = ctx.scratch.other(lanes);
        FiniteCheck unused;
        lanePass<false, false>(*ctx.plan, lanes.re, lanes.im, z.re, z.im, 1.0f, unused);
        return z;
    }

    // ---- real-input forward transform --------------------------------------

    // Writes bin k: first part to out.a, second part to out.b, each times its
    // factor when kScaled (the factors are +-1 or +-1/n, so scaling is exact).
    // (Checking the values before the scaling sees the same non-finite ones.)
    template <bool kScaled>
    static inline void put(const RealOutput& out, size_t k, float first, float second) {
        out.a[k] = kScaled ? first * out.aFactor : first;
        out.b[k] = kScaled ? second * out.bFactor : second;
    }

    template <bool kScaled>
    static inline void putVec(const RealOutput& out, size_t k, T first, T second) {
        if (kScaled) {
            first = V::mul(first, V::set1(out.aFactor));
            second = V::mul(second, V::set1(out.bFactor));
        }
        V::store(out.a + k, first);
        V::store(out.b + k, second);
    }

    // One bin pair of the split step, scalar; see realSplit.
    template <bool kScaled>
    static inline void splitPairScalar(const RealContext& ctx, const ComplexSpan z, size_t k, const RealOutput& out,
                                       FiniteCheck& check) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const float ar = z.re[k], ai = z.im[k];
        const float br = z.re[h - k], bi = z.im[h - k];
        const float sr = ar + br, di = ai - bi, si = ai + bi, dr = br - ar;
        const float wr = ctx.splitRe[k], wi = ctx.splitIm[k];
        const float tr = wr * si - wi * dr;
        const float ti = wr * dr + wi * si;
        const float er = 0.5f * sr, ei = 0.5f * di;
        const float xr = er + tr, xi = ei + ti;
        const float ur = er - tr, ui = ei - ti;
        check.seeOne(xr);
        check.seeOne(xi);
        check.seeOne(ur);
        check.seeOne(ui);
        put<kScaled>(out, k, xr, xi);
        put<kScaled>(out, n - k, xr, -xi);
        put<kScaled>(out, h + k, ur, ui);
        put<kScaled>(out, h - k, ur, ti - ei);
    }

    // Unpacks the spectrum Z of z[j] = x[2j] + i x[2j+1] (length h) into all
    // n = 2h bins of the real signal's spectrum: with A = Z[k], B = Z[h-k],
    // E = (A + conj B)/2, O = (A - conj B)/(2i): X[k] = E + W_n^k O,
    // X[h-k] = conj(E - W_n^k O), and the upper half holds the conjugates.
    template <bool kScaled>
    static void realSplit(const RealContext& ctx, const ComplexSpan z, const RealOutput& out, FiniteCheck& check) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const float dc = z.re[0] + z.im[0], nyquist = z.re[0] - z.im[0];
        check.seeOne(dc);
        check.seeOne(nyquist);
        put<kScaled>(out, 0, dc, 0.0f);
        put<kScaled>(out, h, nyquist, 0.0f);
        if (h < 2) {
            return;
        }
        check.seeOne(z.re[h / 2]);
        check.seeOne(z.im[h / 2]);
        put<kScaled>(out, h / 2, z.re[h / 2], -z.im[h / 2]);
        put<kScaled>(out, n - h / 2, z.re[h / 2], z.im[h / 2]);
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            splitPairScalar<kScaled>(ctx, z, k, out, check);
        }
        const T half = V::set1(0.5f);
        FiniteCheck seen;
        for (size_t k = L; k < h / 2; k += L) {
            const size_t mirror = h - k - (L - 1);
            const T ar = V::load(z.re + k), ai = V::load(z.im + k);
            const T br = V::reverse(V::load(z.re + mirror));
            const T bi = V::reverse(V::load(z.im + mirror));
            const T sr = V::add(ar, br), di = V::sub(ai, bi);
            const T si = V::add(ai, bi), dr = V::sub(br, ar);
            const T wr = V::load(ctx.splitRe + k), wi = V::load(ctx.splitIm + k);
            const T tr = V::mulSub(wr, si, V::mul(wi, dr));
            const T ti = V::mulAdd(wr, dr, V::mul(wi, si));
            const T er = V::mul(half, sr), ei = V::mul(half, di);
            const T xr = V::add(er, tr), xi = V::add(ei, ti);
            const T ur = V::sub(er, tr), ui = V::sub(ti, ei);
            // X[k], X[n-k] = conj X[k], X[h-k] = U, X[h+k] = conj U
            seen.see(xr, xi, ur, ui);
            putVec<kScaled>(out, k, xr, xi);
            putVec<kScaled>(out, n - k - (L - 1), V::reverse(xr), V::neg(V::reverse(xi)));
            putVec<kScaled>(out, h - k - (L - 1), V::reverse(ur), V::reverse(ui));
            putVec<kScaled>(out, h + k, ur, V::neg(ui));
        }
        check.absorb(seen);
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
        FiniteCheck check;
        if (out.scaled) {
            realSplit<true>(ctx, z, out, check);
        } else {
            realSplit<false>(ctx, z, out, check);
        }
        if (!check.allFinite()) {
            fillNaN(out.a, 2 * ctx.plan->n);
            fillNaN(out.b, 2 * ctx.plan->n);
        }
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
    static inline void dctPairScalar(const RealContext& ctx, const ComplexSpan z, size_t k, float* out, float ac,
                                     FiniteCheck& check) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const float ar = z.re[k], ai = z.im[k];
        const float br = z.re[h - k], bi = z.im[h - k];
        const float sr = ar + br, di = ai - bi, si = ai + bi, dr = br - ar;
        const float wr = ctx.splitRe[k], wi = ctx.splitIm[k];
        const float tr = wr * si - wi * dr;
        const float ti = wr * dr + wi * si;
        const float er = 0.5f * sr, ei = 0.5f * di;
        const float xr = er + tr, xi = ei + ti;  // X[k]
        const float ur = er - tr, ui = ti - ei;  // X[h-k]
        const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
        const float gr = ctx.dctRe[h - k], gi = ctx.dctIm[h - k];
        float d0 = cr * xr - ci * xi;
        float d1 = -(cr * xi + ci * xr);
        float d2 = gr * ur - gi * ui;
        float d3 = -(gr * ui + gi * ur);
        if (kNorm) {
            d0 *= ac;
            d1 *= ac;
            d2 *= ac;
            d3 *= ac;
        }
        check.seeOne(d0);
        check.seeOne(d1);
        check.seeOne(d2);
        check.seeOne(d3);
        out[k] = d0;
        out[n - k] = d1;
        out[h - k] = d2;
        out[h + k] = d3;
    }

    template <bool kNorm>
    static void dctPost(const RealContext& ctx, const ComplexSpan z, float* out, float dc, float ac,
                        FiniteCheck& check) {
        const size_t h = ctx.plan->n;
        const size_t n = 2 * h;
        const float x0 = z.re[0] + z.im[0];
        const float xh = z.re[0] - z.im[0];
        out[0] = kNorm ? x0 * dc : x0;
        const float dh = ctx.dctRe[h] * xh;
        out[h] = kNorm ? dh * ac : dh;
        check.seeOne(out[0]);
        check.seeOne(out[h]);
        if (h < 2) {
            return;
        }
        {
            const size_t k = h / 2;
            const float xr = z.re[k], xi = -z.im[k];
            const float cr = ctx.dctRe[k], ci = ctx.dctIm[k];
            const float d0 = cr * xr - ci * xi;
            const float d1 = -(cr * xi + ci * xr);
            out[k] = kNorm ? d0 * ac : d0;
            out[n - k] = kNorm ? d1 * ac : d1;
            check.seeOne(out[k]);
            check.seeOne(out[n - k]);
        }
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            dctPairScalar<kNorm>(ctx, z, k, out, ac, check);
        }
        const T half = V::set1(0.5f);
        const T factor = V::set1(ac);
        FiniteCheck seen;
        for (size_t k = L; k < h / 2; k += L) {
            const size_t mirror = h - k - (L - 1);
            const T ar = V::load(z.re + k), ai = V::load(z.im + k);
            const T br = V::reverse(V::load(z.re + mirror));
            const T bi = V::reverse(V::load(z.im + mirror));
            const T sr = V::add(ar, br), di = V::sub(ai, bi);
            const T si = V::add(ai, bi), dr = V::sub(br, ar);
            const T wr = V::load(ctx.splitRe + k), wi = V::load(ctx.splitIm + k);
            const T tr = V::mulSub(wr, si, V::mul(wi, dr));
            const T ti = V::mulAdd(wr, dr, V::mul(wi, si));
            const T er = V::mul(half, sr), ei = V::mul(half, di);
            const T xr = V::add(er, tr), xi = V::add(ei, ti);
            const T ur = V::sub(er, tr), ui = V::sub(ti, ei);
            const T cr = V::load(ctx.dctRe + k), ci = V::load(ctx.dctIm + k);
            const T gr = V::reverse(V::load(ctx.dctRe + mirror));
            const T gi = V::reverse(V::load(ctx.dctIm + mirror));
            T d0 = V::mulSub(cr, xr, V::mul(ci, xi));
            T d1 = V::neg(V::mulAdd(cr, xi, V::mul(ci, xr)));
            T d2 = V::mulSub(gr, ur, V::mul(gi, ui));
            T d3 = V::neg(V::mulAdd(gr, ui, V::mul(gi, ur)));
            if (kNorm) {
                d0 = V::mul(d0, factor);
                d1 = V::mul(d1, factor);
                d2 = V::mul(d2, factor);
                d3 = V::mul(d3, factor);
            }
            seen.see(d0, d1, d2, d3);
            V::store(out + k, d0);
            V::store(out + n - k - (L - 1), V::reverse(d1));
            V::store(out + mirror, V::reverse(d2));
            V::store(out + h + k, d3);
        }
        check.absorb(seen);
    }

    static void dct(const RealContext& ctx, const float* in, float* out, int isNorm) {
        loadDctHalves(ctx, in);
        const ComplexSpan z = halfSpectrum(ctx);
        FiniteCheck check;
        if (isNorm) {
            dctPost<true>(ctx, z, out, ctx.normDc, ctx.normAc, check);
        } else {
            dctPost<false>(ctx, z, out, 1.0f, 1.0f, check);
        }
        if (!check.allFinite()) {
            fillNaN(out, 2 * ctx.plan->n);
        }
    }

    // ---- inverse DCT --------------------------------------------------------

    // From D rebuild X[k] = conj(w_k) (D[k] - i D[n-k]) (D[n] = 0), pack the
    // half-length spectrum Z[k] = E + iO with E = (X[k] + conj X[h-k])/2,
    // O = conj(W_n^k) (X[k] - conj X[h-k])/2, and store it with real and
    // imaginary parts swapped so a forward transform yields the inverse.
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
        const float pr = cr * a - ci * b, pi = -(cr * b + ci * a);      // X[k]
        const float qr = gr * a2 - gi * b2, qi = -(gr * b2 + gi * a2);  // X[h-k]
        const float er = 0.5f * (pr + qr), ei = 0.5f * (pi - qi);
        const float mr = pr - qr, mi = pi + qi;
        const float wr = ctx.splitRe[k], wi = ctx.splitIm[k];
        const float or_ = wr * mr + wi * mi, oi = wr * mi - wi * mr;
        // Z[k] = (er - oi, ei + or), Z[h-k] = (er + oi, or - ei); swapped.
        dst.im[k] = er - oi;
        dst.re[k] = ei + or_;
        dst.im[h - k] = er + oi;
        dst.re[h - k] = or_ - ei;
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
            const float pr = cr * a - ci * b, pi = -(cr * b + ci * a);
            dst.im[k] = pr;
            dst.re[k] = -pi;
        }
        const size_t head = L < h / 2 ? L : h / 2;
        for (size_t k = 1; k < head; ++k) {
            idctPairScalar<kNorm>(ctx, in, k, dst, ac);
        }
        const T half = V::set1(0.5f);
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
            const T pr = V::mulSub(cr, a, V::mul(ci, b));
            const T pi = V::neg(V::mulAdd(cr, b, V::mul(ci, a)));
            const T qr = V::mulSub(gr, a2, V::mul(gi, b2));
            const T qi = V::neg(V::mulAdd(gr, b2, V::mul(gi, a2)));
            const T er = V::mul(half, V::add(pr, qr)), ei = V::mul(half, V::sub(pi, qi));
            const T mr = V::sub(pr, qr), mi = V::add(pi, qi);
            const T wr = V::load(ctx.splitRe + k), wi = V::load(ctx.splitIm + k);
            const T or_ = V::mulAdd(wr, mr, V::mul(wi, mi));
            const T oi = V::mulSub(wr, mi, V::mul(wi, mr));
            V::store(dst.im + k, V::sub(er, oi));
            V::store(dst.re + k, V::add(ei, or_));
            V::store(dst.im + mirror, V::reverse(V::add(er, oi)));
            V::store(dst.re + mirror, V::reverse(V::sub(or_, ei)));
        }
    }

    // z = swap(G) / h with G the forward transform of the swapped Z; then
    // v[2j] = Re z[j], v[2j+1] = Im z[j], x[2j] = v[j], x[2j+1] = v[n-1-j].
    static void idctPost(const RealContext& ctx, const ComplexSpan g, float* out, FiniteCheck& check) {
        const size_t h = ctx.plan->n;
        const float scale = ctx.invHalf;
        if (h < 2) {
            out[0] = g.im[0] * scale;
            out[1] = g.re[0] * scale;
            check.seeOne(out[0]);
            check.seeOne(out[1]);
            return;
        }
        const T factor = V::set1(scale);
        FiniteCheck seen;
        for (size_t j = 0; j < h / 2; j += L) {
            const size_t mirror = h - j - L;
            const T c0 = V::mul(V::load(g.im + j), factor);
            const T c2 = V::mul(V::load(g.re + j), factor);
            const T c3 = V::mul(V::reverse(V::load(g.im + mirror)), factor);
            const T c1 = V::mul(V::reverse(V::load(g.re + mirror)), factor);
            seen.see(c0, c1, c2, c3);
            T x0, x1, x2, x3;
            V::interleave4(c0, c1, c2, c3, x0, x1, x2, x3);
            V::store(out + 4 * j, x0);
            V::store(out + 4 * j + L, x1);
            V::store(out + 4 * j + 2 * L, x2);
            V::store(out + 4 * j + 3 * L, x3);
        }
        check.absorb(seen);
    }

    static void idct(const RealContext& ctx, const float* in, float* out, int isNorm) {
        if (isNorm) {
            idctPre<true>(ctx, in, ctx.invNormDc, ctx.invNormAc);
        } else {
            idctPre<false>(ctx, in, 1.0f, 1.0f);
        }
        const ComplexSpan g = halfSpectrum(ctx);
        FiniteCheck check;
        idctPost(ctx, g, out, check);
        if (!check.allFinite()) {
            fillNaN(out, 2 * ctx.plan->n);
        }
    }
};

template <class V>
constexpr KernelTable kernelTable(const char* name) {
    return KernelTable{
        name, V::kLanes, &Kernels<V>::complexForward, &Kernels<V>::realForward, &Kernels<V>::dct, &Kernels<V>::idct};
}
