/*
 * Kernels of the any-length FFT, written once against a vector vocabulary `V`.
 *
 * Deliberately without include guard: engine/fft_any.cpp includes this file
 * once per instruction set, inside a namespace and under that instruction
 * set's target options (as engine/fft.cpp does with fft_kernels.inl).
 *
 * A complex transform of n = L * m points (L = V::kLanes) runs as L
 * interleaved transforms of m points (lane v holds the samples v, v + L, ...)
 * through mixed-radix Stockham passes over whole vectors, then a lane pass
 * transposes L x L blocks, applies W_n^(v k) and combines the lanes with an
 * L-point DFT. A last block of fewer than L bins is computed whole from the
 * padded scratch and stored in part.
 *
 * Products are written as a multiply followed by an add, never fused, so
 * that rounding does not depend on the compiler's contraction choices.
 */

template <class V>
struct AnyKernels {
    using T = typename V::T;
    static constexpr size_t L = V::kLanes;

    static inline T mulAdd(T a, T b, T c) { return V::add(V::mul(a, b), c); }

    // (xr + i xi) * (wr + i wi)
    static inline void cmul(T& xr, T& xi, T wr, T wi) {
        const T re = V::sub(V::mul(xr, wr), V::mul(xi, wi));
        const T im = V::add(V::mul(xr, wi), V::mul(xi, wr));
        xr = re;
        xi = im;
    }

    // ---- butterflies: forward DFT of a[0 .. R-1] in place, natural order ----

    static inline void dft2(T* re, T* im) {
        const T r0 = V::add(re[0], re[1]), i0 = V::add(im[0], im[1]);
        re[1] = V::sub(re[0], re[1]);
        im[1] = V::sub(im[0], im[1]);
        re[0] = r0;
        im[0] = i0;
    }

    static inline void dft3(T* re, T* im) {
        const T half = V::set1(0.5f);
        const T sin60 = V::set1(0.866025403784438646763723f);
        const T sr = V::add(re[1], re[2]), si = V::add(im[1], im[2]);
        const T dr = V::mul(sin60, V::sub(re[1], re[2])), di = V::mul(sin60, V::sub(im[1], im[2]));
        const T mr = V::sub(re[0], V::mul(half, sr)), mi = V::sub(im[0], V::mul(half, si));
        re[0] = V::add(re[0], sr);
        im[0] = V::add(im[0], si);
        // m -/+ i d
        re[1] = V::add(mr, di);
        im[1] = V::sub(mi, dr);
        re[2] = V::sub(mr, di);
        im[2] = V::add(mi, dr);
    }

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

    static inline void dft5(T* re, T* im) {
        const T c1 = V::set1(0.309016994374947424102293f);   // cos(2 pi / 5)
        const T c2 = V::set1(-0.809016994374947424102293f);  // cos(4 pi / 5)
        const T s1 = V::set1(0.951056516295153572116439f);   // sin(2 pi / 5)
        const T s2 = V::set1(0.587785252292473129168706f);   // sin(4 pi / 5)
        const T b1r = V::add(re[1], re[4]), b1i = V::add(im[1], im[4]);
        const T b2r = V::add(re[2], re[3]), b2i = V::add(im[2], im[3]);
        const T d1r = V::sub(re[1], re[4]), d1i = V::sub(im[1], im[4]);
        const T d2r = V::sub(re[2], re[3]), d2i = V::sub(im[2], im[3]);
        const T t1r = V::add(re[0], V::add(V::mul(c1, b1r), V::mul(c2, b2r)));
        const T t1i = V::add(im[0], V::add(V::mul(c1, b1i), V::mul(c2, b2i)));
        const T t2r = V::add(re[0], V::add(V::mul(c2, b1r), V::mul(c1, b2r)));
        const T t2i = V::add(im[0], V::add(V::mul(c2, b1i), V::mul(c1, b2i)));
        const T u1r = V::add(V::mul(s1, d1r), V::mul(s2, d2r)), u1i = V::add(V::mul(s1, d1i), V::mul(s2, d2i));
        const T u2r = V::sub(V::mul(s2, d1r), V::mul(s1, d2r)), u2i = V::sub(V::mul(s2, d1i), V::mul(s1, d2i));
        re[0] = V::add(re[0], V::add(b1r, b2r));
        im[0] = V::add(im[0], V::add(b1i, b2i));
        // y1 = t1 - i u1, y4 = t1 + i u1, y2 = t2 - i u2, y3 = t2 + i u2
        re[1] = V::add(t1r, u1i);
        im[1] = V::sub(t1i, u1r);
        re[4] = V::sub(t1r, u1i);
        im[4] = V::add(t1i, u1r);
        re[2] = V::add(t2r, u2i);
        im[2] = V::sub(t2i, u2r);
        re[3] = V::sub(t2r, u2i);
        im[3] = V::add(t2i, u2r);
    }

