"""Kaldi's binary archive of float matrices, grown one utterance at a time.

feats.ark only grows; feats.scp gets an utterance's line once its matrix is
in the ark, so the scp is the record of what is complete. After an
interruption the scp's last whole line marks the end of the valid ark, and
anything beyond it is cut off before the run appends again.
"""

from __future__ import annotations

import os
import pathlib
import struct
from typing import BinaryIO

import numpy as np
from numpy.typing import NDArray

from ._files import write_all

# "\0B" binary marker, "FM " float matrix, then rows and columns, each an
# int32 after its size byte.
_HEADER = struct.Struct("<2s3sbibi")
_MAGIC = (b"\0B", b"FM ")


def matrix_header(rows: int, cols: int) -> bytes:
    return _HEADER.pack(*_MAGIC, 4, rows, 4, cols)


class ArkWriter:
    def __init__(self, out: pathlib.Path) -> None:
        self.ark_path = (out / "feats.ark").resolve()
        self.scp_path = out / "feats.scp"
        self.entries: dict[str, int] = {}
        self._appended = False
        self._recover()
        self._ark = os.open(self.ark_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o666)
        self._ark_end = os.fstat(self._ark).st_size
        self._scp = open(self.scp_path, "ab")

    def append(self, utterance: str, pieces: list[NDArray[np.float32]]) -> str:
        """Adds one matrix, given as row blocks, to the ark; returns its scp location. Not yet committed: see `commit`."""
        blocks = [np.ascontiguousarray(p, dtype="<f4") for p in pieces if p.ndim == 2]
        key = f"{utterance} ".encode()
        header = key + matrix_header(sum(len(b) for b in blocks), blocks[-1].shape[1] if blocks else 0)
        start = self._ark_end
        self._ark_end += write_all(self._ark, [header, *blocks])
        self.entries[utterance] = start + len(key)
        return self.location(utterance)

    def commit(self, utterance: str) -> None:
        self._scp.write(f"{utterance} {self.location(utterance)}\n".encode())
        self._scp.flush()
        self._appended = True

    def location(self, utterance: str) -> str:
        return f"{self.ark_path}:{self.entries[utterance]}"

    def close(self) -> None:
        """Ends the run: the scp in sorted order (as Kaldi's tools want it), if this run added to it."""
        os.close(self._ark)
        self._scp.close()
        if self._appended:
            self._write_scp(sorted(self.entries))

    def _recover(self) -> None:
        if not self.scp_path.exists():
            self.ark_path.unlink(missing_ok=True)  # matrices nobody committed
            return
        ark_size = self.ark_path.stat().st_size if self.ark_path.exists() else 0
        lines = self.scp_path.read_bytes().split(b"\n")[:-1]  # an unterminated last line is not committed
        end, moved = 0, False
        if ark_size:
            with open(self.ark_path, "rb") as ark:
                for line in lines:
                    entry = _entry(ark, line, ark_size)
                    if entry is None:
                        break
                    utterance, path, offset, matrix_end = entry
                    self.entries[utterance] = offset
                    moved |= path != str(self.ark_path)  # OUT was moved: the scp's paths are renewed
                    end = max(end, matrix_end)
        if moved or len(self.entries) != len(lines):
            self._write_scp(list(self.entries))
        if ark_size > end:
            with open(self.ark_path, "r+b") as ark_file:
                ark_file.truncate(end)

    def _write_scp(self, utterances: list[str]) -> None:
        partial = self.scp_path.with_name(f".{self.scp_path.name}.{os.getpid()}.partial")
        partial.write_text("".join(f"{u} {self.location(u)}\n" for u in utterances))
        os.replace(partial, self.scp_path)


def _entry(ark: BinaryIO, line: bytes, ark_size: int) -> tuple[str, str, int, int] | None:
    """(utterance, ark path, offset, end of the matrix) of an scp line; None when the line or its matrix is not whole."""
    try:
        utterance, location = line.decode().split(" ", 1)
        path, offset_text = location.rsplit(":", 1)
        offset = int(offset_text)
    except ValueError:
        return None
    if pathlib.PurePath(path).name != "feats.ark" or offset + _HEADER.size > ark_size:
        return None
    ark.seek(offset)
    fields = _HEADER.unpack(ark.read(_HEADER.size))
    if fields[:2] != _MAGIC:
        return None
    end = offset + _HEADER.size + 4 * fields[3] * fields[5]
    return (utterance, path, offset, end) if end <= ark_size else None
