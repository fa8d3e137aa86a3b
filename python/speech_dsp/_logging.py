"""The native library's log records, routed to the standard ``logging`` module.

Records go to the logger ``"speech_dsp"`` and its children, one per native
tag (``speech::dsp::STFT`` -> ``"speech_dsp.STFT"``). Native severities map to
levels: Trace and Debug to DEBUG, Info and Notice to INFO, Warn to WARNING,
Error to ERROR, Fatal to CRITICAL. Each record carries the native function as
``funcName`` and ``function``, the source file and line as ``pathname`` and
``lineno``, the tag as ``tag``, the native severity name as ``severity``, and
the time the native statement ran as ``created``.

Like any library, the package adds only a ``NullHandler``: nothing is printed
until the application configures logging, e.g.
``logging.basicConfig(level=logging.DEBUG)``.
"""

from __future__ import annotations

import atexit
import logging

from speech_dsp_py import _logbridge

LOGGER_NAME = "speech_dsp"

logger = logging.getLogger(LOGGER_NAME)

# Indexed by the native severity: Trace, Debug, Info, Notice, Warn, Error, Fatal.
_SEVERITIES = ("Trace", "Debug", "Info", "Notice", "Warn", "Error", "Fatal")
_LEVELS = (
    logging.DEBUG,
    logging.DEBUG,
    logging.INFO,
    logging.INFO,
    logging.WARNING,
    logging.ERROR,
    logging.CRITICAL,
)

_tag_loggers: dict[str, logging.Logger] = {}

NativeRecord = tuple[int, float, str, str, int, str, str]


def _logger_for(tag: str) -> logging.Logger:
    child = _tag_loggers.get(tag)
    if child is None:
        name = tag.rsplit("::", 1)[-1] or "native"
        child = logger.getChild(name)
        _tag_loggers[tag] = child
    return child


def _emit(batch: list[NativeRecord]) -> None:
    for severity, created, function, path, line, tag, message in batch:
        level = _LEVELS[severity]
        target = _logger_for(tag)
        if not target.isEnabledFor(level):
            continue
        extra = {"tag": tag, "function": function, "severity": _SEVERITIES[severity]}
        record = target.makeRecord(target.name, level, path, line, message, (), None, func=function, extra=extra)
        # The statement ran when the native code logged it, not when it was drained.
        record.created = created
        record.msecs = (created - int(created)) * 1000.0
        target.handle(record)


def _close_at_exit() -> None:
    # Emits what is still queued while logging works; whatever native code
    # logs during interpreter shutdown is dropped.
    _emit(_logbridge.close())


def install() -> None:
    """Routes the native library's records to ``logging``; importing ``speech_dsp`` does it."""
    global _exit_hook_registered
    _emit(_logbridge.install(_emit))
    if not _exit_hook_registered:
        atexit.register(_close_at_exit)
        _exit_hook_registered = True


def drain() -> None:
    """Emits the records native code has queued so far.

    The package's functions call this when they start and return; calls of
    speech_dsp_py drain on the main thread and other non-daemon threads.
    Records of speech_dsp_py calls on daemon threads wait for the next drain.
    """
    _emit(_logbridge.take())


def uninstall() -> None:
    """Sends the native records back to standard error, as without ``speech_dsp``."""
    _emit(_logbridge.uninstall())


_exit_hook_registered = False

if not any(isinstance(h, logging.NullHandler) for h in logger.handlers):
    logger.addHandler(logging.NullHandler())