    // Any odd prime r <= kMaxGenericRadix, from the roots cos(2 pi t / r),
    // sin(2 pi t / r) (t < r): y_j, y_(r-j) = a0 + sum_k cos(2 pi j k / r) b_k
    // -/+ i sum_k sin(2 pi j k / r) d_k, with b_k = a_k + a_(r-k), d_k = a_k - a_(r-k).
    static inline void dftOdd(T* re, T* im, unsigned r, const float* cosRoot, const float* sinRoot) {
        const unsigned half = (r - 1) / 2;
        T br[kMaxGenericRadix / 2], bi[kMaxGenericRadix / 2], dr[kMaxGenericRadix / 2], di[kMaxGenericRadix / 2];
        T sumR = re[0], sumI = im[0];
        for (unsigned k = 1; k <= half; ++k) {
            br[k - 1] = V::add(re[k], re[r - k]);
            bi[k - 1] = V::add(im[k], im[r - k]);
            dr[k - 1] = V::sub(re[k], re[r - k]);
            di[k - 1] = V::sub(im[k], im[r - k]);
            sumR = V::add(sumR, br[k - 1]);
            sumI = V::add(sumI, bi[k - 1]);
        }
        const T a0r = re[0], a0i = im[0];
        re[0] = sumR;
        im[0] = sumI;
        for (unsigned j = 1; j <= half; ++j) {
            T tr = a0r, ti = a0i;
            T ur = V::set1(0.0f), ui = V::set1(0.0f);
            unsigned t = 0;
            for (unsigned k = 1; k <= half; ++k) {
                t += j;
                if (t >= r) {
                    t -= r;
                }
                const T c = V::bcast(cosRoot + t), s = V::bcast(sinRoot + t);
                tr = mulAdd(c, br[k - 1], tr);
                ti = mulAdd(c, bi[k - 1], ti);
                ur = mulAdd(s, dr[k - 1], ur);
                ui = mulAdd(s, di[k - 1], ui);
            }
            re[j] = V::add(tr, ui);
            im[j] = V::sub(ti, ur);
            re[r - j] = V::sub(tr, ui);
            im[r - j] = V::add(ti, ur);
        }
    }

    // ---- Stockham passes over vector elements ---------------------------------

    // y[(r p + j) s + q] = W_len^(j p) sum_k x[(p + k len / r) s + q] W_r^(j k),
    // for p < len / r, q < s (in vector elements). R == 0: runtime odd radix.
    template <unsigned R>
    static void radixPass(const AnyPass& pass, const float* xr, const float* xi, float* yr, float* yi) {
        const unsigned r = R != 0 ? R : pass.radix;
        constexpr unsigned kSlots = R != 0 ? R : kMaxGenericRadix;
        if (r < 2 || r > kSlots) {
            __builtin_unreachable();  // the plan only holds radices its kernels know
        }
        const size_t sub = pass.len / r;
        const size_t inStep = sub * pass.stride * L;
        const size_t outStep = pass.stride * L;
        const size_t columnEnd = pass.stride * L;
        for (size_t p = 0; p < sub; ++p) {
            const float* tw = pass.twiddles + 2 * (r - 1) * p;
            const float* x0r = xr + p * pass.stride * L;
            const float* x0i = xi + p * pass.stride * L;
            float* y0r = yr + r * p * pass.stride * L;
            float* y0i = yi + r * p * pass.stride * L;
            for (size_t q = 0; q < columnEnd; q += L) {
                T ar[kSlots], ai[kSlots];
                for (unsigned k = 0; k < r; ++k) {
                    ar[k] = V::load(x0r + k * inStep + q);
                    ai[k] = V::load(x0i + k * inStep + q);
                }
                if constexpr (R == 2) {
                    dft2(ar, ai);
                } else if constexpr (R == 3) {
                    dft3(ar, ai);
                } else if constexpr (R == 4) {
                    dft4(ar, ai);
                } else if constexpr (R == 5) {
                    dft5(ar, ai);
                } else {
                    dftOdd(ar, ai, r, pass.roots, pass.roots + r);
                }
                V::store(y0r + q, ar[0]);
                V::store(y0i + q, ai[0]);
                for (unsigned j = 1; j < r; ++j) {
                    if (p != 0) {
                        cmul(ar[j], ai[j], V::bcast(tw + 2 * (j - 1)), V::bcast(tw + 2 * (j - 1) + 1));
                    }
                    V::store(y0r + j * outStep + q, ar[j]);
                    V::store(y0i + j * outStep + q, ai[j]);
                }
            }
        }
    }

