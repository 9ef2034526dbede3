"""com_error with pywin32's fields, for every way a call fails."""

import pytest

import probix
from conftest import PROGID, hresult, run_python

CO_E_CLASSSTRING = hresult(0x800401F3)
DISP_E_TYPEMISMATCH = hresult(0x80020005)
DISP_E_EXCEPTION = hresult(0x80020009)
DISP_E_BADPARAMCOUNT = hresult(0x8002000E)
CTL_E_SETNOTSUPPORTED = hresult(0x800A017F)
E_ACCESSDENIED = hresult(0x80070005)


def test_one_error_type(client):
    assert client.com_error is probix.com_error
    assert issubclass(client.com_error, Exception)


def test_an_unregistered_progid_names_it(client):
    with pytest.raises(client.com_error) as caught:
        client.Dispatch("Nobody.Registered")
    error = caught.value
    assert error.hresult == CO_E_CLASSSTRING
    assert "Nobody.Registered" in error.strerror
    assert error.excepinfo is None and error.argerror is None
    assert error.args == (error.hresult, error.strerror, None, None)
    with pytest.raises(client.com_error):
        client.CreateObject("Nobody.Registered")


def test_a_malformed_class_id(client):
    with pytest.raises(client.com_error) as caught:
        client.Dispatch("{not-a-class-id}")
    assert "not-a-class-id" in caught.value.strerror


def test_a_read_only_member_answers_the_controls_own_error(client):
    p = client.Dispatch(PROGID)
    with pytest.raises(client.com_error) as caught:
        p.UserName = "someone"
    error = caught.value
    assert error.hresult == DISP_E_EXCEPTION
    code, source, description, helpfile, context, scode = error.excepinfo
    assert scode == CTL_E_SETNOTSUPPORTED
    assert description == "Property is read-only."
    assert error.scode == CTL_E_SETNOTSUPPORTED
    assert "UserName" in error.strerror


def test_a_wrong_argument_type_is_a_type_mismatch(client):
    p = client.Dispatch(PROGID)
    with pytest.raises(client.com_error) as caught:
        p.Keyboard("first")
    assert caught.value.hresult == DISP_E_TYPEMISMATCH
    assert caught.value.argerror == 0
    echo = client._client.echo()
    with pytest.raises(client.com_error) as caught:
        echo.Fail("x")
    assert caught.value.hresult == DISP_E_TYPEMISMATCH and caught.value.argerror == 0


def test_the_description_comes_from_the_deferred_fill_in(client):
    with pytest.raises(client.com_error) as caught:
        client._client.echo().Fail(1)
    error = caught.value
    assert error.hresult == DISP_E_EXCEPTION
    assert error.excepinfo == (0, "probix.Echo", "refused as asked", None, 0, E_ACCESSDENIED)
    assert "refused as asked" in error.strerror


def test_a_wrong_argument_count(client):
    with pytest.raises(client.com_error) as caught:
        client._client.echo().Echo(1, 2)
    assert caught.value.hresult == DISP_E_BADPARAMCOUNT


def test_a_machine_file_that_cannot_be_used(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text("{ not json")
    done = run_python(
        "from probix import client\n"
        "try:\n"
        "    client.Dispatch('QXPROBIX.Probix')\n"
        "except client.com_error as e:\n"
        "    print(e.strerror)\n",
        PROBIX_MACHINE=bad)
    assert done.returncode == 0, done.stderr
    assert str(bad) in done.stdout
