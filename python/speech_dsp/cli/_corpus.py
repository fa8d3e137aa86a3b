"""Which recordings a run takes, and under which names its outputs go.

Every output name is an id made of the recording's path relative to IN (or
to the manifest's folder); ids that could reach outside OUT are refused
here, before any work is scheduled.
"""

from __future__ import annotations

import json
import os
import pathlib
from dataclasses import dataclass

import soundfile  # type: ignore[import-untyped]

# Container extensions libsndfile reads, by the names files carry.
AUDIO_SUFFIXES = frozenset(
    {"." + name.lower() for name in soundfile.available_formats()}
    | {".aif", ".aifc", ".oga", ".opus", ".snd", ".sph"}
) - {".raw"}


@dataclass(frozen=True)
class Recording:
    id: str  # relative path without extension, '/'-separated
    source: str  # absolute path
    suffix: str  # the source's extension, lower case


@dataclass(frozen=True)
class Refused:
    source: str
    reason: str


def check_locations(source: pathlib.Path, out: pathlib.Path) -> None:
    """Raises ValueError when OUT would overwrite IN."""
    src, dst = source.resolve(), out.resolve()
    if src == dst or dst in src.parents:
        raise ValueError(f"IN {source} lies inside OUT {out}: outputs could overwrite recordings; pick another OUT")


def find(source: pathlib.Path, out: pathlib.Path) -> tuple[list[Recording], list[Refused]]:
    """The recordings of a folder (recursively) or of a manifest file, sorted by id."""
    if source.is_dir():
        found, refused = _walk(source.resolve(), out.resolve())
    else:
        found, refused = _read_manifest(source)
    return _unique(found, refused)


def _walk(root: pathlib.Path, out: pathlib.Path) -> tuple[list[Recording], list[Refused]]:
    found: list[Recording] = []
    refused: list[Refused] = []
    # Symlinked folders are not entered (os.walk's default): no cycles, and
    # nothing outside IN is reached through them.
    for folder, dirs, files in os.walk(root):
        here = pathlib.Path(folder)
        dirs[:] = sorted(d for d in dirs if (here / d) != out)  # OUT inside IN is not input
        for name in sorted(files):
            path = here / name
            suffix = path.suffix.lower()
            if suffix not in AUDIO_SUFFIXES:
                continue
            if path.is_symlink() and root not in path.resolve().parents:
                refused.append(Refused(str(path), f"symbolic link to {path.resolve()}, outside IN"))
                continue
            relative = path.relative_to(root)
            found.append(Recording(relative.with_suffix("").as_posix(), str(path), suffix))
    return found, refused


def _read_manifest(manifest: pathlib.Path) -> tuple[list[Recording], list[Refused]]:
    """A list of recordings: JSON Lines with "source" (or "path") and an
    optional "id", or plain text with one path per line. Relative paths are
    taken from the manifest's folder."""
    if manifest.suffix.lower() in AUDIO_SUFFIXES:
        raise ValueError(f"IN {manifest} is a recording; give its folder, or a manifest listing it")
    base = manifest.resolve().parent
    found: list[Recording] = []
    refused: list[Refused] = []
    for number, line in enumerate(manifest.read_text().splitlines(), 1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        given_id: object = None
        if text.startswith("{"):
            try:
                entry = json.loads(text)
            except ValueError as error:
                refused.append(Refused(f"{manifest}:{number}", f"not a JSON record: {error}"))
                continue
            location = entry.get("source", entry.get("path"))
            if not isinstance(location, str):
                refused.append(Refused(f"{manifest}:{number}", 'record has no "source" or "path"'))
                continue
            given_id = entry.get("id")
        else:
            location = text
        path = base / location  # an absolute location stays as it is
        if given_id is None:
            relative = pathlib.PurePosixPath(os.path.relpath(path, base).replace(os.sep, "/"))
            given_id = relative.with_suffix("").as_posix()
            problem = _bad_id(given_id) and 'lies outside the manifest\'s folder: give it an "id"'
        else:
            problem = _bad_id(given_id) if isinstance(given_id, str) else f"id {given_id!r} is not a string"
        if problem:
            refused.append(Refused(str(path), problem))
            continue
        found.append(Recording(str(given_id), str(path), path.suffix.lower()))
    return found, refused


def _bad_id(recording_id: str) -> str | None:
    parts = pathlib.PurePosixPath(recording_id).parts
    if not parts or recording_id.startswith("/") or "\\" in recording_id:
        return f"id {recording_id!r} is not a relative path"
    if ".." in parts:
        return f"id {recording_id!r} contains '..'"
    return None


def _unique(found: list[Recording], refused: list[Refused]) -> tuple[list[Recording], list[Refused]]:
    """Two recordings with one id (a.wav and a.flac) would share outputs: the second is refused."""
    seen: dict[str, Recording] = {}
    for recording in sorted(found, key=lambda r: (r.id, r.source)):
        if recording.id in seen:
            refused.append(Refused(recording.source, f"same id {recording.id!r} as {seen[recording.id].source}"))
        else:
            seen[recording.id] = recording
    return list(seen.values()), refused