    static inline void dftLanes(T* re, T* im) {
        if constexpr (L == 8) {
            T er[4] = {re[0], re[2], re[4], re[6]}, ei[4] = {im[0], im[2], im[4], im[6]};
            T orr[4] = {re[1], re[3], re[5], re[7]}, oi[4] = {im[1], im[3], im[5], im[7]};
            dft4(er, ei);
            dft4(orr, oi);
            const T h = V::set1(0.70710678118654752f);
            // W8 (x + iy) = h ((x + y) + i (y - x)); W8^2 (x + iy) = y - ix;
            // W8^3 (x + iy) = h ((y - x) - i (x + y))
            const T o1r = V::mul(h, V::add(orr[1], oi[1])), o1i = V::mul(h, V::sub(oi[1], orr[1]));
            const T o2r = oi[2], o2i = V::neg(orr[2]);
            const T o3r = V::mul(h, V::sub(oi[3], orr[3])), o3i = V::neg(V::mul(h, V::add(orr[3], oi[3])));
            const T tr[4] = {orr[0], o1r, o2r, o3r}, ti[4] = {oi[0], o1i, o2i, o3i};
            for (unsigned k = 0; k < 4; ++k) {
                re[k] = V::add(er[k], tr[k]);
                im[k] = V::add(ei[k], ti[k]);
                re[k + 4] = V::sub(er[k], tr[k]);
                im[k + 4] = V::sub(ei[k], ti[k]);
            }
        } else if constexpr (L == 4) {
            dft4(re, im);
        } else {
            static_assert(L == 1, "unsupported lane count");
            (void)re;
            (void)im;
        }
    }

    // One block of L bins k .. k+L-1 of every lane transform: transpose,
    // twiddle W_n^(v k), L-point DFT, store at k + r m for r < L.
    template <bool kScale, bool kPartial>
    static inline void laneBlock(const AnyPlan& plan, const float* xr, const float* xi, float* outRe, float* outIm,
                                 size_t k, T factor) {
        const size_t m = plan.m;
        const float* tw = plan.laneTwiddles + (k / L) * (L - 1) * 2 * L;
        T re[L], im[L];
SPEECH_DSP_UNROLL
        for (size_t l = 0; l < L; ++l) {
            re[l] = V::load(xr + (k + l) * L);
            im[l] = V::load(xi + (k + l) * L);
        }
        V::transpose(re);
        V::transpose(im);
SPEECH_DSP_UNROLL
        for (size_t v = 1; v < L; ++v) {
            const float* w = tw + (v - 1) * 2 * L;
            cmul(re[v], im[v], V::load(w), V::load(w + L));
        }
        dftLanes(re, im);
SPEECH_DSP_UNROLL
        for (size_t r = 0; r < L; ++r) {
            if (kScale) {
                re[r] = V::mul(re[r], factor);
                im[r] = V::mul(im[r], factor);
            }
            if (!kPartial || r + 1 < L) {
                V::store(outRe + k + r * m, re[r]);
                V::store(outIm + k + r * m, im[r]);
            } else {
                // The last row of a partial block would run past the end.
                float bufRe[L], bufIm[L];
                V::store(bufRe, re[r]);
                V::store(bufIm, im[r]);
                for (size_t c = 0; c < m - k; ++c) {
                    outRe[k + r * m + c] = bufRe[c];
                    outIm[k + r * m + c] = bufIm[c];
                }
            }
        }
    }

