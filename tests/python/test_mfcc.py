import numpy as np
import pytest

import speech_dsp_py as sd

FIELDS = [
    ("sample_rate", 0),
    ("num_mel_filters", 40),
    ("num_coefficients", 13),
    ("low_freq_hz", 0.0),
    ("high_freq_hz", 0.0),
    ("radix2_exp", 10),
    ("slide_length", 0),
]


def make_params(**fields):
    p = sd.MFCCParams()
    for name, value in fields.items():
        setattr(p, name, value)
    return p


def test_params_defaults_and_field_order():
    p = sd.MFCCParams()
    assert [(name, getattr(p, name)) for name, _ in FIELDS] == FIELDS
    props = [name for name, value in vars(sd.MFCCParams).items() if isinstance(value, property)]
    assert props == [name for name, _ in FIELDS]


def test_params_conversions():
    p = sd.MFCCParams()
    p.sample_rate = 16000
    p.low_freq_hz = 20
    assert p.sample_rate == 16000 and p.low_freq_hz == 20.0 and type(p.low_freq_hz) is float
    p.high_freq_hz = 0.1
    assert p.high_freq_hz == np.float32(0.1)
    for name, value in [("num_mel_filters", 40.0), ("radix2_exp", "10"), ("sample_rate", 2**31), ("low_freq_hz", "1")]:
        with pytest.raises(TypeError):
            setattr(p, name, value)
    with pytest.raises(TypeError):
        sd.MFCCParams(16000)
    with pytest.raises(TypeError):
        sd.MFCCParams(sample_rate=16000)


def test_mfcc_copies_its_params():
    p = make_params(sample_rate=16000, radix2_exp=9, slide_length=160)
    mfcc = sd.MFCC(p)
    x = np.random.default_rng(0).standard_normal(4000).tolist()
    before = mfcc.compute(x)
    p.num_coefficients = 5
    p.sample_rate = 8000
    assert mfcc.compute(x) == before
    assert len(before[0]) == 13


def test_default_record_output():
    rows = sd.MFCC(sd.MFCCParams()).compute([0.1] * 2048)
    assert len(rows) == 5
    for row in rows:
        assert row[0] == pytest.approx(np.sqrt(40) * np.log(np.float32(1e-10)), abs=1e-3)
        assert max(abs(v) for v in row[1:]) < 2e-5


def test_short_signal_gives_empty_list(log_lines):
    mfcc = sd.MFCC(make_params(sample_rate=16000, radix2_exp=9))
    log_lines()
    assert mfcc.compute([0.0] * 511) == []
    assert mfcc.compute([]) == []
    lines = log_lines()
    assert any(line.endswith("Computed MFCC: 511 samples -> 0 frames x 13 coefficients.") for line in lines)
    assert any(line.endswith("Computed MFCC: 0 samples -> 0 frames x 13 coefficients.") for line in lines)


@pytest.mark.parametrize(
    "fields,message",
    [
        ({"num_mel_filters": 1}, "numMelFilters must be >= 2."),
        ({"num_coefficients": 0}, r"numCoefficients must be in \[1, numMelFilters\]."),
        ({"num_coefficients": 41}, r"numCoefficients must be in \[1, numMelFilters\]."),
        ({"radix2_exp": 0}, r"Invalid radix2Exp for STFT \(must be in \[1, 30\]\)."),
        ({"radix2_exp": 31}, r"Invalid radix2Exp for STFT \(must be in \[1, 30\]\)."),
    ],
)
def test_errors(fields, message, log_lines):
    with pytest.raises(ValueError, match="^" + message + "$"):
        sd.MFCC(make_params(**fields))
    assert any(line.startswith("Error ") for line in log_lines())


def test_num_coefficients_equal_to_filters_is_accepted():
    rows = sd.MFCC(make_params(sample_rate=8000, num_mel_filters=12, num_coefficients=12, radix2_exp=8)).compute(
        [0.5] * 300
    )
    assert len(rows) == 1 and len(rows[0]) == 12


def test_rows_match_stft_frames():
    mfcc = sd.MFCC(make_params(sample_rate=16000, radix2_exp=9, slide_length=123))
    stft = sd.STFT(9, sd.WindowType.hann, 123)
    for n in (512, 1000, 7777):
        assert len(mfcc.compute(np.zeros(n))) == stft.cal_time_length(n)


def test_input_kinds_agree():
    mfcc = sd.MFCC(make_params(sample_rate=16000, radix2_exp=9, slide_length=160))
    x = np.random.default_rng(3).standard_normal(5000)
    expected = mfcc.compute(x.tolist())
    assert mfcc.compute(x) == expected
    assert mfcc.compute(tuple(x)) == expected
    assert mfcc.compute(x.astype(np.float32)) == expected


def test_agrees_with_python_speech_features():
    psf = pytest.importorskip("python_speech_features")
    sr, n_fft, hop, M, C = 16000, 512, 160, 40, 13
    rng = np.random.default_rng(11)
    t = np.arange(sr * 2) / sr
    x = (0.3 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 0.05 * rng.standard_normal(t.size)).astype(np.float32)

    ours = np.array(sd.MFCC(make_params(sample_rate=sr, num_mel_filters=M, num_coefficients=C, radix2_exp=9,
                                        slide_length=hop)).compute(x))
    hann = lambda n: 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)  # periodic
    theirs = psf.mfcc(x.astype(np.float64), sr, winlen=n_fft / sr, winstep=hop / sr, numcep=C, nfilt=M, nfft=n_fft,
                      preemph=0, ceplifter=0, appendEnergy=False, winfunc=hann)
    frames = len(ours)
    assert frames > 0 and len(theirs) >= frames
    # Their power spectrum is divided by N, which lowers every log energy by ln N.
    theirs = theirs[:frames].copy()
    theirs[:, 0] += np.sqrt(M) * np.log(n_fft)
    np.testing.assert_allclose(ours, theirs, atol=1e-4 * np.abs(theirs).max(), rtol=0)
