"""Registered automation classes as win32com.client and comtypes.client present them.

    from probix import client
    p = client.Dispatch("QXPROBIX.Probix")        # or client.CreateObject(...)
    p.Unit = client.constants.uMBs
    print(p.ComputerName, p.FreePhysicalMemory, p.Keyboard(0), p.Keyboard[0])

Every get, put and call goes through the project's one automation client
(client/probix/dispatch_client.h), so a script sees what oleauto and the viewer see. The settings
of every probix program apply: PROBIX_MACHINE, PROBIX_REGISTRY, PROBIX_MACHINE_REGISTRY,
PROBIX_DRIVES. See docs/python.md for the differences from win32com and comtypes.
"""

import types as _types

from . import _client
from .pywintypes import com_error

__all__ = [
    "CDispatch",
    "CreateObject",
    "Dispatch",
    "DispatchEx",
    "GetModule",
    "com_error",
    "constants",
]

CDispatch = _client.CDispatch


def Dispatch(dispatch, userName=None, resultCLSID=None, typeinfo=None, clsctx=None):
    """An object of the class `dispatch` names (a ProgID or a class id in braces), as
    win32com.client.Dispatch creates it; an object already wrapped is given back as it is.
    `userName` is the name repr() shows; the other arguments are accepted and not needed here
    (every class here is in process)."""
    if isinstance(dispatch, CDispatch):
        return dispatch
    if not isinstance(dispatch, str):
        raise TypeError("Dispatch takes a ProgID or a class id as text")
    return _client.create(dispatch, userName)


def DispatchEx(clsid, machine=None, userName=None, resultCLSID=None, typeinfo=None, clsctx=None):
    """win32com.client.DispatchEx: always a new object; only this machine's classes."""
    if machine not in (None, "", "."):
        raise com_error(-2147221164, f"cannot create {clsid} on {machine}: only in-process classes here")
    return _client.create(clsid, userName)


def CreateObject(progid, clsctx=None, machine=None, interface=None, dynamic=False, pServerInfo=None):
    """comtypes.client.CreateObject: the same as Dispatch; members are bound dynamically."""
    if machine not in (None, "", "."):
        raise com_error(-2147221164, f"cannot create {progid} on {machine}: only in-process classes here")
    if not isinstance(progid, str):
        raise TypeError("CreateObject takes a ProgID or a class id as text")
    return _client.create(progid)


class _Constants:
    """Every enumeration constant of the type libraries read so far, by name: a library is read
    when its first object is created, or by GetModule."""

    __slots__ = ()

    def __getattr__(self, name):
        try:
            return _client.constants[name]
        except KeyError:
            raise AttributeError(name) from None

    def __getitem__(self, name):
        return _client.constants[name]

    def __contains__(self, name):
        return name in _client.constants

    def __dir__(self):
        return sorted(_client.constants)

    def __repr__(self):
        return f"<probix.client.constants: {len(_client.constants)} names>"


constants = _Constants()


def GetModule(tlib, major=None, minor=0):
    """comtypes.client.GetModule: reads a type library without creating an object and returns a
    module holding its enumeration constants (also added to `constants`).

    `tlib` is a path (a type library file or a module that carries one), a library id in
    braces (version `major`.`minor`, by default 1.0), or a (libid, major, minor) tuple."""
    if isinstance(tlib, tuple):
        tlib, major, minor = (tuple(tlib) + (1, 0))[:3]
    if not isinstance(tlib, str):
        tlib = str(tlib)  # a pathlib.Path
    name, libid, values = _client.load_library(tlib, 1 if major is None else major, minor)
    module = _types.ModuleType(name or "typelib", f"The constants of the type library {name} {libid}")
    module.__dict__.update(values)
    module._libid_ = libid
    return module