    // Combines the L lane transforms of length m into the length-n result,
    // times `scale` when kScale. When L does not divide m, the last block
    // reads padding past the lane data and runs first: its rows spill into
    // the first bins of the next row, which block 0 then overwrites.
    template <bool kScale>
    static void lanePass(const AnyPlan& plan, const float* xr, const float* xi, float* outRe, float* outIm,
                         float scale) {
        const size_t m = plan.m;
        const size_t whole = m - m % L;
        const T factor = V::set1(scale);
        if (whole != m) {
            laneBlock<kScale, true>(plan, xr, xi, outRe, outIm, whole, factor);
        }
        for (size_t k = 0; k < whole; k += L) {
            laneBlock<kScale, false>(plan, xr, xi, outRe, outIm, k, factor);
        }
    }

    // Runs the passes from `src` through the two scratch spans and returns the
    // span that holds the lane transforms (src itself when there is no pass).
    static AnySpan runPasses(const AnyPlan& plan, AnySpan src, const AnySpan* scratch) {
        AnySpan cur = src;
        for (unsigned i = 0; i < plan.numPasses; ++i) {
            const AnyPass& pass = plan.passes[i];
            const AnySpan dst = cur.re == scratch[0].re ? scratch[1] : scratch[0];
            switch (pass.radix) {
                case 2:
                    radixPass<2>(pass, cur.re, cur.im, dst.re, dst.im);
                    break;
                case 3:
                    radixPass<3>(pass, cur.re, cur.im, dst.re, dst.im);
                    break;
                case 4:
                    radixPass<4>(pass, cur.re, cur.im, dst.re, dst.im);
                    break;
                case 5:
                    radixPass<5>(pass, cur.re, cur.im, dst.re, dst.im);
                    break;
                default:
                    radixPass<0>(pass, cur.re, cur.im, dst.re, dst.im);
                    break;
            }
            cur = dst;
        }
        return cur;
    }

    // out = scale * DFT(in) by the plan alone. With lanes > 1 the plan has at
    // least one pass, so the input is consumed before the output is written.
    static void planForward(const AnyPlan& plan, const AnySpan* scratch, const float* inRe, const float* inIm,
                            float* outRe, float* outIm, float scale) {
        const AnySpan lanes = runPasses(plan, AnySpan{const_cast<float*>(inRe), const_cast<float*>(inIm)}, scratch);
        if (scale == 1.0f) {
            lanePass<false>(plan, lanes.re, lanes.im, outRe, outIm, 1.0f);
        } else {
            lanePass<true>(plan, lanes.re, lanes.im, outRe, outIm, scale);
        }
    }

    // x * w (both split arrays) into out, for `count` points.
    static void multiply(const float* xr, const float* xi, const float* wr, const float* wi, float* outRe,
                         float* outIm, size_t count) {
        size_t j = 0;
        for (; j + L <= count; j += L) {
            T re = V::load(xr + j), im = V::load(xi + j);
            cmul(re, im, V::load(wr + j), V::load(wi + j));
            V::store(outRe + j, re);
            V::store(outIm + j, im);
        }
        for (; j < count; ++j) {
            const float re = xr[j] * wr[j] - xi[j] * wi[j];
            const float im = xr[j] * wi[j] + xi[j] * wr[j];
            outRe[j] = re;
            outIm[j] = im;
        }
    }

    // Bluestein: X[k] = w_k sum_j (x_j w_j) conj(w_(k-j)), w_j = e^(-i pi j^2 / n);
    // the convolution runs as a forward transform, a product with the filter's
    // spectrum (already divided by M) and an inverse transform (a forward one
    // of the swapped parts).
    static void bluesteinForward(const AnyTransform& t, const float* inRe, const float* inIm, float* outRe,
                                 float* outIm, float scale) {
        const size_t n = t.length;
        const size_t big = t.plan.n;
        const AnySpan work = t.work;
        multiply(inRe, inIm, t.chirpRe, t.chirpIm, work.re, work.im, n);
        std::memset(work.re + n, 0, (big - n) * sizeof(float));
        std::memset(work.im + n, 0, (big - n) * sizeof(float));
        planForward(t.plan, t.scratch, work.re, work.im, work.re, work.im, 1.0f);
        multiply(work.re, work.im, t.filterRe, t.filterIm, work.re, work.im, big);
        planForward(t.plan, t.scratch, work.im, work.re, work.im, work.re, 1.0f);
        multiply(work.re, work.im, t.chirpRe, t.chirpIm, outRe, outIm, n);
        if (scale != 1.0f) {
            scaleInPlace(outRe, n, scale);
            scaleInPlace(outIm, n, scale);
        }
    }

