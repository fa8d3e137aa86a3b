/*
 * Wraps one STFT engine object behind a forward transform, an inverse and conversions between
 * sample and frame counts. The constructor creates the engine and records the frame length and hop
 * that later methods use to slice and lay out data. Forward work goes through stftBlocks(), which
 * hands spectra to a visitor block by block; stft() is the case of one block holding all frames.
 * Both directions read the engine's status straight after a transform, because a failed allocation
 * shows up there.
 */
#include "dsp/stft.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "dsp/murmur.h"
#include "engine/simd.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::STFT";

bool outOfMemory(const StftObject* engine) { return stftObj_getStatus(engine) == SPEECH_DSP_ERR_NOMEM; }

}  // namespace

STFT::STFT(int radix2Exp, WindowType windowType, int slideLength) {
    const std::uint32_t kind = windowType;
    const int engineKind = static_cast<int>(kind);
    const int continueFlag = 0;
    StftObject* created = nullptr;
    // A null hop pointer leaves the choice to the engine; slideLength_ below has to reproduce that
    // default, because offsets and lengths are computed from it.
    const int status =
        stftObj_new(&created, radix2Exp, &engineKind, slideLength > 0 ? &slideLength : nullptr, &continueFlag);
    if (status == SPEECH_DSP_ERR_NOMEM) {
        SPEECH_LOG(Error, kTag) << "Failed to allocate STFT object (radix2Exp=" << radix2Exp << ").";
        throw std::bad_alloc();
    }
    if (status == SPEECH_DSP_ERR_SIMD) {
        SPEECH_LOG(Error, kTag) << simd_refusal();
        throw std::runtime_error(simd_refusal());
    }
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG(Error, kTag) << "Failed to create STFT object (radix2Exp=" << radix2Exp
                                << "; must be in [1, 30]).";
        throw std::invalid_argument("Invalid radix2Exp for STFT (must be in [1, 30]).");
    }
    engine_.reset(created);
    // The status check must come first: an exponent of 30 gives 1073741824, the largest power of
    // two a 32-bit int holds.
    fftLength_ = 1 << radix2Exp;
    // The engine's default hop: a quarter frame, at least one sample.
    slideLength_ = slideLength > 0 ? slideLength : std::max(1, fftLength_ / 4);
    SPEECH_LOG(Debug, kTag) << "Created STFT: fftLength=" << fftLength_ << ", slideLength=" << slideLength_
                            << ", windowType=" << kind;
}

int STFT::calTimeLength(int dataLength) const { return stftObj_calTimeLength(engine_.get(), dataLength); }

int STFT::calDataLength(int timeLength) const {
    // Worked out in 64 bits so that an overflow is caught before the engine is asked for an int.
    // With fftLength_ 1024 and hop 256, five frames give 4 * 256 + 1024 = 2048 samples.
    const std::int64_t length =
        (static_cast<std::int64_t>(timeLength) - 1) * slideLength_ + static_cast<std::int64_t>(fftLength_);
    if (length > INT_MAX || length < INT_MIN) {
        SPEECH_LOG(Error, kTag) << "calDataLength(): " << timeLength << " frames give " << length
                                << " samples, outside the 32-bit range.";
        throw std::overflow_error("calDataLength(): the sample count does not fit a 32-bit int.");
    }
    return stftObj_calDataLength(engine_.get(), timeLength);
}

STFT::Spectrogram STFT::stft(const std::vector<float>& data) {
    Spectrogram result;
    const std::size_t bins = static_cast<std::size_t>(fftLength_);
    // INT_MAX is cut down to the frame count, so the visitor runs once and the reserves fit
    // exactly; with zero frames it does not run and both lists stay empty.
    stftBlocks(data, INT_MAX, [&](int frames, const float* re, const float* im) {
        result.first.reserve(static_cast<std::size_t>(frames));
        result.second.reserve(static_cast<std::size_t>(frames));
        for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
            result.first.emplace_back(re + f * bins, re + (f + 1) * bins);
            result.second.emplace_back(im + f * bins, im + (f + 1) * bins);
        }
    });
    return result;
}

