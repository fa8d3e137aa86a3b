import numpy as np
import pytest

import speech_dsp

librosa = pytest.importorskip("librosa")
psf_base = pytest.importorskip("python_speech_features.base")


@pytest.fixture(scope="module")
def feats():
    rng = np.random.default_rng(7)
    # A trend plus noise so that neither the mean nor the slope is zero.
    t = np.arange(60)[:, None]
    return (0.05 * t * np.arange(1, 14) + rng.standard_normal((60, 13))).astype(np.float64)


@pytest.mark.parametrize("width", [3, 5, 9])
def test_delta_matches_python_speech_features_everywhere(feats, width):
    ours = speech_dsp.delta(feats, width=width)
    np.testing.assert_allclose(ours, psf_base.delta(feats, width // 2), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("width", [3, 5, 9])
def test_delta_matches_librosa_in_the_interior(feats, width):
    half = width // 2
    ours = speech_dsp.delta(feats, width=width)
    theirs = librosa.feature.delta(feats, width=width, order=1, axis=-2)
    np.testing.assert_allclose(ours[half:-half], theirs[half:-half], rtol=1e-10, atol=1e-10)


def test_delta_order_two_is_two_passes_as_python_speech_features_users_chain_them(feats):
    twice = psf_base.delta(psf_base.delta(feats, 2), 2)
    np.testing.assert_allclose(speech_dsp.delta(feats, order=2, width=5), twice, rtol=1e-12, atol=1e-12)


def test_delta_of_a_ramp_is_its_slope_away_from_the_edges():
    ramp = np.repeat(np.arange(20.0)[:, None] * 3.0, 2, axis=1)
    d = speech_dsp.delta(ramp, width=5)
    np.testing.assert_array_equal(d[2:-2], np.full((16, 2), 3.0))
    # Repeated edge frames flatten the slope there.
    assert d[0, 0] < 3.0 and d[-1, 0] < 3.0


def test_batches_equal_their_items_and_dtype_is_kept(feats):
    batch = np.stack([feats, feats[::-1] * 2.0]).astype(np.float32)
    for fn in (
        lambda x: speech_dsp.delta(x, order=2),
        lambda x: speech_dsp.cmvn(x, variance=True),
        lambda x: speech_dsp.cmvn_sliding(x, window=10, min_window=3, variance=True),
    ):
        out = fn(batch)
        assert out.dtype == np.float32 and out.shape == batch.shape
        for i in range(2):
            np.testing.assert_array_equal(out[i], fn(batch[i]))


def test_cmvn_gives_zero_mean_unit_variance_and_zero_for_constant_features(feats):
    x = feats.copy()
    x[:, 3] = 5.0
    out = speech_dsp.cmvn(x, variance=True)
    np.testing.assert_allclose(out.mean(axis=0), 0.0, atol=1e-12)
    std = out.std(axis=0)
    np.testing.assert_allclose(np.delete(std, 3), 1.0, rtol=1e-12)
    np.testing.assert_array_equal(out[:, 3], 0.0)
    np.testing.assert_allclose(speech_dsp.cmvn(feats), feats - feats.mean(axis=0), atol=1e-12)


# Windows worked out by hand from Kaldi's rules for the values 1, 2, 3, 4, 5.
@pytest.mark.parametrize(
    "window, min_window, center, expected",
    [
        # Past frames t-2..t; the first frames see only what has come.
        (2, 1, False, [0.0, 0.5, 1.0, 1.0, 1.0]),
        # min_window 3 makes the first frames look ahead to frame 2.
        (2, 3, False, [-1.0, 0.0, 1.0, 1.0, 1.0]),
        # Two frames centred on t: [t-1, t+1), shifted right at the start.
        (2, 0, True, [-0.5, 0.5, 0.5, 0.5, 0.5]),
        # Window longer than the utterance: plain CMN.
        (600, 100, True, [-2.0, -1.0, 0.0, 1.0, 2.0]),
        (600, 100, False, [-2.0, -1.0, 0.0, 1.0, 2.0]),
    ],
)
def test_sliding_cmn_windows(window, min_window, center, expected):
    x = np.arange(1.0, 6.0)[:, None]
    out = speech_dsp.cmvn_sliding(x, window=window, min_window=min_window, center=center)
    np.testing.assert_allclose(out[:, 0], expected, atol=1e-12)


def _sliding_reference(x, window, min_window, center, variance):
    """Frame by frame from Kaldi's description."""
    frames = len(x)
    out = np.empty_like(x)
    for t in range(frames):
        if center:
            start, end = t - window // 2, t - window // 2 + window
        else:
            start, end = t - window, t + 1
        if start < 0:
            end, start = end - start, 0
        if not center and end > t:
            end = max(t + 1, min_window)
        if end > frames:
            start, end = max(0, start - (end - frames)), frames
        part = x[start:end]
        out[t] = x[t] - part.mean(axis=0)
        if variance:
            out[t] = 0.0 if len(part) == 1 else out[t] / np.sqrt(np.maximum(part.var(axis=0), 1e-10))
    return out


@pytest.mark.parametrize("center", [False, True])
@pytest.mark.parametrize("variance", [False, True])
@pytest.mark.parametrize("window, min_window", [(1, 0), (7, 4), (20, 30)])
def test_sliding_cmvn_matches_frame_by_frame_windows(feats, center, variance, window, min_window):
    ours = speech_dsp.cmvn_sliding(feats, window=window, min_window=min_window, center=center, variance=variance)
    expected = _sliding_reference(feats, window, min_window, center, variance)
    # Window sums come from running sums, whose differences cancel a little.
    np.testing.assert_allclose(ours, expected, rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize(
    "fn",
    [speech_dsp.delta, speech_dsp.cmvn, speech_dsp.cmvn_sliding],
)
def test_zero_frames_give_an_empty_array_of_the_same_width(fn):
    out = fn(np.zeros((0, 13), dtype=np.float32))
    assert out.shape == (0, 13) and out.dtype == np.float32


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: speech_dsp.delta(np.zeros((5, 2)), width=4), ValueError, "odd"),
        (lambda: speech_dsp.delta(np.zeros((5, 2)), width=1), ValueError, "odd"),
        (lambda: speech_dsp.delta(np.zeros((5, 2)), order=0), ValueError, "order"),
        (lambda: speech_dsp.delta(np.zeros(5)), ValueError, "frames"),
        (lambda: speech_dsp.cmvn(np.zeros((5, 2), dtype=np.int16)), TypeError, "float"),
        (lambda: speech_dsp.cmvn_sliding(np.zeros((5, 2)), window=0), ValueError, "window"),
        (lambda: speech_dsp.cmvn_sliding(np.zeros((5, 2)), min_window=-1), ValueError, "min_window"),
    ],
)
def test_bad_arguments_are_refused_with_a_clear_message(call, error, words):
    with pytest.raises(error, match=words):
        call()
