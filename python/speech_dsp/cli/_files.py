"""Writes that hand the kernel a whole matrix, header included, in one
system call (writev), without first copying it into a bytes object."""

from __future__ import annotations

import os
from collections.abc import Buffer, Sequence

# Well under every system's IOV_MAX (1024 on Linux).
_MAX_BUFFERS = 512


def write_all(fd: int, buffers: Sequence[Buffer]) -> int:
    """Writes the buffers in order at the file's position; returns the bytes written."""
    views = [view.cast("B") for view in map(memoryview, buffers) if view.nbytes]
    total = sum(len(v) for v in views)
    while views:
        written = os.writev(fd, views[:_MAX_BUFFERS])
        while views and written >= len(views[0]):
            written -= len(views.pop(0))
        if views and written:
            views[0] = views[0][written:]
    return total
