"""Fixtures of the probix.client tests: a registry of the test's own with the built control
registered in it, and a simulated machine, set up before probix.client is first imported."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

SOURCE = pathlib.Path(os.environ.get("PROBIX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ.get("PROBIX_BUILD_DIR", SOURCE / "build" / "release"))
MODULE = BUILD / "control" / "QXPROBIX.so"
OLEAUTO = BUILD / "tools" / "oleauto"
REGSVR = BUILD / "tools" / "regsvr"
OFFICE = SOURCE / "tests" / "machines" / "office-pentium.json"
SAMPLE_MACHINES = sorted(SOURCE.glob("machines/*.json")) + sorted(SOURCE.glob("tests/machines/*.json"))
PROGID = "QXPROBIX.Probix"

_home = tempfile.TemporaryDirectory(prefix="probix-python-test-")
HOME = pathlib.Path(_home.name)
os.environ["PROBIX_REGISTRY"] = str(HOME / "user" / "registry.db")
os.environ["PROBIX_MACHINE_REGISTRY"] = str(HOME / "machine" / "registry.db")
os.environ["XDG_DATA_HOME"] = str(HOME / "data")
os.environ["PROBIX_MACHINE"] = str(OFFICE)
os.environ.pop("PROBIX_DRIVES", None)
subprocess.run([str(REGSVR), str(MODULE)], check=True, capture_output=True)


def hresult(code):
    """An HRESULT as pywin32 gives it: signed."""
    return code - (1 << 32) if code & 0x80000000 else code


def run_python(code, **env):
    """`code` in a new interpreter with the test's registry; returns the finished process."""
    environment = dict(os.environ)
    for name, value in env.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = str(value)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, timeout=120)


def oleauto_json(*args, machine=OFFICE):
    environment = dict(os.environ, PROBIX_MACHINE=str(machine))
    done = subprocess.run([str(OLEAUTO), PROGID, *args, "--json"], capture_output=True,
                          text=True, env=environment, timeout=120, check=True)
    return json.loads(done.stdout)


@pytest.fixture()
def client():
    from probix import client as module

    return module


@pytest.fixture()
def probix_object(client):
    obj = client.Dispatch(PROGID)
    yield obj
    del obj
