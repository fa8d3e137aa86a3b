#!/usr/bin/env bash
# The shared library exports the engine under its plain C names and nothing
# of its internals (kernels, FFT paths, helpers); weak instantiations of
# standard-library templates carry the default visibility of their headers.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
missing=0
for name in __kernelNum \
    window_createHann window_createHamm window_createBlackman window_createBartlett window_createTriang \
    window_createFlattop window_createBlackmanHarris window_createBlackmanNuttall window_createBartlettHann \
    window_createBohman window_createKaiser window_createGauss window_createTukey window_calFFTWindow \
    fftObj_new fftObj_getFFTLength fftObj_fft fftObj_rfftInterleaved fftObj_ifft fftObj_dct fftObj_idct fftObj_free \
    fftAnyObj_new fftAnyObj_newWithSimdPath fftAnyObj_getLength fftAnyObj_getSimdPath fftAnyObj_fft fftAnyObj_ifft \
    fftAnyObj_rfft fftAnyObj_rfftInterleaved fftAnyObj_irfft fftAnyObj_irfftInterleaved fftAnyObj_free \
    overlapAdd_windowWeights overlapAdd_windowSums overlapAdd_synthesise \
    frontend_kaldiWindow frontend_centerWindow frontend_frameCount frontend_extractFrame frontend_removeDc \
    frontend_preemphasize frontend_dither frontend_kaldiMelBanks frontend_slaneyMelBanks frontend_melBanks frontend_kaldiLifter \
    frontend_powerToDb frontend_powerToDbDouble \
    frontend_whisperFrameCount frontend_whisperWorkLength frontend_whisperLogMel frontend_whisperOptions frontend_binMelBanks \
    whisperStream_new whisperStream_free whisperStream_itemFrames whisperStream_itemsAfter whisperStream_itemsAtFlush \
    whisperStream_process whisperStream_flush whisperStream_reset \
    framePipeline_defaults framePipeline_new framePipeline_free framePipeline_width framePipeline_ditherState \
    framePipeline_frameCount framePipeline_begin framePipeline_framesAfter framePipeline_framesAtFlush \
    framePipeline_latency framePipeline_process framePipeline_flush framePipeline_signal framePipeline_computeFrame \
    framePipeline_floorFrames \
    stftObj_new stftObj_setSlideLength stftObj_enableContinue stftObj_enablePadding stftObj_setPadding \
    stftObj_useWindowDataArr stftObj_getWindowDataArr stftObj_calTimeLength stftObj_calDataLength \
    stftObj_stft stftObj_stftHalf stftObj_istft stftObj_free stftObj_debug stftObj_getStatus stftObj_calDataLength64 \
    stftObj_getFFTLength stftObj_getSlideLength stftObj_isContinueEnabled stftObj_isPaddingEnabled \
    stftObj_getPadding stftObj_getPaddingOffset \
    resampleObj_newWithWindow resampleObj_new resampleObj_setSamplate resampleObj_setSamplateRatio \
    resampleObj_calDataLength resampleObj_enableContinue resampleObj_resample resampleObj_free resampleObj_debug \
    resampleObj_beginStream resampleObj_beginStreamWithSimdPath resampleObj_resampleWithSimdPath resampleObj_latency resampleObj_processLength \
    resampleObj_process resampleObj_flushLength resampleObj_flush \
    resampleObj_getRatio resampleObj_getUpFactor resampleObj_getDownFactor resampleObj_getSourceRate \
    resampleObj_getTargetRate resampleObj_getUsedLength resampleObj_getOutputLength resampleObj_isContinueEnabled \
    resampleObj_isScaleEnabled resampleObj_isExactStrideEnabled resampleObj_newWithStride resampleObj_newWithWindowAndStride resampleObj_getWindowType resampleObj_getWindowParam resampleObj_getCutoff \
    resampleObj_getZeroCrossings resampleObj_getEntriesPerZero resampleObj_getTableLength resampleObj_copyTables \
    resampleObj_getTableStride \
    simd_processPath simd_refusal simd_pathName simd_pathOfName simd_pathSupported; do
    if ! grep -qx "$name" <<<"$symbols"; then
        echo "not exported: $name"
        missing=1
    fi
done
# The classes are exported too (mangled names in namespace speech::dsp).
for class in 3FFT 4STFT 4MFCC 8Resample; do
    grep -q "^_ZN6speech3dsp${class}" <<<"$symbols" || { echo "class not exported: $class"; missing=1; }
done
leaked=$(grep -Ev '^(_ZNK?6speech3dsp|_ZNS[ti]|_ZNKS[ti]|_ZSt|_ZNKSt|_ZN6murmur|_ZTIN6murmur|_ZTSN6murmur|_ZTVN6murmur|window_|fftObj_|fftAnyObj_|frontend_|framePipeline_|whisperStream_|overlapAdd_|stftObj_|resampleObj_|simd_|__kernelNum$|_init$|_fini$)' <<<"$symbols" || true)
if [[ -n "$leaked" ]]; then
    echo "unexpected exports:"
    echo "$leaked"
    missing=1
fi
exit $missing
