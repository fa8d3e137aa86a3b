"""Writes that hand the kernel a whole matrix, header included, in one
system call (writev), without first copying it into a bytes object."""

from __future__ import annotations

import os
from collections.abc import Buffer, Sequence

# Well under every system's IOV_MAX (1024 on Linux).
_MAX_BUFFERS = 512


def write_all(fd: int, buffers: Sequence[Buffer]) -> int:
    """Writes the buffers in order at the file's position; returns the bytes written."""
    views: list[memoryview] = []
    for buffer in buffers:
        view = memoryview(buffer)
        if view.nbytes:  # an empty array's view cannot be cast
            views.append(view.cast("B"))
    total = sum(len(v) for v in views)
    while views:
        written = os.writev(fd, views[:_MAX_BUFFERS])
        while views and written >= len(views[0]):
            written -= len(views.pop(0))
        if views and written:
            views[0] = views[0][written:]
    return total
