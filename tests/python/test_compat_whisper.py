"""speech_dsp.compat.whisper against Hugging Face's WhisperFeatureExtractor and Whisper's definition."""

import numpy as np
import pytest

import speech_dsp
from speech_dsp.compat import whisper


def clip(seconds, seed=3, level=0.3):
    rng = np.random.default_rng(seed)
    n = int(seconds * whisper.SAMPLE_RATE)
    t = np.arange(n) / whisper.SAMPLE_RATE
    y = level * np.sin(2 * np.pi * (150 + 300 * t) * t) + 0.02 * level * rng.standard_normal(n)
    y[n // 2 :] *= 1e-5  # quiet half: the max - 8 clamp bites
    return y.astype(np.float32)


def definition(audio):
    """Whisper's log_mel_spectrogram in float64 over a whole (..., samples) array: one max for all of it."""
    filters = speech_dsp._whisper.slaney_mel_filters(sr=16000, n_fft=400, n_mels=80).astype(np.float64)
    x = np.pad(np.asarray(audio, np.float64), [(0, 0)] * (np.ndim(audio) - 1) + [(200, 200)], mode="reflect")
    frames = 1 + (x.shape[-1] - 400) // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    index = np.arange(frames)[:, None] * 160 + np.arange(400)
    power = np.abs(np.fft.rfft(x[..., index] * window, axis=-1)) ** 2
    log_spec = np.log10(np.maximum(filters @ np.swapaxes(power[..., :-1, :], -1, -2), 1e-10))
    return (np.maximum(log_spec, log_spec.max() - 8.0) + 4.0) / 4.0


@pytest.mark.parametrize("n_mels", [80, 128])
@pytest.mark.parametrize("seconds", [4.3, 30, 41.7])
def test_matches_hugging_face_feature_extractor(n_mels, seconds):
    transformers = pytest.importorskip("transformers", reason="transformers (WhisperFeatureExtractor) is the oracle")
    y = clip(seconds)
    extractor = transformers.WhisperFeatureExtractor(feature_size=n_mels)
    theirs = extractor(y, sampling_rate=16000, return_tensors="np").input_features[0]
    mine = whisper.log_mel_spectrogram(whisper.pad_or_trim(y), n_mels=n_mels)[:, : whisper.N_FRAMES]
    assert mine.shape == theirs.shape == (n_mels, 3000)
    assert mine.dtype == np.float32
    assert np.max(np.abs(mine - theirs)) <= 1e-4


def test_a_batch_is_clamped_at_its_overall_maximum_as_whisper_does():
    loud, quiet = clip(3, seed=1), clip(3, seed=2, level=1e-4)
    batch = np.stack([loud, quiet])
    mine = whisper.log_mel_spectrogram(batch)
    assert mine.shape == (2, 80, 300)
    assert np.max(np.abs(mine - definition(batch))) <= 1e-4
    # Alone, the quiet clip is clamped at its own maximum.
    assert np.max(np.abs(whisper.log_mel_spectrogram(quiet) - definition(quiet))) <= 1e-4


@pytest.mark.parametrize(
    "shape, length, axis, kept",
    [
        ((1000,), 480, -1, np.s_[:480]),
        ((300,), 480, -1, np.s_[:]),
        ((480,), 480, -1, np.s_[:]),
        ((2, 700), 500, 1, np.s_[:, :500]),
        ((700, 2), 800, 0, np.s_[:]),
    ],
)
def test_pad_or_trim(shape, length, axis, kept):
    a = np.random.default_rng(0).standard_normal(shape).astype(np.float32)
    out = whisper.pad_or_trim(a, length, axis=axis)
    assert out.dtype == np.float32 and out.shape[axis] == length
    head = a[kept]
    assert np.array_equal(np.take(out, np.arange(head.shape[axis]), axis=axis), head)
    assert not np.any(np.take(out, np.arange(head.shape[axis], length), axis=axis))


def test_constants_and_the_native_option_agree():
    assert (whisper.SAMPLE_RATE, whisper.N_FFT, whisper.HOP_LENGTH) == (16000, 400, 160)
    assert whisper.N_SAMPLES == 480000 and whisper.N_FRAMES == 3000
    for seconds in (12.5, 40):
        y = clip(seconds)
        native = speech_dsp.whisper_log_mel(y, pad_or_trim=True)
        assert native.shape == (3000, 80)
        assert np.array_equal(native, speech_dsp.whisper_log_mel(whisper.pad_or_trim(y)))
    assert whisper.mel_filters(n_mels=128).shape == (128, 201)


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: whisper.log_mel_spectrogram("speech.wav"), "audio"),
        (lambda: whisper.log_mel_spectrogram(clip(1), device="cuda"), "device"),
        (lambda: whisper.mel_filters("cuda"), "device"),
    ],
)
def test_unsupported_arguments_are_named(call, argument):
    with pytest.raises(NotImplementedError, match=argument):
        call()
