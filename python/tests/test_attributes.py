"""The attribute protocol: properties as attributes, methods as calls, indexed members both ways,
unknown names, dir() and repr(), as win32com.client (dynamic) and comtypes present them."""

import pytest

from conftest import PROGID, oleauto_json


def test_dispatch_and_create_object_are_the_same(client):
    a = client.Dispatch(PROGID)
    b = client.CreateObject(PROGID)
    assert type(a) is type(b) is client.CDispatch
    assert a.ComputerName == b.ComputerName
    assert client.Dispatch(a) is a  # an object already wrapped comes back as it is


CLASS_ID = "{6E2B7A41-3C5D-4F1E-9A7B-2D8C4E6F1A03}"


def test_dispatch_by_class_id(client):
    assert client.Dispatch(CLASS_ID).ComputerName == client.Dispatch(PROGID).ComputerName


GETS = [
    # member, the value's Python type
    ("ComputerName", str),
    ("UserName", str),
    ("PhysicalMemory", int),
    ("FreePhysicalMemory", int),
    ("Unit", int),
    ("ProcessorUsage", int),
]


@pytest.mark.parametrize("name,kind", GETS)
def test_property_get_is_an_attribute(probix_object, name, kind):
    value = getattr(probix_object, name)
    assert isinstance(value, kind) and not isinstance(value, bool)


def test_property_put_is_an_assignment(probix_object):
    probix_object.Unit = 2
    assert probix_object.Unit == 2
    megabytes = probix_object.PhysicalMemory
    probix_object.Unit = 1
    assert probix_object.Unit == 1
    assert probix_object.PhysicalMemory // 1024 == megabytes


def test_names_are_case_insensitive_as_in_automation(probix_object):
    assert probix_object.computername == probix_object.ComputerName
    probix_object.unit = 2
    assert probix_object.UNIT == 2


@pytest.mark.parametrize("name", ["Keyboard", "Mouse", "Display", "PrinterName"])
def test_indexed_property_by_call_and_by_brackets(probix_object, name):
    member = getattr(probix_object, name)
    assert member(0) == member[0]
    assert isinstance(member(0), str)


def test_every_device_of_a_class_until_the_first_empty_name(probix_object):
    names = []
    while len(names) < 64:
        name = probix_object.Keyboard(len(names))
        if not name:
            break
        names.append(name)
    assert names == oleauto_json("dump")["Keyboard"]


def test_method_is_a_call(probix_object):
    method = probix_object.SuspendSystem
    assert callable(method)
    assert "SuspendSystem" in repr(method)
    # On the simulated machine the power actions are only recorded, and answer a Boolean.
    assert isinstance(probix_object.SuspendSystem(), bool)
    assert callable(probix_object.AboutBox)


def test_unknown_name_raises_attribute_error(probix_object, client):
    with pytest.raises(AttributeError):
        probix_object.NoSuchMember
    with pytest.raises(AttributeError):
        probix_object.__no_such_protocol__
    with pytest.raises(AttributeError, match="can not be set"):
        probix_object.NoSuchMember = 1
    assert not hasattr(probix_object, "NoSuchMember")
    assert hasattr(probix_object, "ComputerName")


def test_members_cannot_be_deleted(probix_object):
    with pytest.raises(AttributeError):
        del probix_object.Unit


def test_keyword_arguments_are_refused(probix_object):
    with pytest.raises(TypeError):
        probix_object.Keyboard(Index=0)


def test_dir_lists_the_members_of_the_type_information(probix_object):
    listed = {member["name"] for member in oleauto_json("list")}
    names = dir(probix_object)
    assert listed <= set(names)
    assert len(listed) == 59
    assert "ComputerName" in names and "Keyboard" in names and "AboutBox" in names


def test_repr_names_the_class(probix_object, client):
    assert repr(probix_object) == "<COMObject QXPROBIX.Probix>"
    assert repr(client.Dispatch(PROGID, userName="Probix")) == "<COMObject Probix>"
    assert "Keyboard" in repr(probix_object.Keyboard)


def test_the_same_object_compares_equal(client, probix_object):
    other = client.Dispatch(PROGID)
    assert probix_object == probix_object
    assert probix_object != other
    assert hash(probix_object) == hash(probix_object)


def test_the_package_offers_client_and_com_error():
    import probix

    assert probix.client.Dispatch is not None
    assert probix.com_error is probix.client.com_error
    with pytest.raises(AttributeError):
        probix.no_such_module


def test_dispatch_ex_and_create_object_on_another_machine(client):
    assert client.DispatchEx(PROGID).ComputerName
    with pytest.raises(client.com_error):
        client.CreateObject(PROGID, machine="elsewhere")
    with pytest.raises(TypeError):
        client.Dispatch(42)
