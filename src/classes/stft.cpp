#include "speech_dsp/dsp/stft.h"

#include <algorithm>
#include <climits>
#include <complex>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::STFT";

}  // namespace

STFT::STFT(int radix2Exp, WindowType windowType, int slideLength) {
    const std::uint32_t kind = windowType;
    const int engineKind = static_cast<int>(kind);
    const int continueFlag = 0;
    StftObject* created = nullptr;
    const int status =
        stftObj_new(&created, radix2Exp, &engineKind, slideLength > 0 ? &slideLength : nullptr, &continueFlag);
    if (status != SPEECH_DSP_OK) {
        if (status == SPEECH_DSP_ERR_NOMEM)
            SPEECH_LOG(Error, kTag) << "Failed to allocate STFT object (radix2Exp=" << radix2Exp << ").";
        else if (status == SPEECH_DSP_ERR_SIMD)
            SPEECH_LOG(Error, kTag) << simd_refusal();
        else
            SPEECH_LOG(Error, kTag) << "Failed to create STFT object (radix2Exp=" << radix2Exp
                                    << "; must be in [1, 30]).";
        throwEngineStatus<std::invalid_argument>(status, "Invalid radix2Exp for STFT (must be in [1, 30]).");
    }
    engine_.reset(created);
    SPEECH_LOG(Debug, kTag) << "Created STFT: fftLength=" << fftLength() << ", slideLength=" << this->slideLength()
                            << ", windowType=" << kind;
}

int STFT::fftLength() const { return stftObj_getFFTLength(engine_.get()); }

int STFT::slideLength() const { return stftObj_getSlideLength(engine_.get()); }

bool STFT::padded() const { return stftObj_isPaddingEnabled(engine_.get()) != 0; }

int STFT::calTimeLength(int dataLength) const { return stftObj_calTimeLength(engine_.get(), dataLength); }

int STFT::calDataLength(int timeLength) const {
    const std::int64_t length = stftObj_calDataLength64(engine_.get(), timeLength);
    if (length > INT_MAX || length < INT_MIN) {
        SPEECH_LOG(Error, kTag) << "calDataLength(): " << timeLength << " frames give " << length
                                << " samples, outside the 32-bit range.";
        throw std::overflow_error("calDataLength(): the sample count does not fit a 32-bit int.");
    }
    return static_cast<int>(length);
}

STFT::Spectrogram STFT::stft(const std::vector<float>& data) {
    Spectrogram result;
    const std::size_t bins = static_cast<std::size_t>(fftLength());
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
    stftBlocks(data.data(), data.size(), maxFrames, visit);
}

// The frames of a call on `size` samples, which must fit an int; an empty
// result is logged here.
int STFT::callFrames(std::size_t size) const {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        SPEECH_LOG_AS(Error, kTag, "stft")
            << "stft(): input length " << size << " exceeds 2147483647 samples.";
        throw std::length_error("stft(): input longer than 2147483647 samples.");
    }
    const int t = calTimeLength(static_cast<int>(size));
    if (t < 1)
        SPEECH_LOG_AS(Debug, kTag, "stft") << "stft(): input length " << size << " is shorter than fftLength="
                                           << fftLength() << "; returning zero frames.";
    return t;
}

void STFT::stftBlocks(const float* data, std::size_t size, int maxFrames, const BlockVisitor& visit) {
    const int t = callFrames(size);
    if (t < 1) return;
    const int n = static_cast<int>(size);
    const int blockFrames = std::min(std::max(maxFrames, 1), t);
    if (!padded())
        plainFrames(data, 0, t, blockFrames, visit);
    else if (!paddedInPieces(data, n, t, blockFrames, visit))
        engineFrames(data, n, 0, t, visit);  // short signals and wrap padding: one staged call
    SPEECH_LOG_AS(Debug, kTag, "stft") << "Computed STFT: " << n << " samples -> " << t << " frames.";
}

// Logs as stft(), the entry point it serves. Unpadded, one engine call writes
// every frame in place; padded, the pieces of paddedInPieces() do, so a long
// signal is never staged whole.
void STFT::halfSpectraInto(const float* data, std::size_t size, std::complex<float>* out) {
    const int t = callFrames(size);
    if (t < 1) return;
    const int n = static_cast<int>(size);
    PaddedPieces pieces{};
    if (padded() && paddedPieces(t, pieces)) {
        halfInPieces(data, n, t, pieces, out);
    } else {
        stftObj_stftHalf(engine_.get(), data, n, reinterpret_cast<float*>(out));
        checkEngineStatus("stft");
    }
    SPEECH_LOG_AS(Debug, kTag, "stft") << "Computed STFT: " << n << " samples -> " << t << " frames.";
}

