"""client.constants and client.GetModule, as win32com fills constants after reading a type
library and comtypes' GetModule reads one."""

import pytest

from conftest import MODULE, PROGID, run_python

LIBID = "{6E2B7A40-3C5D-4F1E-9A7B-2D8C4E6F1A03}"


def test_constants_after_the_first_object(client):
    client.Dispatch(PROGID)
    assert client.constants.uByte == 0
    assert client.constants.uKBs == 1
    assert client.constants.uMBs == 2
    assert client.constants["uMBs"] == 2
    assert "uMBs" in dir(client.constants)
    with pytest.raises(AttributeError):
        client.constants.NoSuchConstant


def test_constants_are_filled_when_the_first_object_of_the_library_is_created():
    done = run_python(
        "from probix import client\n"
        "print('uMBs' in client.constants)\n"
        "p = client.Dispatch('QXPROBIX.Probix')\n"
        "print('uMBs' in client.constants, client.constants.uMBs)\n"
        "p.Unit = client.constants.uMBs\n"
        "print(p.Unit)\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "True", "2", "2"]


@pytest.mark.parametrize("how", [
    f"client.GetModule({str(MODULE)!r})",
    f"client.GetModule({LIBID!r})",
    f"client.GetModule(({LIBID!r}, 1, 0))",
])
def test_get_module_reads_a_library_without_an_object(how):
    done = run_python(
        "from probix import client\n"
        f"m = {how}\n"
        "print(m.__name__, m.uMBs, client.constants.uKBs, client._client.live_objects())\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["QXPROBIXLib", "2", "1", "0"]


def test_get_module_of_nothing(client, tmp_path):
    with pytest.raises(client.com_error):
        client.GetModule(str(tmp_path / "missing.tlb"))
    with pytest.raises(client.com_error):
        client.GetModule("{00000000-0000-0000-0000-000000000001}")