    static void scaleInPlace(float* x, size_t count, float scale) {
        const T factor = V::set1(scale);
        size_t j = 0;
        for (; j + L <= count; j += L) {
            V::store(x + j, V::mul(V::load(x + j), factor));
        }
        for (; j < count; ++j) {
            x[j] *= scale;
        }
    }

    static void forward(const AnyTransform& t, const float* inRe, const float* inIm, float* outRe, float* outIm,
                        float scale) {
        if (t.bluestein) {
            bluesteinForward(t, inRe, inIm, outRe, outIm, scale);
        } else {
            planForward(t.plan, t.scratch, inRe, inIm, outRe, outIm, scale);
        }
    }

    // ---- real signals of even length n = 2h --------------------------------

    // z[j] = x[2j] + i x[2j+1]
    static void packEvenOdd(const float* in, AnySpan z, size_t h) {
        size_t j = 0;
        for (; j + L <= h; j += L) {
            T even, odd;
            V::deinterleave2(V::load(in + 2 * j), V::load(in + 2 * j + L), even, odd);
            V::store(z.re + j, even);
            V::store(z.im + j, odd);
        }
        for (; j < h; ++j) {
            z.re[j] = in[2 * j];
            z.im[j] = in[2 * j + 1];
        }
    }

    // L bins from bin k on, in either layout.
    template <bool kInterleaved>
    static inline void loadBins(const AnyBins& bins, size_t k, T& re, T& im) {
        if (kInterleaved) {
            V::deinterleave2(V::load(bins.re + 2 * k), V::load(bins.re + 2 * k + L), re, im);
        } else {
            re = V::load(bins.re + k);
            im = V::load(bins.im + k);
        }
    }

    template <bool kInterleaved>
    static inline void storeBins(const AnyBins& bins, size_t k, T re, T im) {
        if (kInterleaved) {
            T lo, hi;
            V::interleave2(re, im, lo, hi);
            V::store(bins.re + 2 * k, lo);
            V::store(bins.re + 2 * k + L, hi);
        } else {
            V::store(bins.re + k, re);
            V::store(bins.im + k, im);
        }
    }

    template <bool kInterleaved>
    static inline void putBin(const AnyBins& bins, size_t k, float re, float im) {
        if (kInterleaved) {
            bins.re[2 * k] = re;
            bins.re[2 * k + 1] = im;
        } else {
            bins.re[k] = re;
            bins.im[k] = im;
        }
    }

    template <bool kInterleaved>
    static inline void getBin(const AnyBins& bins, size_t k, float& re, float& im) {
        if (kInterleaved) {
            re = bins.re[2 * k];
            im = bins.re[2 * k + 1];
        } else {
            re = bins.re[k];
            im = bins.im[k];
        }
    }

    // With Z the spectrum of z (length h), A = Z[k], B = Z[h-k],
    // E = (A + conj B)/2, O = (A - conj B)/(2i): X[k] = E + W_n^k O and
    // X[h-k] = conj(E - W_n^k O); `split` holds W_n^k / 2 for k <= h/2.
    template <bool kInterleaved>
    static void splitReal(const AnySplit& split, AnySpan z, const AnyBins& out) {
        const size_t h = split.half;
        putBin<kInterleaved>(out, 0, z.re[0] + z.im[0], 0.0f);
        putBin<kInterleaved>(out, h, z.re[0] - z.im[0], 0.0f);
        const T half = V::set1(0.5f);
        size_t k = 1;
        // Vectors while the block and its mirror stay apart.
        for (; 2 * (k + L - 1) < h; k += L) {
            const size_t mirror = h - k - (L - 1);
            const T ar = V::load(z.re + k), ai = V::load(z.im + k);
            const T br = V::reverse(V::load(z.re + mirror)), bi = V::reverse(V::load(z.im + mirror));
            const T sr = V::add(ar, br), di = V::sub(ai, bi);
            const T si = V::add(ai, bi), dr = V::sub(br, ar);
            const T wr = V::load(split.re + k), wi = V::load(split.im + k);
            const T tr = V::sub(V::mul(wr, si), V::mul(wi, dr));
            const T ti = V::add(V::mul(wr, dr), V::mul(wi, si));
            const T er = V::mul(half, sr), ei = V::mul(half, di);
            storeBins<kInterleaved>(out, k, V::add(er, tr), V::add(ei, ti));
            storeBins<kInterleaved>(out, mirror, V::reverse(V::sub(er, tr)), V::reverse(V::sub(ti, ei)));
        }
        for (; 2 * k <= h; ++k) {
            const float ar = z.re[k], ai = z.im[k];
            const float br = z.re[h - k], bi = z.im[h - k];
            const float sr = ar + br, di = ai - bi, si = ai + bi, dr = br - ar;
            const float wr = split.re[k], wi = split.im[k];
            const float tr = wr * si - wi * dr;
            const float ti = wr * dr + wi * si;
            const float er = 0.5f * sr, ei = 0.5f * di;
            putBin<kInterleaved>(out, h - k, er - tr, ti - ei);
            putBin<kInterleaved>(out, k, er + tr, ei + ti);
        }
    }

