"""probix: the QXPROBIX control and every other registered automation class, from Python.

``from probix import client`` gives win32com.client's and comtypes.client's ways of scripting an
automation object (``client.Dispatch``, ``client.CreateObject``, ``client.constants``,
``client.GetModule``); ``probix.com_error`` is the error every failed call raises. See
docs/python.md.
"""

from .pywintypes import com_error

__all__ = ["com_error", "client"]


def __getattr__(name):
    # `probix.client` without an explicit import, as `import win32com.client` users expect.
    if name == "client":
        import importlib

        return importlib.import_module(".client", __name__)
    raise AttributeError(f"module 'probix' has no attribute {name!r}")
