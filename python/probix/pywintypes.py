"""The error type of probix.client, with pywin32's fields (pywintypes.com_error)."""

__all__ = ["com_error"]


class com_error(Exception):
    """A failed automation call, as pywin32 raises it.

    ``args`` is ``(hresult, strerror, excepinfo, argerror)``:

    - ``hresult``: the call's HRESULT as a signed 32-bit number (REGDB_E_CLASSNOTREG is
      -2147221164), as pywin32 gives it;
    - ``strerror``: what failed, the code's name and meaning, and the object's own words;
    - ``excepinfo``: for DISP_E_EXCEPTION, ``(wCode, source, description, helpfile,
      helpcontext, scode)`` from the object's EXCEPINFO after its deferred fill-in ran, else None;
    - ``argerror``: the argument Invoke named (its position counted from the last) for
      DISP_E_TYPEMISMATCH and DISP_E_PARAMNOTFOUND, else None.
    """

    def __init__(self, hresult=0, strerror=None, excepinfo=None, argerror=None):
        super().__init__(hresult, strerror, excepinfo, argerror)

    @property
    def hresult(self):
        return self.args[0]

    @property
    def strerror(self):
        return self.args[1]

    @property
    def excepinfo(self):
        return self.args[2]

    @property
    def argerror(self):
        return self.args[3]

    @property
    def scode(self):
        """The object's own code: excepinfo's scode where it gave one, else hresult."""
        if self.excepinfo and self.excepinfo[5]:
            return self.excepinfo[5]
        return self.hresult