    // The inverse of splitReal: from X[0 .. h] rebuild Z[k] = E + i O with
    // E = (X[k] + conj X[h-k])/2, O = conj(W_n^k) (X[k] - conj X[h-k])/2,
    // stored with real and imaginary parts swapped so that a forward
    // transform yields the (swapped) inverse.
    template <bool kInterleaved>
    static void packHermitian(const AnySplit& split, const AnyBins& in, AnySpan dst) {
        const size_t h = split.half;
        float x0r, x0i, xhr, xhi;
        getBin<kInterleaved>(in, 0, x0r, x0i);
        getBin<kInterleaved>(in, h, xhr, xhi);
        dst.im[0] = 0.5f * (x0r + xhr);
        dst.re[0] = 0.5f * (x0r - xhr);
        const T half = V::set1(0.5f);
        size_t k = 1;
        for (; 2 * (k + L - 1) < h; k += L) {
            const size_t mirror = h - k - (L - 1);
            T pr, pi, qr, qi;
            loadBins<kInterleaved>(in, k, pr, pi);
            loadBins<kInterleaved>(in, mirror, qr, qi);
            qr = V::reverse(qr);
            qi = V::reverse(qi);
            const T er = V::mul(half, V::add(pr, qr)), ei = V::mul(half, V::sub(pi, qi));
            const T mr = V::sub(pr, qr), mi = V::add(pi, qi);
            const T wr = V::load(split.re + k), wi = V::load(split.im + k);
            const T or_ = V::add(V::mul(wr, mr), V::mul(wi, mi));
            const T oi = V::sub(V::mul(wr, mi), V::mul(wi, mr));
            // Z[k] = (er - oi, ei + or), Z[h-k] = (er + oi, or - ei); swapped.
            V::store(dst.im + k, V::sub(er, oi));
            V::store(dst.re + k, V::add(ei, or_));
            V::store(dst.im + mirror, V::reverse(V::add(er, oi)));
            V::store(dst.re + mirror, V::reverse(V::sub(or_, ei)));
        }
        for (; 2 * k <= h; ++k) {
            float pr, pi, qr, qi;
            getBin<kInterleaved>(in, k, pr, pi);
            getBin<kInterleaved>(in, h - k, qr, qi);
            const float er = 0.5f * (pr + qr), ei = 0.5f * (pi - qi);
            const float mr = pr - qr, mi = pi + qi;
            const float wr = split.re[k], wi = split.im[k];
            const float or_ = wr * mr + wi * mi, oi = wr * mi - wi * mr;
            dst.im[h - k] = er + oi;
            dst.re[h - k] = or_ - ei;
            dst.im[k] = er - oi;
            dst.re[k] = ei + or_;
        }
    }

    // x[2j] = Im g[j], x[2j+1] = Re g[j]: the swap back after the inverse.
    static void unpackSwapped(AnySpan g, float* out, size_t h) {
        size_t j = 0;
        for (; j + L <= h; j += L) {
            T lo, hi;
            V::interleave2(V::load(g.im + j), V::load(g.re + j), lo, hi);
            V::store(out + 2 * j, lo);
            V::store(out + 2 * j + L, hi);
        }
        for (; j < h; ++j) {
            out[2 * j] = g.im[j];
            out[2 * j + 1] = g.re[j];
        }
    }
};

template <class V>
constexpr AnyKernelTable anyKernelTable() {
    using K = AnyKernels<V>;
    return AnyKernelTable{V::kLanes,
                          &K::forward,
                          &K::packEvenOdd,
                          &K::template splitReal<false>,
                          &K::template splitReal<true>,
                          &K::template packHermitian<false>,
                          &K::template packHermitian<true>,
                          &K::unpackSwapped};
}
