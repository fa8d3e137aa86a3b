"""Any n_fft, windows shorter than the frame and the frame options, against float64 references."""

import librosa
import numpy as np
import pytest
import scipy.fft

import speech_dsp

SR = 16000
RNG = np.random.default_rng(5)


def speech_like(seconds=0.5, seed=0):
    """Harmonics of a gliding pitch in noise, with a DC offset: what front ends are fed."""
    t = np.arange(int(SR * seconds)) / SR
    pitch = 120 + 40 * t / seconds
    phase = 2 * np.pi * np.cumsum(pitch) / SR
    voiced = sum(np.sin(k * phase) / k for k in range(1, 12))
    noise = np.random.default_rng(seed).standard_normal(t.size)
    return (0.2 * voiced + 0.02 * noise + 0.05).astype(np.float32)


Y = speech_like()


def relative_error(got, want):
    return np.linalg.norm(got - want) / np.linalg.norm(want)


def assert_log_energies_close(got, want):
    """Within 1e-4 for bands within 40 dB of the frame's loudest; quieter ones
    carry the float32 FFT's error relative to the whole frame."""
    loudest = want.max(axis=1, keepdims=True)
    loud = want > loudest - np.log(1e4)
    assert np.abs(got - want)[loud].max() < 1e-4
    assert (np.abs(np.exp(got) - np.exp(want)) / np.exp(loudest)).max() < 1e-6


def frames_of(y, n_fft, hop):
    count = 1 + (len(y) - n_fft) // hop if len(y) >= n_fft else 0
    return np.stack([y[f * hop : f * hop + n_fft] for f in range(count)]).astype(np.float64)


def centred(kind, win_length, n_fft):
    return librosa.util.pad_center(speech_dsp.window(kind, win_length).astype(np.float64), size=n_fft)


# ---- stft / istft ---------------------------------------------------------------------------

# With centring, len(Y) is a whole number of hops: the classes (and so every
# n_fft) pad only the part of the signal that whole hops cover, librosa all of it.
STFT_CASES = [  # n_fft, hop, win_length, window, center, pad_mode
    (400, 160, None, "hann", False, "constant"),
    (400, 160, 300, "hamming", True, "reflect"),
    (480, 125, 401, "hann", True, "constant"),
    (1009, 256, None, "blackman", False, "constant"),  # prime: Bluestein
    (2018, 500, 1999, "hann", True, "reflect"),  # twice a prime
    (512, 160, 400, "hann", True, "constant"),  # power of two, shorter window
    (3, 1, None, "rect", False, "constant"),
    (2, 1, 1, "rect", False, "constant"),
]


@pytest.mark.parametrize("n_fft, hop, win_length, window, center, pad_mode", STFT_CASES)
def test_stft_matches_librosa_in_float64(n_fft, hop, win_length, window, center, pad_mode):
    got = speech_dsp.stft(
        Y, n_fft=n_fft, hop_length=hop, win_length=win_length, window=window, center=center, pad_mode=pad_mode
    )
    length = win_length or n_fft
    want = librosa.stft(
        Y.astype(np.float64), n_fft=n_fft, hop_length=hop, win_length=length,
        window=speech_dsp.window(window, length).astype(np.float64), center=center, pad_mode=pad_mode,
    ).T
    assert got.shape == want.shape and got.dtype == np.complex64
    assert relative_error(got, want) <= (1e-6 if n_fft <= 4096 else 3e-6)


PADDINGS = [(True, None), (False, "left"), (False, "right")]


def pad_value(center):
    return (0.5, -0.25) if center else 0.5


