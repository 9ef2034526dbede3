"""Every readable member on each sample simulated machine, read from Python, equals what
`oleauto --json dump` prints; the probix settings work as for every probix program."""

import json

import pytest

from conftest import SAMPLE_MACHINES, oleauto_json, run_python

DUMP = """
import json, sys
from probix import client
p = client.Dispatch('QXPROBIX.Probix')
members = json.load(sys.stdin)
out = {}
for m in members:
    if m['kind'] == 'method':
        continue
    if m['kind'] == 'property':
        out[m['name']] = getattr(p, m['name'])
        continue
    values = []
    for i in range(64):
        value = getattr(p, m['name'])(i)
        if not value:
            break
        values.append(value)
    out[m['name']] = values
print(json.dumps(out))
"""


@pytest.mark.parametrize("machine", SAMPLE_MACHINES, ids=[m.stem for m in SAMPLE_MACHINES])
def test_every_readable_member_equals_oleauto_dump(machine):
    import os
    import subprocess
    import sys

    members = oleauto_json("list", machine=machine)
    expected = oleauto_json("dump", machine=machine)
    done = subprocess.run([sys.executable, "-c", DUMP], input=json.dumps(members),
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PROBIX_MACHINE=str(machine)))
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    # ProcessorUsage's first read is the average since boot, later ones the recent load; both
    # readers make one first read.
    assert got == expected


def test_probix_machine_chooses_the_machine():
    names = set()
    for machine in SAMPLE_MACHINES:
        done = run_python("from probix import client\n"
                          "print(client.Dispatch('QXPROBIX.Probix').ComputerName)\n",
                          PROBIX_MACHINE=machine)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == oleauto_json("dump", machine=machine)["ComputerName"]
        names.add(done.stdout.strip())
    assert len(names) == len(SAMPLE_MACHINES)


def test_probix_registry_chooses_the_registry(tmp_path):
    done = run_python("from probix import client\n"
                      "try:\n"
                      "    client.Dispatch('QXPROBIX.Probix')\n"
                      "except client.com_error as e:\n"
                      "    print('not registered', e.hresult)\n",
                      PROBIX_REGISTRY=tmp_path / "empty.db",
                      PROBIX_MACHINE_REGISTRY=tmp_path / "empty-machine.db")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("not registered")


def test_probix_drives_maps_the_drives():
    done = run_python("from probix import client\n"
                      "p = client.Dispatch('QXPROBIX.Probix')\n"
                      "p.Disk = 'Q'\n"
                      "print(p.Disk, p.DiskSpace != 0)\n",
                      PROBIX_DRIVES="Q:=/", PROBIX_MACHINE=None)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0].upper().startswith("Q")