// Logs as stft(), the entry point it serves.
void STFT::stftBlocks(const std::vector<float>& data, int maxFrames, const BlockVisitor& visit) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        SPEECH_LOG_AS(Error, kTag, "stft")
            << "stft(): input length " << data.size() << " exceeds 2147483647 samples.";
        throw std::length_error("stft(): input longer than 2147483647 samples.");
    }
    const int n = static_cast<int>(data.size());
    const int t = calTimeLength(n);
    if (t < 1) {
        SPEECH_LOG_AS(Debug, kTag, "stft")
            << "stft(): input length " << n << " is shorter than fftLength=" << fftLength_ << "; returning zero frames.";
        return;
    }
    // Raising maxFrames to at least 1 keeps the loop advancing, and capping it at t keeps the
    // buffers no larger than needed. For t = 1200 and maxFrames = 512 the blocks hold 512, 512 and
    // 176 frames.
    const int blockFrames = std::min(std::max(maxFrames, 1), t);
    const std::size_t bins = static_cast<std::size_t>(fftLength_);
    // Reused for every block, so a visitor must copy whatever it wants to keep.
    std::vector<float> re(static_cast<std::size_t>(blockFrames) * bins, 0.0f);
    std::vector<float> im(static_cast<std::size_t>(blockFrames) * bins, 0.0f);
    // Frames are independent, so a block is a plain call on the samples its
    // frames cover, starting at its first frame.
    for (int first = 0; first < t; first += blockFrames) {
        const int frames = std::min(blockFrames, t - first);
        const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(slideLength_);
        // Three frames with hop 256 and length 1024 cover 1536 samples, yet the next block starts
        // only 768 further on, so neighbouring blocks then share samples.
        const int covered = (frames - 1) * slideLength_ + fftLength_;
        stftObj_stft(engine_.get(), data.data() + offset, covered, re.data(), im.data());
        // Checked before the visit so that a block whose transform ran out of memory is not passed
        // on; blocks visited earlier stay delivered.
        if (outOfMemory(engine_.get())) {
            SPEECH_LOG_AS(Error, kTag, "stft") << "stft(): the STFT engine could not allocate its buffers.";
            throw std::bad_alloc();
        }
        visit(frames, re.data(), im.data());
    }
    SPEECH_LOG_AS(Debug, kTag, "stft") << "Computed STFT: " << n << " samples -> " << t << " frames.";
}

std::vector<float> STFT::istft(const Matrix& real, const Matrix& imag, int methodType) {
    if (real.empty() || imag.size() != real.size()) {
        SPEECH_LOG(Error, kTag) << "istft() requires non-empty, equal-length real/imag frame lists.";
        throw std::invalid_argument("istft() requires non-empty, equal-length real/imag inputs.");
    }
    if (real.size() > static_cast<std::size_t>(INT_MAX)) {
        SPEECH_LOG(Error, kTag) << "istft(): " << real.size() << " frames exceed 2147483647.";
        throw std::length_error("istft(): more than 2147483647 frames.");
    }
    const std::size_t bins = static_cast<std::size_t>(fftLength_);
    // Widths are checked up front because the flat buffers built below carry no row lengths: the
    // engine gets only pointers and t.
    for (std::size_t i = 0; i < real.size(); ++i) {
        if (real[i].size() != bins || imag[i].size() != bins) {
            SPEECH_LOG(Error, kTag) << "istft(): frame " << i << " has the wrong length.";
            throw std::invalid_argument("istft(): every frame must have length fftLength().");
        }
    }
    const int t = static_cast<int>(real.size());
    const int length = calDataLength(t);

    // Frame i lands at offset i * bins, the same layout a stftBlocks() visitor receives.
    std::vector<float> re, im;
    re.reserve(real.size() * bins);
    im.reserve(real.size() * bins);
    for (std::size_t i = 0; i < real.size(); ++i) {
        re.insert(re.end(), real[i].begin(), real[i].end());
        im.insert(im.end(), imag[i].begin(), imag[i].end());
    }
    std::vector<float> output(static_cast<std::size_t>(length), 0.0f);
    stftObj_istft(engine_.get(), re.data(), im.data(), t, methodType, output.data());
    if (outOfMemory(engine_.get())) {
        SPEECH_LOG(Error, kTag) << "istft(): the STFT engine could not allocate its buffers.";
        throw std::bad_alloc();
    }
    SPEECH_LOG(Debug, kTag) << "Computed ISTFT: " << t << " frames -> " << length << " samples.";
    return output;
}

}  // namespace speech::dsp