void STFT::halfInPieces(const float* data, int n, int t, const PaddedPieces& p, std::complex<float>* out) {
    const auto hop = static_cast<std::int64_t>(slideLength());
    const auto bins = static_cast<std::size_t>(fftLength() / 2 + 1);
    const std::int64_t offset = stftObj_getPaddingOffset(engine_.get());
    // The prefix call's frames beyond `head` fit in the result (prefix <= (t - 1) hops)
    // and are overwritten by the plain frames and the suffix below.
    if (p.head > 0) {
        stftObj_stftHalf(engine_.get(), data, static_cast<int>(p.prefix), reinterpret_cast<float*>(out));
        checkEngineStatus("stft");
    }
    if (p.tail > p.head) {
        stftObj_enablePadding(engine_.get(), 0);
        const int covered = stftObj_calDataLength(engine_.get(), static_cast<int>(p.tail - p.head));
        stftObj_stftHalf(engine_.get(), data + (p.head * hop - offset), covered,
                         reinterpret_cast<float*>(out + static_cast<std::size_t>(p.head) * bins));
        stftObj_enablePadding(engine_.get(), 1);
        checkEngineStatus("stft");
    }
    if (p.tail < t) {
        // The suffix call's first frames reach its own left padding: only its last t - tail go out.
        const int length = n - static_cast<int>(p.suffixStart);
        const auto frames = static_cast<std::size_t>(stftObj_calTimeLength(engine_.get(), length));
        std::vector<std::complex<float>> suffix(frames * bins);
        stftObj_stftHalf(engine_.get(), data + p.suffixStart, length, reinterpret_cast<float*>(suffix.data()));
        checkEngineStatus("stft");
        const auto skip = static_cast<std::size_t>(p.tail - p.suffixStart / hop);
        std::copy(suffix.begin() + static_cast<std::ptrdiff_t>(skip * bins),
                  suffix.begin() + static_cast<std::ptrdiff_t>((skip + static_cast<std::size_t>(t - p.tail)) * bins),
                  out + static_cast<std::size_t>(p.tail) * bins);
    }
}

// Frames [first, first + count) of the unpadded framing of `data`, in blocks.
// Frames are independent, so a block is a plain call on the samples its
// frames cover, starting at its first frame.
void STFT::plainFrames(const float* data, int first, int count, int blockFrames, const BlockVisitor& visit) {
    const std::size_t bins = static_cast<std::size_t>(fftLength());
    const auto hop = static_cast<std::size_t>(slideLength());
    std::vector<float> re(static_cast<std::size_t>(blockFrames) * bins, 0.0f);
    std::vector<float> im(static_cast<std::size_t>(blockFrames) * bins, 0.0f);
    for (int done = 0; done < count; done += blockFrames) {
        const int frames = std::min(blockFrames, count - done);
        const std::size_t offset = static_cast<std::size_t>(first + done) * hop;
        const int covered = stftObj_calDataLength(engine_.get(), frames);
        stftObj_stft(engine_.get(), data + offset, covered, re.data(), im.data());
        checkEngineStatus("stft");
        visit(frames, re.data(), im.data());
    }
}

// One engine call on n samples in the current mode, handing frames
// [skip, skip + count) of its result to visit.
void STFT::engineFrames(const float* data, int n, int skip, int count, const BlockVisitor& visit) {
    const std::size_t bins = static_cast<std::size_t>(fftLength());
    const std::size_t total = static_cast<std::size_t>(stftObj_calTimeLength(engine_.get(), n)) * bins;
    std::vector<float> re(total, 0.0f), im(total, 0.0f);
    stftObj_stft(engine_.get(), data, n, re.data(), im.data());
    checkEngineStatus("stft");
    const std::size_t offset = static_cast<std::size_t>(skip) * bins;
    visit(count, re.data() + offset, im.data() + offset);
}

