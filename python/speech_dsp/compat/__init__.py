"""Drop-in faces for code written against librosa and Whisper.

Change one import and keep the script::

    from speech_dsp.compat import librosa            # was: import librosa
    from speech_dsp.compat import whisper            # was: import whisper

The functions keep the originals' names, signatures, defaults, layouts
(frequency-major, ``(..., n_mels, frames)``) and dtypes, and run on this
library's native code. An argument they do not support raises
`NotImplementedError` naming it; none is ignored.
"""

from __future__ import annotations

from . import librosa, whisper

__all__ = ["librosa", "whisper"]
