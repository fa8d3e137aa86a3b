"""Keyword signatures written once: a settings dataclass gives its fields to functions and stream constructors.

A family of calls (a function and its stream) takes one frozen dataclass
of settings; the decorators here give each call that class's signature, so
`help()`, `inspect.signature` and type checkers show every keyword with its
default, and the body receives the settings object.
"""

from __future__ import annotations

import inspect
from collections.abc import Callable
from typing import Any, Concatenate, ParamSpec, TypeVar

__all__ = ["function_of", "init_of"]

_P = ParamSpec("_P")
_S = TypeVar("_S")
_R = TypeVar("_R")


def _made(settings: Callable[..., _S], name: str, args: tuple[Any, ...], kwargs: dict[str, Any]) -> _S:
    try:
        return settings(*args, **kwargs)
    except TypeError as error:  # a wrong keyword or argument count: named as the call the user made
        own = f"{getattr(settings, '__qualname__', '')}.__init__()"
        raise TypeError(str(error).replace(own, f"{name}()")) from None


def function_of(settings: Callable[_P, _S]) -> Callable[[Callable[[_S], _R]], Callable[_P, _R]]:
    """A function with the signature of `settings`' constructor, its body given the settings made."""

    def wrap(body: Callable[[_S], _R]) -> Callable[_P, _R]:
        def call(*args: _P.args, **kwargs: _P.kwargs) -> _R:
            return body(_made(settings, body.__name__, args, kwargs))

        _named_as(call, body, inspect.signature(settings))
        return call

    return wrap


def init_of(settings: Callable[_P, _S]) -> Callable[[Callable[[Any, _S], None]], Callable[Concatenate[Any, _P], None]]:
    """An `__init__` with the signature of `settings`' constructor, its body given the settings made."""

    def wrap(body: Callable[[Any, _S], None]) -> Callable[Concatenate[Any, _P], None]:
        def init(self: Any, /, *args: _P.args, **kwargs: _P.kwargs) -> None:
            body(self, _made(settings, body.__qualname__, args, kwargs))

        own = inspect.signature(settings)
        me = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
        _named_as(init, body, own.replace(parameters=[me, *own.parameters.values()]))
        return init

    return wrap


def _named_as(call: Callable[..., Any], body: Callable[..., Any], signature: inspect.Signature) -> None:
    call.__name__, call.__qualname__ = body.__name__, body.__qualname__
    call.__module__, call.__doc__ = body.__module__, body.__doc__
    call.__signature__ = signature.replace(return_annotation=inspect.signature(body).return_annotation)  # type: ignore[attr-defined]