// A padded signal differs from the plain one only in the frames that reach
// into the padding. Those come from padded engine calls on a prefix and a
// suffix that end (or start) on a hop boundary and are long enough for the
// reflection not to fold back; every other frame is a plain frame of the
// signal. So an hour of audio never stages its whole padded copy and
// spectra. Returns false where that does not hold (short signals; wrap
// padding, which reads the far end of the signal).
bool STFT::paddedPieces(int t, PaddedPieces& pieces) const {
    const auto hop = static_cast<std::int64_t>(slideLength());
    const auto length = static_cast<std::int64_t>(fftLength());
    int mode = 0;
    stftObj_getPadding(engine_.get(), nullptr, &mode, nullptr, nullptr);
    if (mode == 2 || t < 2) return false;
    const std::int64_t used = (t - 1) * hop;  // the signal part the padded framing uses
    const std::int64_t offset = stftObj_getPaddingOffset(engine_.get());
    const std::int64_t rightPad = length - offset;
    auto ceilDiv = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    // Frames [0, head) reach the left padding, [tail, t) the right padding.
    const std::int64_t head = std::min<std::int64_t>(t, ceilDiv(offset, hop));
    const std::int64_t tail = std::max<std::int64_t>(head, used + offset - length < 0 ? 0 : (used + offset - length) / hop + 1);
    const std::int64_t headEnd = head > 0 ? (head - 1) * hop + length - offset : 0;  // samples the head frames read
    const std::int64_t prefix = hop * ceilDiv(std::max(offset + 1, headEnd), hop);
    const std::int64_t suffixStart = hop * std::min(tail - ceilDiv(offset, hop), (used - rightPad - 1) / hop);
    if (tail < head || (head > 0 && prefix > used) || (tail < t && suffixStart < 0)) return false;
    pieces = PaddedPieces{head, tail, prefix, suffixStart};
    return true;
}

bool STFT::paddedInPieces(const float* data, int n, int t, int blockFrames, const BlockVisitor& visit) {
    PaddedPieces p{};
    if (!paddedPieces(t, p)) return false;
    const auto hop = static_cast<std::int64_t>(slideLength());
    const std::int64_t offset = stftObj_getPaddingOffset(engine_.get());
    if (p.head > 0) engineFrames(data, static_cast<int>(p.prefix), 0, static_cast<int>(p.head), visit);
    stftObj_enablePadding(engine_.get(), 0);
    try {
        plainFrames(data + (p.head * hop - offset), 0, static_cast<int>(p.tail - p.head), blockFrames, visit);
    } catch (...) {
        stftObj_enablePadding(engine_.get(), 1);
        throw;
    }
    stftObj_enablePadding(engine_.get(), 1);
    if (p.tail < t)
        engineFrames(data + p.suffixStart, n - static_cast<int>(p.suffixStart),
                     static_cast<int>(p.tail - p.suffixStart / hop), static_cast<int>(t - p.tail), visit);
    return true;
}

// The engine refuses nothing the class has checked; what remains is storage.
void STFT::checkEngineStatus(const char* function) const {
    const int status = stftObj_getStatus(engine_.get());
    if (status == SPEECH_DSP_OK) return;
    SPEECH_LOG_AS(Error, kTag, function) << function << "(): the STFT engine could not allocate its buffers.";
    throwEngineStatus<std::logic_error>(status, "The STFT engine refused the call.");
}

void STFT::setPadding(int position, int mode, float left, float right) {
    if (position < 0 || position > 2 || mode < 0 || mode > 2) {
        SPEECH_LOG(Error, kTag) << "setPadding(): position " << position << " or mode " << mode
                                << " outside 0..2.";
        throw std::invalid_argument("Padding position and mode must be in 0..2.");
    }
    stftObj_enablePadding(engine_.get(), 1);
    stftObj_setPadding(engine_.get(), &position, &mode, &left, &right);
    SPEECH_LOG(Debug, kTag) << "Padding on: position=" << position << ", mode=" << mode;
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
    const std::size_t bins = static_cast<std::size_t>(fftLength());
    for (std::size_t i = 0; i < real.size(); ++i) {
        if (real[i].size() != bins || imag[i].size() != bins) {
            SPEECH_LOG(Error, kTag) << "istft(): frame " << i << " has the wrong length.";
            throw std::invalid_argument("istft(): every frame must have length fftLength().");
        }
    }
    const int t = static_cast<int>(real.size());
    const int length = calDataLength(t);

    std::vector<float> re, im;
    re.reserve(real.size() * bins);
    im.reserve(real.size() * bins);
    for (std::size_t i = 0; i < real.size(); ++i) {
        re.insert(re.end(), real[i].begin(), real[i].end());
        im.insert(im.end(), imag[i].begin(), imag[i].end());
    }
    std::vector<float> output(static_cast<std::size_t>(length), 0.0f);
    istftInto(re.data(), im.data(), t, methodType, output.data());
    return output;
}

void STFT::istftInto(const float* real, const float* imag, int frames, int methodType, float* out) {
    const int length = calDataLength(frames);
    // The engine adds onto its output.
    std::fill(out, out + length, 0.0f);
    stftObj_istft(engine_.get(), real, imag, frames, methodType, out);
    checkEngineStatus("istft");
    SPEECH_LOG_AS(Debug, kTag, "istft") << "Computed ISTFT: " << frames << " frames -> " << length << " samples.";
}

}  // namespace speech::dsp
