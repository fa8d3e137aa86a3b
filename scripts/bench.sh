#!/usr/bin/env bash
# Runs one benchmark; timings compare ratios measured side by side in one run.
# Usage: bench.sh NAME [options of that benchmark]
#   fft       FFT/DCT engine and any-length engine against FFTW 3 and KissFFT
#             [--quick] [--any-only] [--path avx512|avx2|sse2|scalar|neon] [--csv]
#   stft      STFT engine against an FFTW r2c loop on the same frames
#             [--quick] [--csv] [--seconds S] [--radix2-exp E] [--hop H]
#   stft-py   STFT from Python against librosa [--quick] [--csv] [--seconds S] [--repeats R]
#   mfcc      MFCC from Python against python_speech_features and librosa, and
#             the memory of an hour [--quick] [--seconds S] [--repeats R] [--hours H]
#   resample  the resampler through the package (--ctypes: the engine on
#             build/libspeech_dsp.so), whole signals and 10 ms streams, against
#             resampy, soxr, libsamplerate and scipy [--quick] [--streams] [--wall]
#             [--ctypes] [--seconds S] [--repeats N] [--ghz F] [--csv FILE]
#   resample-engine  the resampler engine alone, whole signals and 10 ms
#             streams, on the process's vector path (SPEECH_DSP_SIMD), to
#             compare two builds side by side [--quick] [--seconds S]
#             [--rounds R] [--pairs S:T,...]
#   resample-accuracy  error against an exact tone along a long file, beside
#             resampy and soxr [--quick] [--minutes M] [--pairs S:T,...] [--csv FILE]
#   resample-quality  pass-band ripple, stop-band attenuation and transition
#             band of each preset by a sweep, beside soxr [--quick] [--csv FILE]
#   numpy     the package speech_dsp against librosa, python_speech_features,
#             soxr and scipy, arrays in and out [--quick] [--rounds R] [--streams]
#   frontend  Kaldi and Whisper front ends against kaldi-native-fbank and
#             NumPy/librosa [--seconds S] [--repeats R]
#   compat    speech_dsp.compat's librosa and Whisper faces against librosa and
#             transformers' WhisperFeatureExtractor, call for call
#             [--quick] [--rounds R] [--seconds S]
#   convert   the module's sample-vector conversions against nanobind's
#             element-wise path
#   cli       the speech-dsp command on a corpus against soundfile + soxr +
#             kaldi-native-fbank and sox loops, and its peak memory
#             [--quick] [--files N] [--hours H] [--workers W] [--repeats R]
#   kaldi-accuracy  kaldi_fbank and kaldi-native-fbank against Kaldi's fbank
#             evaluated in float64 (max and rms errors, where they fall)
# Native benchmarks build in build-bench/ (CMake preset "bench"); Python ones
# run against build/ in .venv-3.12, the one benchmark environment, whose
# peers scripts/setup.sh installs.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
cd "$root"
name=${1:-}
shift $(( $# > 0 ? 1 : 0 ))

native() {
    local target=$1
    shift
    apt_install pkg-config libfftw3-dev libkissfft-dev
    cmake --preset bench >&2
    cmake --build --preset bench --target "$target" >&2
    exec "$root/build-bench/bench/$target" "$@"
}

python_bench() {
    local script=$1
    shift
    "$root/scripts/setup.sh" bench
    "$root/scripts/build.sh" >/dev/null
    PYTHONPATH="$root/build" SPEECH_DSP_LIB="$root/build/libspeech_dsp.so" \
        "$venv312/bin/python" "$root/bench/$script" "$@" 2> >(drop_chatter)
}

case $name in
    fft) native fft_bench "$@" ;;
    stft) native stft_bench "$@" ;;
    stft-py) python_bench bench_stft.py "$@" ;;
    mfcc) python_bench bench_mfcc.py "$@" ;;
    resample) python_bench bench_resample.py "$@" ;;
    resample-engine) native resample_bench "$@" ;;
    resample-accuracy) python_bench resample_accuracy.py "$@" ;;
    resample-quality) python_bench resample_quality.py "$@" ;;
    # Older OpenBLAS settings, where the machine sets them, slow a current
    # numpy; librosa's filter bank products go through it.
    numpy) unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE; python_bench bench_numpy.py "$@" ;;
    frontend) python_bench bench_frontend.py "$@" ;;
    convert) python_bench bench_convert.py "$@" ;;
    cli) python_bench bench_cli.py "$@" ;;
    kaldi-accuracy) python_bench kaldi_accuracy.py "$@" ;;
    compat) unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE; python_bench bench_compat.py "$@" ;;
    *)
        sed -n '3,/^# Native benchmarks/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
