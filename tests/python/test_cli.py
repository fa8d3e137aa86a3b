"""The speech-dsp command end to end on a tiny corpus made here: its outputs
against the Python functions on the same audio, Kaldi archives read back by
kaldiio, resuming, broken files and outputs that would leave OUT."""

import json
import logging
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import speech_dsp

soundfile = pytest.importorskip("soundfile")
pytest.importorskip("tqdm")

RATE = 16000
# (relative path, rate, channels, seconds, format, subtype)
# 16-bit PCM is read as integers, everything else as floats.
CORPUS = [
    ("a/voice_16k.wav", 16000, 1, 0.50, "WAV", "PCM_16"),
    ("a/b/stereo_44k.flac", 44100, 2, 0.40, "FLAC", "PCM_24"),
    ("c/voice_48k.ogg", 48000, 1, 0.30, "OGG", "VORBIS"),
    ("c/float_22k.WAV", 22050, 2, 0.35, "WAV", "FLOAT"),
    ("d/stereo_48k.wav", 48000, 2, 0.45, "WAV", "PCM_16"),
    ("d/voice_44k.flac", 44100, 1, 0.25, "FLAC", "PCM_16"),
]
IDS = sorted(p.rsplit(".", 1)[0] for p, *_ in CORPUS)


def voice_like(rate, seconds, seed):
    """Harmonics of a gliding pitch plus a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    phase = 2 * np.pi * np.cumsum(120 + 40 * np.sin(2 * np.pi * 1.5 * t)) / rate
    tone = sum(np.sin(k * phase) / k for k in range(1, 8))
    return 0.3 * tone / np.max(np.abs(tone)) + 0.01 * rng.standard_normal(len(t))


def make_corpus(root):
    for seed, (relative, rate, channels, seconds, container, subtype) in enumerate(CORPUS):
        signal = np.stack([voice_like(rate, seconds, seed * 10 + c) for c in range(channels)], axis=1)
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(path, signal, rate, subtype=subtype, format=container)
    (root / "notes.txt").write_text("not audio")
    return root


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return make_corpus(tmp_path_factory.mktemp("corpus"))


def speech_dsp_process(*args):
    """The command in a process of its own, as a user runs it."""
    command = [sys.executable, "-m", "speech_dsp.cli", *map(str, args)]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


@pytest.fixture
def speech_dsp_cli(capsys):
    """The command called in this process (its worker processes aside): faster than a process per run."""
    from speech_dsp.cli import main

    def run(*args):
        try:
            code = main([str(a) for a in args])
        except SystemExit as exit_:
            code = exit_.code
        out, err = capsys.readouterr()
        return subprocess.CompletedProcess(args, code, out, err)

    return run


def mono_at(path, rate):
    """What the command computes features of, in the plain formulation: read
    as floats, channels averaged, resampled."""
    data, source_rate = soundfile.read(path, dtype="float32", always_2d=True)
    mono = data.mean(axis=1, dtype=np.float32)
    return mono if source_rate == rate else speech_dsp.resample(mono, source_rate, rate, quality="best")


def source_of(corpus, utterance):
    return next(corpus / p for p, *_ in CORPUS if p.rsplit(".", 1)[0] == utterance)


def snapshot(folder):
    """(inode, mtime) of every file, the log aside (each run appends to it)."""
    return {
        p.relative_to(folder): (p.stat().st_ino, p.stat().st_mtime_ns)
        for p in folder.rglob("*")
        if p.is_file() and p.name != "speech-dsp.log"
    }


def fbank80(y):
    return speech_dsp.kaldi_fbank(32768 * y, sr=RATE, num_mel_bins=80)


@pytest.mark.parametrize(
    "flags, reference",
    [
        (["--kind", "fbank", "--num-mel-bins", "80"], fbank80),
        (["--kind", "kaldi_mfcc", "--no-use-energy", "--num-ceps", "20"],
         lambda y: speech_dsp.kaldi_mfcc(32768 * y, sr=RATE, use_energy=False, num_ceps=20)),
        (["--kind", "mfcc", "--preemphasis", "0.97", "--win-length", "400"],
         lambda y: speech_dsp.mfcc(y, sr=RATE, preemphasis=0.97, win_length=400)),
        (["--kind", "log_mel", "--n-mels", "64", "--fmax", "7000"],
         lambda y: speech_dsp.log_mel(y, sr=RATE, n_mels=64, fmax=7000.0)),
        (["--kind", "whisper", "--n-mels", "128"], lambda y: speech_dsp.whisper_log_mel(y, n_mels=128)),
    ],
    ids=["fbank", "kaldi_mfcc", "mfcc", "log_mel", "whisper"],
)  # fmt: skip
def test_npy_features_equal_the_python_functions(corpus, tmp_path, flags, reference, speech_dsp_cli):
    out = tmp_path / "out"
    result = speech_dsp_cli("features", corpus, out, *flags, "--workers", "1")
    assert result.returncode == 0, result.stderr
    assert sorted(p.relative_to(out).with_suffix("").as_posix() for p in out.rglob("*.npy")) == IDS

    records = {r["id"]: r for r in map(json.loads, (out / "manifest.jsonl").read_text().splitlines())}
    assert sorted(records) == IDS
    for relative, rate, channels, seconds, _, _ in CORPUS:
        utterance = relative.rsplit(".", 1)[0]
        got = np.load(out / f"{utterance}.npy")
        expected = reference(mono_at(corpus / relative, RATE))
        assert got.dtype == np.float32 and np.array_equal(got, expected), utterance
        record = records[utterance]
        assert record["source"] == str(corpus / relative)
        assert (record["sample_rate"], record["channels"], record["frames"]) == (rate, channels, len(got))
        assert record["duration"] == pytest.approx(seconds, abs=1 / rate)
        assert record["location"] == f"{utterance}.npy"


@pytest.mark.parametrize(
    "kind, options, features",
    [
        ("fbank", {"num_mel_bins": 80, "dither": 1.0, "seed": 3}, "stream"),
        ("fbank", {"num_mel_bins": 80}, "gathered"),  # a recording of middle length: one feature call
        ("kaldi_mfcc", {"snip_edges": False}, "stream"),  # its last frames come from the flush
        ("mfcc", {"hop_length": 160, "n_mfcc": 20}, "stream"),
        ("log_mel", {"n_fft": 1024}, "stream"),
        ("mfcc", {"preemphasis": 0.97}, "stream"),  # streams take every option of their function
        ("whisper", {}, "gathered"),
    ],
)
def test_long_recordings_are_read_in_blocks_to_the_same_bits(corpus, tmp_path, monkeypatch, kind, options, features):
    from speech_dsp.cli import _corpus, _kinds, _work

    # Every recording counts as long, and is read in blocks of 1000 frames.
    monkeypatch.setattr(_work, "_WHOLE_READ_SAMPLES", 0)
    monkeypatch.setattr(_work, "_WHOLE_SIGNAL_SAMPLES", 0 if features == "stream" else 1 << 30)
    monkeypatch.setattr(_work, "BLOCK", 1000)
    function = _kinds.KINDS[kind].function
    for relative, *_ in CORPUS:
        recording = _corpus.Recording(relative, str(corpus / relative), "")
        outcome = _work.run(_work.FeatureJob(recording, kind, options, RATE, None))
        assert outcome.error is None, outcome.error
        y = mono_at(corpus / relative, RATE)
        scale = 32768 if _kinds.KINDS[kind].int16_scale else 1
        expected = function(scale * y, **({} if kind == "whisper" else {"sr": RATE}), **options)
        pieces = [p for p in outcome.pieces if p.ndim == 2]
        assert (len(pieces) > 1) == (features == "stream"), relative
        assert np.array_equal(np.concatenate(pieces), expected), relative
        # The .npy is written piece by piece too.
        npy = tmp_path / f"{relative}.npy"
        outcome = _work.run(_work.FeatureJob(recording, kind, options, RATE, str(npy)))
        assert outcome.error is None and outcome.record["frames"] == len(expected)
        assert np.array_equal(np.load(npy), expected), relative


@pytest.mark.parametrize("seconds", [0.0, 0.01, 0.2])
def test_recordings_shorter_than_a_frame_give_empty_matrices(tmp_path, speech_dsp_cli, seconds):
    corpus = tmp_path / "in"
    corpus.mkdir()
    noise = 0.1 * np.random.default_rng(1).standard_normal(int(48000 * seconds))
    soundfile.write(corpus / "short.wav", noise, 48000, subtype="PCM_16")
    out = tmp_path / "out"
    result = speech_dsp_cli("features", corpus, out, "--kind", "fbank", "--num-mel-bins", "40", "--workers", "1")
    assert result.returncode == 0, result.stderr
    expected = speech_dsp.kaldi_fbank(32768 * mono_at(corpus / "short.wav", RATE), sr=RATE, num_mel_bins=40)
    got = np.load(out / "short.npy")
    assert got.shape == expected.shape and np.array_equal(got, expected)


# fbank: two worker processes and the command's own take jobs; mfcc, whose
# STFT would use threads in the command's process: three worker processes.
@pytest.mark.parametrize("kind", ["fbank", "mfcc"])
def test_parallel_run_equals_serial_and_does_each_recording_once(corpus, tmp_path, speech_dsp_cli, kind):
    runs = {workers: tmp_path / f"out{workers}" for workers in (1, 3)}
    for workers, out in runs.items():
        result = speech_dsp_cli("features", corpus, out, "--kind", kind, "--workers", workers, "--quiet")
        assert result.returncode == 0, result.stderr
        assert f"{len(IDS)} done, 0 already complete, 0 failed" in result.stdout
        assert len((out / "manifest.jsonl").read_text().splitlines()) == len(IDS)
    for utterance in IDS:
        assert (runs[1] / f"{utterance}.npy").read_bytes() == (runs[3] / f"{utterance}.npy").read_bytes(), utterance


def test_kaldi_archive_reads_back_and_second_run_is_a_no_op(corpus, tmp_path, speech_dsp_cli):
    kaldiio = pytest.importorskip("kaldiio")
    out = tmp_path / "out"
    first = speech_dsp_cli("features", corpus, out, "--kind", "fbank", "--num-mel-bins", "80", "--format", "kaldi")
    assert first.returncode == 0, first.stderr

    scp = (out / "feats.scp").read_text().splitlines()
    assert [line.split(" ")[0] for line in scp] == IDS  # sorted, as Kaldi's tools want
    archive = kaldiio.load_scp(str(out / "feats.scp"))
    for utterance in IDS:
        assert np.array_equal(archive[utterance], fbank80(mono_at(source_of(corpus, utterance), RATE))), utterance
    # The ark alone, read in order, holds each utterance once.
    assert [key for key, _ in kaldiio.load_ark(str(out / "feats.ark"))] != []
    assert sorted(key for key, _ in kaldiio.load_ark(str(out / "feats.ark"))) == IDS
    records = [json.loads(line) for line in (out / "manifest.jsonl").read_text().splitlines()]
    assert [r["location"] for r in records] == [line.split(" ", 1)[1] for line in scp]

    before = snapshot(out)
    second = speech_dsp_cli("features", corpus, out, "--kind", "fbank", "--num-mel-bins", "80", "--format", "kaldi")
    assert second.returncode == 0, second.stderr
    assert f"0 done, {len(IDS)} already complete" in second.stdout
    assert snapshot(out) == before


def test_interrupted_kaldi_run_is_completed_without_duplicates(corpus, tmp_path, speech_dsp_cli):
    kaldiio = pytest.importorskip("kaldiio")
    out = tmp_path / "out"
    args = ("features", corpus, out, "--kind", "whisper", "--format", "kaldi", "--workers", "1")
    assert speech_dsp_cli(*args).returncode == 0
    # An interruption while the last utterance was written: its scp line cut
    # short and part of a further matrix in the ark.
    scp = (out / "feats.scp").read_bytes()
    (out / "feats.scp").write_bytes(scp[: scp.rindex(b"\n", 0, len(scp) - 1) + 5])
    with open(out / "feats.ark", "ab") as ark:
        ark.write(b"x/half \0BFM \4\x10\0\0\0\4\x50\0\0\0" + bytes(100))

    result = speech_dsp_cli(*args)
    assert result.returncode == 0, result.stderr
    assert f"1 done, {len(IDS) - 1} already complete" in result.stdout
    assert sorted(key for key, _ in kaldiio.load_ark(str(out / "feats.ark"))) == IDS
    archive = kaldiio.load_scp(str(out / "feats.scp"))
    assert sorted(archive) == IDS
    last = IDS[-1]
    assert np.array_equal(archive[last], speech_dsp.whisper_log_mel(mono_at(source_of(corpus, last), RATE)))


def test_npy_resume_redoes_only_what_is_missing(corpus, tmp_path, speech_dsp_cli):
    out = tmp_path / "out"
    args = ("features", corpus, out, "--kind", "log_mel")
    assert speech_dsp_cli(*args).returncode == 0
    (out / "a" / "voice_16k.npy").unlink()
    before = snapshot(out)

    result = speech_dsp_cli(*args)
    assert result.returncode == 0, result.stderr
    assert f"1 done, {len(IDS) - 1} already complete" in result.stdout
    after = snapshot(out)
    changed = {p for p in after if after[p] != before.get(p)}
    assert changed == {pathlib.Path("a/voice_16k.npy"), pathlib.Path("manifest.jsonl")}
    assert not list(out.rglob("*.partial"))


def test_broken_file_is_named_and_the_rest_is_done(corpus, tmp_path, speech_dsp_cli):
    mixed = make_corpus(tmp_path / "in")
    (mixed / "a" / "broken.wav").write_bytes(b"RIFF\x00\x00\x00\x00not a wave file")
    out = tmp_path / "out"
    library = logging.getLogger("speech_dsp")
    handlers, propagate = list(library.handlers), library.propagate
    result = speech_dsp_cli("features", mixed, out, "--kind", "fbank", "--workers", "2")  # local worker processes
    # Called from Python, the command leaves the library's logging as it was.
    assert (library.handlers, library.propagate) == (handlers, propagate)

    assert result.returncode == 1
    assert f"{len(IDS)} done, 0 already complete, 1 failed, of {len(IDS) + 1}" in result.stdout
    assert "h of audio" in result.stderr and f"files {len(IDS) + 1}/{len(IDS) + 1}, failed 1" in result.stderr
    failures = [line for line in result.stderr.splitlines() if line.startswith("failed: ")]
    assert len(failures) == 1 and failures[0].startswith(f"failed: {mixed / 'a' / 'broken.wav'}: LibsndfileError")
    assert sorted(p.relative_to(out).with_suffix("").as_posix() for p in out.rglob("*.npy")) == IDS
    assert '"id": "a/broken"' not in (out / "manifest.jsonl").read_text()
    assert "broken.wav" in (out / "speech-dsp.log").read_text()
    assert not list(out.rglob("*.partial"))


def test_resample_keeps_layout_channels_and_format(corpus, tmp_path, speech_dsp_cli):
    out = tmp_path / "out"
    result = speech_dsp_cli("resample", corpus, out, "--sample-rate", "16000")
    assert result.returncode == 0, result.stderr

    for relative, rate, channels, seconds, container, subtype in CORPUS:
        info = soundfile.info(out / relative)
        assert (info.samplerate, info.channels, info.format) == (16000, channels, container), relative
        assert info.subtype == subtype
        got, _ = soundfile.read(out / relative, dtype="float32", always_2d=True)
        expected = resampled(corpus / relative, 16000)
        assert got.shape == expected.shape, relative
        if subtype.startswith("PCM"):
            assert np.max(np.abs(got - expected)) <= 2.0**-15
    assert (corpus / "notes.txt").exists() and not (out / "notes.txt").exists()


def resampled(path, rate, quality="best"):
    """The plain formulation: read as floats, every channel resampled in one call; (frames, channels)."""
    source, source_rate = soundfile.read(path, dtype="float32", always_2d=True)
    return speech_dsp.resample(np.ascontiguousarray(source.T), source_rate, rate, quality=quality).T


@pytest.mark.parametrize("reading", ["whole", "blocks"])
def test_resampled_float_outputs_equal_one_call(corpus, tmp_path, monkeypatch, speech_dsp_cli, reading):
    from speech_dsp.cli import _work

    if reading == "blocks":  # every recording counts as long: streamed in blocks of 1000 frames
        monkeypatch.setattr(_work, "_WHOLE_READ_SAMPLES", 0)
        monkeypatch.setattr(_work, "BLOCK", 1000)
    out = tmp_path / "out"
    result = speech_dsp_cli("resample", corpus, out, "--format", "wav", "--subtype", "float", "--quality", "medium",
                            "--workers", "1")  # fmt: skip
    assert result.returncode == 0, result.stderr
    for relative, *_ in CORPUS:
        got, _ = soundfile.read((out / relative).with_suffix(".wav"), dtype="float32", always_2d=True)
        assert np.array_equal(got, resampled(corpus / relative, 16000, "medium")), relative


def test_resample_to_another_format_and_subtype(corpus, tmp_path, speech_dsp_cli):
    out = tmp_path / "out"
    result = speech_dsp_cli("resample", corpus, out, "--format", "flac", "--subtype", "pcm_16", "--quality", "fast")
    assert result.returncode == 0, result.stderr
    outputs = sorted(p.relative_to(out).as_posix() for p in out.rglob("*.flac"))
    assert outputs == [f"{u}.flac" for u in IDS]
    for name in outputs:
        info = soundfile.info(out / name)
        assert (info.format, info.subtype, info.samplerate) == ("FLAC", "PCM_16", 16000)


def test_out_inside_in_is_not_taken_as_input(tmp_path, speech_dsp_cli):
    corpus = make_corpus(tmp_path / "in")
    out = corpus / "resampled"
    for _ in range(2):
        result = speech_dsp_cli("resample", corpus, out, "--workers", "1")
        assert result.returncode == 0, result.stderr
    assert f"0 done, {len(IDS)} already complete, 0 failed, of {len(IDS)}" in result.stdout
    assert not (out / "resampled").exists()


def test_nothing_is_written_outside_out(tmp_path, speech_dsp_cli):
    corpus = make_corpus(tmp_path / "in")
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    soundfile.write(outside / "secret.wav", voice_like(16000, 0.2, 9), 16000)
    (corpus / "link.wav").symlink_to(outside / "secret.wav")
    manifest = tmp_path / "list.jsonl"
    manifest.write_text(
        "\n".join(json.dumps(entry) for entry in [
            {"source": "in/a/voice_16k.wav"},
            {"source": "elsewhere/secret.wav", "id": "../../escaped"},
            {"source": "in/c/voice_48k.ogg", "id": "/abs/escaped"},
        ]) + "\n../outside.wav\n{broken json\n"
    )  # fmt: skip
    before = sorted(tmp_path.parent.rglob("*"))

    folder = speech_dsp_cli("features", corpus, tmp_path / "out1", "--kind", "fbank", "--workers", "1")
    listed = speech_dsp_cli("features", manifest, tmp_path / "out2", "--kind", "fbank", "--workers", "1")

    assert folder.returncode == 1
    assert f"failed: {corpus / 'link.wav'}: symbolic link to {outside / 'secret.wav'}, outside IN" in folder.stderr
    assert listed.returncode == 1
    assert "id '../../escaped' contains '..'" in listed.stderr
    assert "id '/abs/escaped' is not a relative path" in listed.stderr
    assert "outside the manifest's folder" in listed.stderr
    assert f"failed: {manifest}:5: not a JSON record" in listed.stderr
    assert [p.relative_to(tmp_path / "out2").as_posix() for p in (tmp_path / "out2").rglob("*.npy")] == [
        "in/a/voice_16k.npy"
    ]
    created = set(tmp_path.parent.rglob("*")) - set(before)
    assert all(tmp_path / "out1" in p.parents or tmp_path / "out2" in p.parents for p in created if p.is_file())


def test_library_log_goes_to_the_log_file_not_the_terminal(corpus, tmp_path):
    out = tmp_path / "out"
    result = speech_dsp_process("features", corpus, out, "--kind", "mfcc", "--workers", "2", "--quiet")
    assert result.returncode == 0, result.stderr
    log = (out / "speech-dsp.log").read_text()
    assert "DEBUG speech_dsp." in log  # a record of the library
    assert result.stderr == ""


@pytest.mark.parametrize(
    "args, message",
    [
        (["features", "{in}", "{out}", "--kind", "fbank", "--n-mfcc", "20"], "--kind fbank does not take --n-mfcc"),
        (["features", "{in}", "{out}", "--kind", "whisper", "--sample-rate", "8000"], "defined at 16000 Hz"),
        (["features", "{in}", "{out}", "--kind", "fbank", "--window-type", "nope"], "--kind fbank: window_type"),
        (["features", "{in}", "{out}", "--kind", "mfcc", "--n-mels", "0"], "--kind mfcc: n_mels"),
        (["features", "{in}", "{in}/..", "--kind", "fbank"], "lies inside OUT"),
        (["features", "{in}/missing", "{out}", "--kind", "fbank"], "does not exist"),
        (["resample", "{in}", "{out}", "--format", "ogg", "--subtype", "pcm_16"], "has no subtype PCM_16"),
        (["resample", "{in}", "{out}", "--sample-rate", "0"], "--sample-rate: must be at least 1"),
    ],
)
def test_refused_command_lines(corpus, tmp_path, args, message, speech_dsp_cli):
    result = speech_dsp_cli(*(a.format(**{"in": corpus, "out": tmp_path / "out"}) for a in args))
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "out").exists()


def test_other_settings_into_the_same_out_are_refused(corpus, tmp_path, speech_dsp_cli):
    out = tmp_path / "out"
    assert speech_dsp_cli("features", corpus, out, "--kind", "fbank", "--workers", "1").returncode == 0
    before = snapshot(out)
    result = speech_dsp_cli("features", corpus, out, "--kind", "fbank", "--num-mel-bins", "40")
    assert result.returncode == 2 and "holds the results of other settings" in result.stderr
    assert snapshot(out) == before


def test_missing_extra_is_named(tmp_path):
    blocked = "import sys; sys.modules['soundfile'] = None; from speech_dsp.cli import main; sys.exit(main())"
    result = subprocess.run([sys.executable, "-c", blocked, "features", str(tmp_path), str(tmp_path / "o")],
                            capture_output=True, text=True)  # fmt: skip
    assert result.returncode == 2
    assert "pip install 'speech_dsp_py[cli]'" in result.stderr


def test_help_shows_examples_and_every_kind():
    result = speech_dsp_process("features", "--help")
    assert result.returncode == 0
    for text in ["examples:", "speech_dsp.kaldi_fbank", "speech_dsp.whisper_log_mel", "--num-mel-bins", "--n-mfcc"]:
        assert text in result.stdout


def test_matrices_are_written_whole_through_short_writes(tmp_path, monkeypatch):
    """A file system may take part of a writev; the rest follows, in order."""
    import os

    from speech_dsp.cli import _ark, _files, _work

    writev = os.writev
    monkeypatch.setattr(_files.os, "writev", lambda fd, views: writev(fd, [bytes(views[0][:777])]))
    rng = np.random.default_rng(5)
    pieces = [rng.standard_normal((rows, 40)).astype(np.float32) for rows in (3, 0, 250, 1)]
    fd = os.open(tmp_path / "m.npy", os.O_WRONLY | os.O_CREAT)
    npy = _work.NpyWriter(fd)
    for piece in [np.zeros(0, np.float32), *pieces]:  # the 1-D "nothing yet" first
        npy.add(piece)
    assert npy.close() == 254
    os.close(fd)
    assert np.array_equal(np.load(tmp_path / "m.npy"), np.concatenate(pieces))

    kaldiio = pytest.importorskip("kaldiio")
    ark = _ark.ArkWriter(tmp_path)
    for utterance in ("u1", "u2"):
        ark.append(utterance, pieces)
        ark.commit(utterance)
    ark.close()
    archive = kaldiio.load_scp(str(tmp_path / "feats.scp"))
    assert sorted(archive) == ["u1", "u2"] and all(np.array_equal(archive[u], np.concatenate(pieces)) for u in archive)
