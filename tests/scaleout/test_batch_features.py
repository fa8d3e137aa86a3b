"""examples/batch_features.py on a small generated corpus, on real Dask clusters
of two worker processes, checked against results computed in this process."""

import pathlib
import subprocess
import sys
import wave

import numpy as np
import pytest
import scipy.io.wavfile

import speech_dsp_py as sd

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
SCRIPT = EXAMPLES / "batch_features.py"
sys.path.insert(0, str(EXAMPLES))
import batch_features  # noqa: E402

TARGET_RATE = 16000


def write_wav(path, rate, samples, width=2):
    """samples: float array in [-1, 1), shape (n,) or (n, channels)."""
    samples = np.atleast_2d(samples.T).T
    scale = float(1 << (8 * width - 1))
    ints = np.clip(np.round(samples * scale), -scale, scale - 1).astype(np.int64)
    if width == 1:
        raw = (ints + 128).astype(np.uint8).tobytes()
    else:
        raw = b"".join(int(v).to_bytes(width, "little", signed=True) for v in ints.ravel())
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as f:
        f.setnchannels(samples.shape[1])
        f.setsampwidth(width)
        f.setframerate(rate)
        f.writeframes(raw)


def voice_like(rate, seconds, seed):
    """Harmonics of a gliding pitch plus a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    pitch = 120 + 40 * np.sin(2 * np.pi * 1.5 * t)
    phase = 2 * np.pi * np.cumsum(pitch) / rate
    tone = sum(np.sin(k * phase) / k for k in range(1, 8))
    return 0.3 * tone / np.max(np.abs(tone)) + 0.01 * rng.standard_normal(len(t))


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    write_wav(root / "a" / "tone_16k.wav", 16000, voice_like(16000, 1.0, 1))
    stereo = np.stack([voice_like(8000, 0.7, 2), voice_like(8000, 0.7, 3)], axis=1)
    write_wav(root / "a" / "b" / "stereo_8k.wav", 8000, stereo)
    write_wav(root / "c" / "pcm24_22k.WAV", 22050, voice_like(22050, 0.5, 4), width=3)
    write_wav(root / "short.wav", 16000, voice_like(16000, 0.005, 5))  # shorter than one frame
    (root / "notes.txt").write_text("not audio")
    return root


def reference_features(path):
    """The MFCCs of one file, computed here without the script's feature code."""
    rate, samples = batch_features.read_wav(path)
    signal = samples.tolist()
    if rate != TARGET_RATE:
        signal = sd.Resample(rate, TARGET_RATE).resample(signal)
    params = sd.MFCCParams()
    params.sample_rate = TARGET_RATE
    params.radix2_exp = 9
    params.slide_length = 160
    rows = sd.MFCC(params).compute(signal)
    return np.array(rows, dtype=np.float32).reshape(len(rows), params.num_coefficients)


def run_script(corpus, features, *extra):
    command = [sys.executable, str(SCRIPT), str(corpus), str(features), "--target-rate", str(TARGET_RATE), *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=600)


def assert_outputs_match_single_process(corpus, features, sources):
    for source in sources:
        target = features / source.relative_to(corpus).with_suffix(".npy")
        got = np.load(target)
        expected = reference_features(source)
        assert got.dtype == np.float32 and got.shape == expected.shape, (target, got.shape, expected.shape)
        # Same code, same inputs: identical bits, whichever process computed them.
        assert np.array_equal(got, expected), target


@pytest.mark.parametrize(
    "width, channels",
    [(1, 1), (2, 1), (2, 2), (3, 1), (3, 2), (4, 1)],
)
def test_read_wav_agrees_with_scipy(tmp_path, width, channels):
    rng = np.random.default_rng(width * 10 + channels)
    samples = rng.uniform(-1, 1, size=(257, channels)).squeeze()
    path = tmp_path / "x.wav"
    write_wav(path, 11025, samples, width)
    rate, got = batch_features.read_wav(path)
    _, raw = scipy.io.wavfile.read(path)
    full_scale = {np.dtype(np.uint8): 128.0, np.dtype(np.int16): 2.0**15, np.dtype(np.int32): 2.0**31}[raw.dtype]
    expected = (raw.astype(np.float64) - (128.0 if raw.dtype == np.uint8 else 0.0)) / full_scale
    if channels > 1:
        expected = expected.mean(axis=1)
    assert rate == 11025 and got.dtype == np.float32
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-6)


def test_local_two_worker_cluster_matches_single_process(corpus, tmp_path):
    features = tmp_path / "features"
    result = run_script(corpus, features, "--workers", "2")
    assert result.returncode == 0, result.stdout + result.stderr

    sources = batch_features.find_wavs(corpus)
    assert len(sources) == 4
    assert sorted(p.relative_to(features).as_posix() for p in features.rglob("*.npy")) == [
        "a/b/stereo_8k.npy",
        "a/tone_16k.npy",
        "c/pcm24_22k.npy",
        "short.npy",
    ]
    assert np.load(features / "short.npy").shape == (0, 13)
    assert_outputs_match_single_process(corpus, features, sources)

    assert "4/4" in result.stderr  # the progress bar reached the end
    assert "4 of 4 files" in result.stdout
    # The library's log lines went to the workers' log files, not to the terminal.
    logs = list((features / "worker-logs").glob("*.log"))
    assert 1 <= len(logs) <= 2
    computed = sum(log.read_text().count("Computed MFCC:") for log in logs)
    assert computed == 4
    assert "Computed MFCC:" not in result.stderr


def test_existing_scheduler_by_address_reports_a_broken_file_and_finishes_the_rest(corpus, tmp_path):
    from dask.distributed import LocalCluster

    mixed = tmp_path / "mixed"
    for source in batch_features.find_wavs(corpus):
        target = mixed / source.relative_to(corpus)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(source.read_bytes())
    (mixed / "broken.wav").write_bytes(b"RIFF\x00\x00\x00\x00not a wave file")
    features = tmp_path / "features"

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        result = run_script(mixed, features, "--scheduler", cluster.scheduler_address, "--native-log", "stderr")

    assert result.returncode == 1, result.stdout + result.stderr
    assert "4 of 5 files" in result.stdout
    assert f"failed: {mixed / 'broken.wav'}" in result.stderr
    assert not (features / "broken.npy").exists()
    assert not list(features.rglob("*.partial"))
    assert_outputs_match_single_process(mixed, features, [p for p in batch_features.find_wavs(mixed) if p.name != "broken.wav"])