@pytest.mark.parametrize("length", [1000, 23, 2, 0])  # not whole hops; shorter than one hop; empty
@pytest.mark.parametrize("center, pad", PADDINGS)
@pytest.mark.parametrize("pad_mode", ["constant", "reflect", "wrap"])
def test_any_length_path_pads_as_the_classes(center, pad, pad_mode, length):
    # The same power-of-two settings through both paths (a window given by
    # its points takes the any-length FFT): only rounding may differ.
    y, n_fft, hop = Y[:length], 64, 24
    settings = dict(n_fft=n_fft, hop_length=hop, center=center, pad=pad, pad_mode=pad_mode, pad_value=pad_value(center))
    want = speech_dsp.stft(y, **settings)
    got = speech_dsp.stft(y, window=speech_dsp.window("hann", n_fft), **settings)
    assert got.shape == want.shape
    if length:
        assert relative_error(got, want) < 1e-6


def numpy_padded(y, n_fft, hop, center, pad, pad_mode):
    """y padded as the classes pad it: the part whole hops cover (all of a
    signal shorter than one hop) gets n_fft // 2 samples at each end, or
    n_fft at one."""
    covered = y[: len(y) // hop * hop] if len(y) >= hop else y
    widths = (n_fft // 2, n_fft // 2) if center else (n_fft, 0) if pad == "left" else (0, n_fft)
    if pad_mode == "constant":
        values = pad_value(center)
        return np.pad(covered, widths, mode="constant", constant_values=values if center else (values, values))
    return np.pad(covered, widths, mode=pad_mode)


@pytest.mark.parametrize(
    "n_fft, hop, win_length, options",
    [
        (400, 160, None, {}),
        (400, 160, 300, dict(preemphasis=0.97, remove_dc=True, dither=0.01, seed=3)),
        (1009, 256, None, {}),
        (64, 24, 50, dict(dither=0.5)),
    ],
)
@pytest.mark.parametrize("length", [4001, 100])
@pytest.mark.parametrize("center, pad", PADDINGS)
@pytest.mark.parametrize("pad_mode", ["constant", "reflect", "wrap"])
def test_native_padding_equals_numpys_bit_for_bit(n_fft, hop, win_length, options, length, center, pad, pad_mode):
    # Frames of the natively padded rows are the frames of numpy's padded
    # copy, dither included, in every row of a batch and for float64 input.
    rows = np.stack([Y[:length], Y[-length:][::-1]]).astype(np.float64)
    settings = dict(n_fft=n_fft, hop_length=hop, win_length=win_length, **options)
    got = speech_dsp.stft(rows, center=center, pad=pad, pad_mode=pad_mode, pad_value=pad_value(center), **settings)
    padded = np.stack([numpy_padded(row, n_fft, hop, center, pad, pad_mode) for row in rows])
    want = speech_dsp.stft(padded, center=False, **settings)
    assert got.shape == want.shape and got.shape[1] > 0
    assert got.tobytes() == want.tobytes()


def test_full_spectra_are_completed_by_conjugate_symmetry():
    half = speech_dsp.stft(Y, n_fft=401, hop_length=200)
    full = speech_dsp.stft(Y, n_fft=401, hop_length=200, full=True)
    assert full.shape[-1] == 401
    assert np.array_equal(full[:, :201], half)
    assert np.array_equal(full[:, 201:], np.conj(half[:, 1:][:, ::-1]))


@pytest.mark.parametrize(
    "n_fft, hop, win_length, method",
    [(400, 100, None, "wola"), (1009, 250, None, "wola"), (480, 120, 400, "wola"), (600, 150, None, "ola")],
)
def test_istft_inverts_stft(n_fft, hop, win_length, method):
    spectra = speech_dsp.stft(Y, n_fft=n_fft, hop_length=hop, win_length=win_length, center=True)
    back = speech_dsp.istft(
        spectra, n_fft=n_fft, hop_length=hop, win_length=win_length, center=True, length=len(Y), method=method
    )
    assert back.shape == Y.shape and back.dtype == np.float32
    inner = slice(n_fft, len(Y) - n_fft)
    assert np.abs(back[inner] - Y[inner]).max() < 1e-5


# ---- frame options ----------------------------------------------------------------------------


def prepared_frames(y, n_fft, hop, win_length, preemphasis=0.0, remove_dc=False, window="hann"):
    """Kaldi's order over the span the window covers: DC removal, pre-emphasis, then the window."""
    frames = frames_of(y, n_fft, hop)
    offset = (n_fft - win_length) // 2
    span = frames[:, offset : offset + win_length]
    if remove_dc:
        span -= span.mean(axis=1, keepdims=True)
    energy = (span**2).sum(axis=1)
    span[:, 1:] -= preemphasis * span[:, :-1].copy()
    span[:, 0] -= preemphasis * span[:, 0]
    return frames * centred(window, win_length, n_fft), energy


@pytest.mark.parametrize(
    "n_fft, win_length, preemphasis, remove_dc",
    [(400, 400, 0.97, False), (400, 320, 0.97, True), (512, 400, 0.0, True), (1000, 999, 0.5, True)],
)
def test_frame_options_follow_kaldi_order(n_fft, win_length, preemphasis, remove_dc):
    hop = 160
    got = speech_dsp.stft(
        Y, n_fft=n_fft, hop_length=hop, win_length=win_length, preemphasis=preemphasis, remove_dc=remove_dc
    )
    frames, _ = prepared_frames(Y, n_fft, hop, win_length, preemphasis, remove_dc)
    assert relative_error(got, np.fft.rfft(frames)) <= 1e-6


def test_dither_is_seeded_per_row_and_sized_as_a_standard_deviation():
    batch = np.stack([Y, Y, np.zeros_like(Y)])
    first = speech_dsp.log_mel(batch, sr=SR, n_fft=400, hop_length=160, dither=1e-3, seed=7, append_energy=True)
    again = speech_dsp.log_mel(
        batch, sr=SR, n_fft=400, hop_length=160, dither=1e-3, seed=7, append_energy=True, workers=1
    )
    other = speech_dsp.log_mel(batch, sr=SR, n_fft=400, hop_length=160, dither=1e-3, seed=8, append_energy=True)
    plain = speech_dsp.log_mel(batch, sr=SR, n_fft=400, hop_length=160, append_energy=True)
    assert np.array_equal(first, again)
    assert not np.array_equal(first, other)
    assert not np.array_equal(first[0], first[1])  # rows draw from their own streams
    assert not np.array_equal(first[0], plain[0])
    # The energy of dithered silence is 400 samples times the variance.
    energy = np.exp(first[2, :, -1].astype(np.float64))
    assert abs(energy.mean() / (400 * 1e-6) - 1) < 0.05


# ---- log_mel / mfcc --------------------------------------------------------------------------


def reference_log_mel(y, n_fft, hop, win_length, n_mels, fmin=0.0, fmax=None, preemphasis=0.0, remove_dc=False):
    frames, energy = prepared_frames(y, n_fft, hop, win_length, preemphasis, remove_dc)
    power = np.abs(np.fft.rfft(frames)) ** 2
    bank = speech_dsp.mel_filterbank(sr=SR, n_fft=n_fft, n_mels=n_mels, fmin=fmin, fmax=fmax).astype(np.float64)
    return np.log(1e-10 + power @ bank.T), np.log(1e-10 + energy)


MEL_CASES = [  # n_fft, hop, win_length, n_mels, fmin, fmax, preemphasis, remove_dc
    (400, 160, None, 40, 0.0, None, 0.0, False),
    (400, 160, None, 80, 20.0, 7600.0, 0.97, True),
    (512, 160, 400, 23, 0.0, None, 0.97, True),
    (1009, 320, 800, 40, 100.0, 8000.0, 0.0, False),
]


@pytest.mark.parametrize("n_fft, hop, win_length, n_mels, fmin, fmax, preemphasis, remove_dc", MEL_CASES)
def test_log_mel_and_mfcc_match_float64_references(n_fft, hop, win_length, n_mels, fmin, fmax, preemphasis, remove_dc):
    settings = dict(
        sr=SR, n_fft=n_fft, hop_length=hop, win_length=win_length, n_mels=n_mels, fmin=fmin, fmax=fmax,
        preemphasis=preemphasis, remove_dc=remove_dc,
    )
    want, energy = reference_log_mel(Y, n_fft, hop, win_length or n_fft, n_mels, fmin, fmax, preemphasis, remove_dc)
    log_mel = speech_dsp.log_mel(Y, append_energy=True, **settings)
    assert log_mel.shape == (want.shape[0], n_mels + 1)
    assert_log_energies_close(log_mel[:, :-1], want)
    assert np.abs(log_mel[:, -1] - energy).max() < 1e-4

    cepstra = scipy.fft.dct(want, norm="ortho", axis=1)[:, :13]
    assert np.abs(speech_dsp.mfcc(Y, **settings) - cepstra).max() < 1e-3
    lifter = 1 + 11 * np.sin(np.pi * np.arange(13) / 22)
    liftered = speech_dsp.mfcc(Y, lifter=22, log_energy=True, append_energy=True, **settings)
    assert liftered.shape == (want.shape[0], 14)
    assert np.abs(liftered[:, 1:13] - (cepstra * lifter)[:, 1:]).max() < 1e-2
    assert np.abs(liftered[:, 0] - energy).max() < 1e-4
    assert np.array_equal(liftered[:, 0], liftered[:, 13])


# 600 mels: all 600 cepstra need more than one DCT-II plan.
@pytest.mark.parametrize(
    "n_fft, hop, win_length, n_mels, fmin, fmax, preemphasis, remove_dc",
    MEL_CASES + [(1009, 320, 800, 600, 0.0, None, 0.0, False)],
)
def test_mfcc_is_the_dct_of_log_mel_bit_for_bit(n_fft, hop, win_length, n_mels, fmin, fmax, preemphasis, remove_dc):
    settings = dict(
        sr=SR, n_fft=n_fft, hop_length=hop, win_length=win_length, n_mels=n_mels, fmin=fmin, fmax=fmax,
        preemphasis=preemphasis, remove_dc=remove_dc,
    )
    energies = speech_dsp.log_mel(Y, **settings)
    for n_mfcc in (1, 13, n_mels):
        want = speech_dsp.dct(energies, n_out=n_mfcc)
        assert np.array_equal(speech_dsp.mfcc(Y, n_mfcc=n_mfcc, **settings), want), n_mfcc


def test_power_of_two_settings_keep_the_class_path():
    # Frame options route through the any-length FFT; plain settings keep the class's bits.
    plain = speech_dsp.mfcc(Y, sr=SR, n_fft=512, hop_length=160)
    routed = speech_dsp.mfcc(Y, sr=SR, n_fft=512, hop_length=160, win_length=512, remove_dc=False, lifter=0.0)
    assert np.array_equal(plain, routed)
    other = speech_dsp.mfcc(Y, sr=SR, n_fft=512, hop_length=160, remove_dc=True)
    assert other.shape == plain.shape and not np.array_equal(other, plain)


# ---- bad input -------------------------------------------------------------------------------

BAD = [
    (lambda: speech_dsp.stft(Y, n_fft=400, win_length=401), ValueError, "win_length=401 exceeds n_fft=400"),
    (lambda: speech_dsp.stft(Y, n_fft=1), ValueError, "n_fft must be at least 2"),
    (lambda: speech_dsp.stft(Y, n_fft=2**28 + 1), ValueError, "n_fft must be at most 2**28"),
    (lambda: speech_dsp.istft(np.zeros((3, 201), np.complex64)), ValueError, "pass n_fft"),
    (lambda: speech_dsp.istft(np.zeros((3, 201), np.complex64), n_fft=400, win_length=500), ValueError, "exceeds"),
    (lambda: speech_dsp.log_mel(Y, sr=SR, n_fft=400, fmax=9000.0), ValueError, "above the Nyquist"),
    (lambda: speech_dsp.mfcc(Y, sr=SR, fmax=8001.0), ValueError, "above the Nyquist"),
    (lambda: speech_dsp.mel_filterbank(sr=SR, n_fft=400, fmax=8000.5), ValueError, "above the Nyquist"),
    (lambda: speech_dsp.stft(Y, preemphasis=1.5), ValueError, "preemphasis must be in [0, 1]"),
    (lambda: speech_dsp.stft(Y, dither=float("nan")), ValueError, "dither must be finite"),
    (lambda: speech_dsp.stft(Y, dither=-0.1), ValueError, "dither must be >= 0"),
    (lambda: speech_dsp.stft(Y, dither=0.1, seed=-1), ValueError, "seed must be in"),
    (lambda: speech_dsp.stft(Y, seed=1.5), TypeError, "seed must be an integer"),
    (lambda: speech_dsp.mfcc(Y, sr=SR, lifter=-22), ValueError, "lifter must be 0"),
]


@pytest.mark.parametrize("call, error, text", BAD, ids=[case[2] for case in BAD])
def test_bad_settings_are_refused_by_name(call, error, text):
    with pytest.raises(error) as refused:
        call()
    assert text in str(refused.value)


def test_short_signals_give_empty_frames_of_the_right_width():
    assert speech_dsp.stft(Y[:399], n_fft=400).shape == (0, 201)
    assert speech_dsp.mfcc(Y[:399], sr=SR, n_fft=400, append_energy=True).shape == (0, 14)
    assert speech_dsp.log_mel(np.zeros((2, 0), np.float32), sr=SR, n_fft=400).shape == (2, 0, 40)


@pytest.mark.parametrize("rows", [1, 3])
@pytest.mark.parametrize("dither", [0.0, 0.01])
def test_frames_shared_out_among_workers_keep_their_bits(rows, dither):
    # More workers than rows splits each row's frames into blocks (dither
    # keeps rows whole); 998 frames do not divide evenly among 7.
    y = np.stack([speech_like(seconds=10, seed=r) for r in range(rows)])
    one = speech_dsp.stft(y, n_fft=400, hop_length=160, dither=dither, workers=1)
    assert one.shape == (rows, 998, 201)
    for workers in (2, 7):
        assert np.array_equal(speech_dsp.stft(y, n_fft=400, hop_length=160, dither=dither, workers=workers), one)


def test_frames_without_options_take_a_shorter_road_to_the_same_bits():
    # A dither of 1e-30 changes no sample above 1e-22 but sends every frame
    # through the frame-option pass: both roads must agree to the bit.
    y = speech_like(seconds=1, seed=4)
    assert np.min(np.abs(y)) > 1e-22
    for n_fft, win_length in ((400, None), (512, 300), (401, None)):
        plain = speech_dsp.stft(y, n_fft=n_fft, hop_length=160, win_length=win_length)
        framed = speech_dsp.stft(y, n_fft=n_fft, hop_length=160, win_length=win_length, dither=1e-30)
        assert np.array_equal(plain, framed)


@pytest.mark.parametrize("top_db", [0.0, 30.0, 80.0])
def test_decibel_floor_lies_under_each_items_own_largest(top_db):
    # A quiet item with a silent stretch: one floor for the batch would differ.
    quiet = 0.01 * Y
    quiet[2000:4000] = 0.0
    batch = np.stack([Y, quiet])
    settings = dict(sr=SR, n_fft=400, hop_length=160, log="db", ref=0.5)
    free = speech_dsp.log_mel(batch, top_db=None, append_energy=True, **settings)
    floored = speech_dsp.log_mel(batch, top_db=top_db, append_energy=True, **settings)
    for item in range(2):
        mels = free[item, :, :-1]
        want = np.maximum(mels, np.float32(float(mels.max()) - top_db))
        assert np.array_equal(floored[item, :, :-1], want)
        assert np.array_equal(floored[item, :, -1], free[item, :, -1])  # energies are no decibels
        single = speech_dsp.log_mel(batch[item], top_db=top_db, append_energy=True, **settings)
        assert np.array_equal(floored[item], single)
    assert not np.array_equal(floored, free)
    # The floor comes before the cepstrum.
    cepstra = speech_dsp.mfcc(batch, top_db=top_db, **settings)
    for item in range(2):
        assert np.array_equal(cepstra[item], speech_dsp.dct(floored[item, :, :-1], n_out=13))
