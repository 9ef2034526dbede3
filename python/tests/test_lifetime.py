"""The thread rule, release on collection and a clean exit with objects still alive."""

import ctypes
import gc
import threading

import pytest

from conftest import MODULE, PROGID, hresult, run_python

RPC_E_WRONG_THREAD = hresult(0x8001010E)
S_OK, S_FALSE = 0, 1


def can_unload_now():
    # The control's own count of its objects and locks (DllCanUnloadNow): the module is already
    # loaded, so this opens the same copy.
    return ctypes.CDLL(str(MODULE)).DllCanUnloadNow()


def in_thread(function):
    outcome = {}

    def run():
        try:
            outcome["value"] = function()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return outcome


CROSS_THREAD = [
    ("get", lambda p: p.ComputerName),
    ("put", lambda p: setattr(p, "Unit", 2)),
    ("indexed", lambda p: p.Keyboard(0)),
    ("brackets", lambda p: p.Keyboard[0]),
    ("method", lambda p: p.SuspendSystem()),
    ("case-insensitive name", lambda p: p.computername),
]


@pytest.mark.parametrize("name,use", CROSS_THREAD, ids=[c[0] for c in CROSS_THREAD])
def test_another_thread_gets_wrong_thread(client, name, use):
    p = client.Dispatch(PROGID)
    outcome = in_thread(lambda: use(p))
    error = outcome.get("error")
    assert isinstance(error, client.com_error), outcome
    assert error.hresult == RPC_E_WRONG_THREAD
    assert p.ComputerName  # still whole on its own thread


def test_an_unknown_name_from_another_thread(client):
    p = client.Dispatch(PROGID)
    outcome = in_thread(lambda: p.NoSuchMember)
    assert isinstance(outcome.get("error"), (client.com_error, AttributeError))


def test_an_object_created_on_a_thread_works_there_and_is_released(client):
    gc.collect()
    before = client._client.live_objects()
    outcome = in_thread(lambda: client.Dispatch(PROGID).ComputerName)
    assert isinstance(outcome.get("value"), str), outcome
    gc.collect()
    assert client._client.live_objects() == before


def test_objects_are_released_when_collected(client):
    gc.collect()
    assert client._client.live_objects() == 0
    assert can_unload_now() == S_OK
    p = client.Dispatch(PROGID)
    keyboard = p.Keyboard
    q = client.Dispatch(PROGID)
    assert client._client.live_objects() == 2
    assert can_unload_now() == S_FALSE
    del p, q
    assert client._client.live_objects() == 1  # the bound member keeps its object
    del keyboard
    assert client._client.live_objects() == 0
    assert can_unload_now() == S_OK


def test_objects_in_a_cycle_are_released_by_the_collector(client):
    gc.collect()
    holder = [client.Dispatch(PROGID)]
    holder.append(holder)
    del holder
    gc.collect()
    assert client._client.live_objects() == 0
    assert can_unload_now() == S_OK


EXITS = {
    "a global": "p = client.Dispatch('QXPROBIX.Probix'); p.Unit = 2",
    "a cycle": "h = [client.Dispatch('QXPROBIX.Probix')]; h.append(h); del h",
    "a bound member": "k = client.Dispatch('QXPROBIX.Probix').Keyboard",
    "an object of another thread": (
        "import threading\n"
        "box = []\n"
        "t = threading.Thread(target=lambda: box.append(client.Dispatch('QXPROBIX.Probix')))\n"
        "t.start(); t.join()"),
    "a daemon thread still calling": (
        "import threading, time\n"
        "def loop():\n"
        "    p = client.Dispatch('QXPROBIX.Probix')\n"
        "    while True:\n"
        "        try:\n"
        "            p.FreePhysicalMemory\n"
        "        except client.com_error:\n"
        "            pass\n"
        "threading.Thread(target=loop, daemon=True).start(); time.sleep(0.2)"),
    "an echo and an object inside it": (
        "e = client._client.echo(); e.Value = client.Dispatch('QXPROBIX.Probix')"),
    "sys.exit with an object": "import sys; p = client.Dispatch('QXPROBIX.Probix'); sys.exit(0)",
}


@pytest.mark.parametrize("holding", list(EXITS), ids=list(EXITS))
def test_the_interpreter_exits_cleanly_with_objects_alive(holding):
    done = run_python("from probix import client\n" + EXITS[holding] + "\n")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


def test_calls_after_exit_began_are_refused_not_crashed():
    # atexit runs the last registered first: `late`, registered before the module's own hook, runs
    # after it.
    done = run_python(
        "import atexit\n"
        "def late():\n"
        "    try:\n"
        "        p.ComputerName\n"
        "    except client.com_error as e:\n"
        "        print('refused', e.hresult)\n"
        "    try:\n"
        "        client.Dispatch('QXPROBIX.Probix')\n"
        "    except client.com_error as e:\n"
        "        print('refused', e.hresult)\n"
        "atexit.register(late)\n"
        "from probix import client\n"
        "p = client.Dispatch('QXPROBIX.Probix')\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["refused", str(hresult(0x800401F0))] * 2
