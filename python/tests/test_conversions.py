"""Types both ways, as the general client converts them (not only the control's types): each
Python value goes through the client to the binding's echo object (no type information, so every
name is bound dynamically) and comes back."""

import datetime
import decimal

import pytest

from conftest import hresult

VT_NULL, VT_I2, VT_I4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH, VT_BOOL = 1, 2, 3, 5, 6, 7, 8, 9, 11
VT_I8, VT_UI8 = 20, 21

ROUND_TRIPS = [
    # Python value, the VARTYPE it is sent as, what comes back
    (None, VT_NULL, None),
    (True, VT_BOOL, True),
    (False, VT_BOOL, False),
    (0, VT_I4, 0),
    (-2147483648, VT_I4, -2147483648),
    (2147483647, VT_I4, 2147483647),
    (2147483648, VT_I8, 2147483648),
    (-(2**63), VT_I8, -(2**63)),
    (2**64 - 1, VT_UI8, 2**64 - 1),
    (1.5, VT_R8, 1.5),
    (-0.0, VT_R8, -0.0),
    (float("inf"), VT_R8, float("inf")),
    ("", VT_BSTR, ""),
    ("text", VT_BSTR, "text"),
    ("\u00e9\u4e2d\U0001f600", VT_BSTR, "\u00e9\u4e2d\U0001f600"),
    ("\ud800", VT_BSTR, "\ufffd"),  # an unpaired surrogate, as the platform converts it
    (decimal.Decimal("12.3456"), VT_CY, decimal.Decimal("12.3456")),
    (decimal.Decimal("-922337203685477.5808"), VT_CY, decimal.Decimal("-922337203685477.5808")),
    (decimal.Decimal("1.23456"), VT_CY, decimal.Decimal("1.2346")),  # to ten-thousandths
    (datetime.datetime(2024, 2, 29, 13, 45, 30), VT_DATE, datetime.datetime(2024, 2, 29, 13, 45, 30)),
    (datetime.datetime(1899, 12, 30), VT_DATE, datetime.datetime(1899, 12, 30)),
    (datetime.datetime(1800, 1, 1, 6, 0), VT_DATE, datetime.datetime(1800, 1, 1, 6, 0)),
    (datetime.datetime(9999, 12, 31, 23, 59, 59), VT_DATE, datetime.datetime(9999, 12, 31, 23, 59, 59)),
    (datetime.date(2000, 1, 1), VT_DATE, datetime.datetime(2000, 1, 1)),
]


@pytest.mark.parametrize("value,vt,back", ROUND_TRIPS, ids=[repr(r[0]) for r in ROUND_TRIPS])
def test_round_trip(client, value, vt, back):
    echo = client._client.echo()
    assert echo.Kind(value) == vt
    got = echo.Echo(value)
    assert type(got) is type(back)
    assert got == back or (got != got and back != back)
    if isinstance(back, float):
        assert str(got) == str(back)  # the sign of zero too
    echo.Value = value
    assert echo.Value == back


def test_milliseconds_survive_a_date(client):
    echo = client._client.echo()
    when = datetime.datetime(2026, 12, 14, 23, 59, 59, 123000)
    assert abs(echo.Echo(when) - when) <= datetime.timedelta(microseconds=1)


def test_an_aware_datetime_is_sent_as_local_time(client):
    echo = client._client.echo()
    when = datetime.datetime(2024, 6, 1, 12, 0, tzinfo=datetime.timezone.utc)
    assert echo.Echo(when) == when.astimezone().replace(tzinfo=None)


def test_an_object_goes_as_idispatch_and_comes_back_wrapped(client):
    echo = client._client.echo()
    other = client._client.echo()
    assert echo.Kind(other) == VT_DISPATCH
    back = echo.Echo(other)
    assert isinstance(back, client.CDispatch)
    assert back == other
    back.Value = "through the returned wrapper"
    assert other.Value == "through the returned wrapper"


def test_control_results_have_their_python_types(client):
    p = client.Dispatch("QXPROBIX.Probix")
    assert type(p.Unit) is int  # VT_I2
    assert type(p.PageSize) is int  # VT_I4
    assert type(p.ACOnLine) is bool  # VT_BOOL
    assert type(p.Platform) is str  # VT_BSTR


NO_AUTOMATION_FORM = [[1], (1, 2), b"bytes", {"a": 1}, object(), 1j, {1}, bytearray(b"x")]


@pytest.mark.parametrize("value", NO_AUTOMATION_FORM, ids=[type(v).__name__ for v in NO_AUTOMATION_FORM])
def test_a_value_with_no_automation_form_is_refused_before_any_call(client, value):
    echo = client._client.echo()
    echo.Value = "unchanged"
    with pytest.raises(TypeError):
        echo.Value = value
    with pytest.raises(TypeError):
        echo.Echo(value)
    assert echo.Value == "unchanged"
    p = client.Dispatch("QXPROBIX.Probix")
    unit = p.Unit
    with pytest.raises(TypeError):
        p.Unit = value
    assert p.Unit == unit


@pytest.mark.parametrize("value,error", [
    (2**64, OverflowError),
    (-(2**63) - 1, OverflowError),
    (decimal.Decimal("1e30"), OverflowError),
    (decimal.Decimal("NaN"), ValueError),
])
def test_a_number_out_of_every_automation_range(client, value, error):
    with pytest.raises(error):
        client._client.echo().Echo(value)


def test_untyped_object_binds_names_dynamically(client):
    echo = client._client.echo()
    assert dir(echo)  # Python's own names only: the object has no type information
    with pytest.raises(AttributeError):
        echo.NoSuchName
    assert hresult(0x80020005) == -2147352571
