"""The `speech-dsp` command: a folder of recordings into features or into
audio at one rate, in parallel, resumable."""

from __future__ import annotations

import sys
from collections.abc import Sequence

_MISSING = """speech-dsp needs {missing}: pip install 'speech_dsp_py[cli]'"""

_EXAMPLES = """\
examples:
  speech-dsp features corpus/ feats/ --kind fbank --num-mel-bins 80 --format kaldi
  speech-dsp features corpus/ feats/ --kind whisper --workers 4
  speech-dsp features list.jsonl feats/ --kind mfcc --n-mfcc 20 --hop-length 160
  speech-dsp features /shared/corpus /shared/feats --kind fbank --scheduler tcp://host:8786
  speech-dsp resample corpus/ corpus-16k/ --sample-rate 16000 --format flac

A second run into the same OUT skips the recordings that are complete.
"""


def main(argv: Sequence[str] | None = None) -> int:
    missing = [name for name in ("soundfile", "tqdm") if not _importable(name)]
    if missing:
        print(_MISSING.format(missing=" and ".join(missing)), file=sys.stderr)
        return 2
    from . import _commands

    parser = _commands.parser(_EXAMPLES)
    args = parser.parse_args(argv)
    try:
        return int(args.command(args))
    except (ValueError, _commands.RunError) as error:
        parser.exit(2, f"speech-dsp {args.name}: {error}\n")
    except KeyboardInterrupt:
        print("interrupted; a second run resumes where this one stopped", file=sys.stderr)
        return 130


def _importable(name: str) -> bool:
    try:
        __import__(name)
    except ImportError:
        return False
    return True


__all__ = ["main"]
