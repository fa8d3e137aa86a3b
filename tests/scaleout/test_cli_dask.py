"""`speech-dsp --scheduler` on a real Dask cluster of two worker processes,
checked against the same command run in one process."""

import subprocess
import sys

import numpy as np
import pytest

soundfile = pytest.importorskip("soundfile")
pytest.importorskip("distributed")


def speech_dsp_cli(*args):
    command = [sys.executable, "-m", "speech_dsp.cli", *map(str, args)]
    return subprocess.run(command, capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    rng = np.random.default_rng(7)
    for name, rate, channels in [("a/x_16k.wav", 16000, 1), ("a/b/y_44k.flac", 44100, 2), ("z_48k.ogg", 48000, 1)]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(root / name, 0.1 * rng.standard_normal((int(0.6 * rate), channels)), rate)
    (root / "broken.wav").write_bytes(b"RIFF\x00\x00\x00\x00not a wave file")
    return root


@pytest.mark.parametrize("format_", ["npy", "kaldi"])
def test_cluster_by_address_matches_one_process(corpus, tmp_path, format_):
    from dask.distributed import LocalCluster

    flags = ("--kind", "fbank", "--num-mel-bins", "80", "--format", format_)
    alone = speech_dsp_cli("features", corpus, tmp_path / "alone", *flags, "--workers", "1")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        spread = speech_dsp_cli("features", corpus, tmp_path / "spread", *flags, "--scheduler", cluster.scheduler_address)

    for result in (alone, spread):
        assert result.returncode == 1, result.stderr
        assert "3 done, 0 already complete, 1 failed, of 4 recordings" in result.stdout
        assert f"failed: {corpus / 'broken.wav'}: " in result.stderr
    if format_ == "npy":
        names = sorted(p.relative_to(tmp_path / "alone") for p in (tmp_path / "alone").rglob("*.npy"))
        assert [n.as_posix() for n in names] == ["a/b/y_44k.npy", "a/x_16k.npy", "z_48k.npy"]
        for name in names:
            assert np.array_equal(np.load(tmp_path / "spread" / name), np.load(tmp_path / "alone" / name)), name
    else:
        kaldiio = pytest.importorskip("kaldiio")
        alone_feats = kaldiio.load_scp(str(tmp_path / "alone" / "feats.scp"))
        spread_feats = kaldiio.load_scp(str(tmp_path / "spread" / "feats.scp"))
        assert sorted(spread_feats) == sorted(alone_feats) == ["a/b/y_44k", "a/x_16k", "z_48k"]
        for key in alone_feats:
            assert np.array_equal(spread_feats[key], alone_feats[key]), key
    # The workers' library records reached OUT's log file (only they resample).
    assert "speech_dsp.Resample" in (tmp_path / "spread" / "speech-dsp.log").read_text()
