// A native host of speech_dsp: resampling and MFCCs of a synthetic signal
// through the classes, one STFT through the C engine functions, and the
// library's log records routed into sinks of the host's own.
#include <speech_dsp/log/log.h>
#include <speech_dsp/speech_dsp.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// One second of two tones, 300 Hz and 2500 Hz: no WAV file needed.
std::vector<float> twoTones(int rate, int count) {
    std::vector<float> signal(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        signal[static_cast<size_t>(n)] =
            static_cast<float>(0.5 * std::sin(2 * kPi * 300 * t) + 0.25 * std::sin(2 * kPi * 2500 * t));
    }
    return signal;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%-58s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

// The strongest bin 0..N/2 of frame `frame` of an engine spectrogram.
int peakBin(const std::vector<float>& re, const std::vector<float>& im, int frame, int fftLength) {
    int best = 0;
    float bestPower = -1.0f;
    for (int k = 0; k <= fftLength / 2; ++k) {
        const size_t i = static_cast<size_t>(frame) * static_cast<size_t>(fftLength) + static_cast<size_t>(k);
        const float power = re[i] * re[i] + im[i] * im[i];
        if (power > bestPower) {
            bestPower = power;
            best = k;
        }
    }
    return best;
}

}  // namespace

int main() {
    // Logging: the library installs no sink; with none, every record (Debug
    // included) is a line on std::clog. This host keeps warnings and errors
    // on std::cerr and only counts the rest.
    auto problems = std::make_shared<murmur::StreamSink>(std::cerr, murmur::Severity::Warn);
    std::atomic<int> debugRecords{0};
    auto counter = std::make_shared<murmur::CallbackSink>(
        [&debugRecords](const murmur::Record& record) {
            if (record.severity == murmur::Severity::Debug) ++debugRecords;
        },
        murmur::Severity::Debug);
    murmur::addSink(problems);
    murmur::addSink(counter);

    const std::vector<float> signal = twoTones(kRate, kRate);

    // Resampling to 8 kHz keeps the 300 Hz tone at its level (RMS 0.5/sqrt 2)
    // and keeps the 2500 Hz one, which is still below 4 kHz.
    speech::dsp::Resample toNarrowband(kRate, 8000);
    const std::vector<float> narrow = toNarrowband.resample(signal);
    check(narrow.size() == 8000, "resample 16 kHz -> 8 kHz: 16000 -> 8000 samples");
    const double expectedRms = std::sqrt(0.5 * 0.5 / 2 + 0.25 * 0.25 / 2);
    check(std::fabs(rms(narrow, 1000, 7000) - expectedRms) < 1e-3, "resampled level kept (RMS within 1e-3)");

    // MFCCs: 512-sample frames every 10 ms.
    speech::dsp::MFCC::Params params;
    params.sample_rate = kRate;
    params.radix2_exp = 9;
    params.slide_length = 160;
    speech::dsp::MFCC mfcc(params);
    const std::vector<std::vector<float>> features = mfcc.compute(signal);
    check(features.size() == 97 && features[0].size() == 13, "MFCC: 97 frames x 13 coefficients");
    bool finite = true;
    for (const auto& row : features)
        for (float c : row) finite = finite && std::isfinite(c);
    check(finite, "MFCC values finite");

    // The engine directly: a Hann STFT whose strongest bin in each frame is
    // the 300 Hz tone, at bin 300 / (16000 / 512) = 9.6 -> 10.
    StftObject* engine = nullptr;
    const int hann = 1;
    const int hop = 256;
    if (stftObj_new(&engine, 9, &hann, &hop, nullptr) != SPEECH_DSP_OK) {
        std::fprintf(stderr, "stftObj_new failed\n");
        return 1;
    }
    const int frames = stftObj_calTimeLength(engine, static_cast<int>(signal.size()));
    std::vector<float> re(static_cast<size_t>(frames) * 512), im(re.size());
    stftObj_stft(engine, signal.data(), static_cast<int>(signal.size()), re.data(), im.data());
    check(frames == 61 && peakBin(re, im, frames / 2, 512) == 10, "engine STFT: 61 frames, peak at bin 10");
    stftObj_free(engine);

    // A refused argument: one Error record (shown by the Warn sink) and an exception.
    try {
        speech::dsp::FFT invalid(0);
        check(false, "FFT(0) refused");
    } catch (const std::invalid_argument& e) {
        check(std::string(e.what()) == "Invalid radix2Exp for FFT (must be in [1, 30]).", "FFT(0) refused");
    }
    check(debugRecords.load() > 0, "Debug records reached the counting sink");

    murmur::clearSinks();
    std::printf("native example: %s\n", failures == 0 ? "all checks passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
