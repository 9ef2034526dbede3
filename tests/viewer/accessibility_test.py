#!/usr/bin/python3
"""The viewer as a screen reader meets it: read through the accessibility bus (AT-SPI, Qt's
bridge) with pyatspi, driven with the keyboard through xdotool.

On a simulated machine with known figures, it checks the window (a frame named by its caption),
every interactive part named for what it is, every figure named by its caption and labelled by
its caption label, that an idle tick announces nothing, that the arrow keys change the drive
and the disk figures with it, the tab order, and that Enter on the exit button ends the program.

Usage, as ctest runs it (an X display and a session bus of its own):
  xvfb-run -a -n 130 dbus-run-session -- accessibility_test.py PROBIX REGSVR MODULE MACHINE
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

CAPTION = "Vizudu Zavirarudad UZI!!   WOW!!"
DEADLINE = 30  # seconds for anything to appear or change
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def wait_for(probe, what, seconds=DEADLINE):
    """Polls `probe` until it returns a true value; fails the test when time runs out."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > end:
            break
        time.sleep(0.05)
    if not value:
        raise AssertionError("timed out waiting for " + what)
    return value


def megabytes(count):
    return count >> 20


def signed32(value):
    return value - (1 << 32) if value & 0x80000000 else value


def expected_names(machine):
    """The names a listener hears for figures the machine's own file gives, with the drive
    list on drive C."""
    memory = machine["memory"]
    drive_c = next(d for d in machine["drives"] if d["letter"] == "C")
    space = drive_c["space"]
    cluster = space["sectors_per_cluster"] * space["bytes_per_sector"]
    return {
        "Your Computer Name: " + machine["identity"]["computer_name"],
        "Operating System Version, major: %d" % machine["identity"]["version"]["major"],
        "Operating System Version, minor: %d" % machine["identity"]["version"]["minor"],
        "Windows Page Size: %d" % machine["identity"]["system"]["page_size"],
        "Available Memory: %d" % megabytes(memory["avail_phys"]),
        "Total Memory: %d" % megabytes(memory["total_phys"]),
        "Free Space On This Drive: %d" % megabytes(space["free_clusters"] * cluster),
        "Volume Name: " + drive_c["volume"]["label"],
        "Volume Serial Number Is: %d" % signed32(drive_c["volume"]["serial"]),
    }


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from descendants(child)


class Viewer:
    """The running viewer's accessible tree, read afresh on each question."""

    def __init__(self, pyatspi, frame):
        self.pyatspi = pyatspi
        self.frame = frame

    def all(self):
        self.frame.clearCache()
        return list(descendants(self.frame))

    def by_role(self, role):
        return [a for a in self.all() if a.getRoleName() == role]

    def one(self, role, name=None):
        found = [a for a in self.by_role(role) if name is None or a.name == name]
        if len(found) != 1:
            raise AssertionError("%d %s named %r" % (len(found), role, name))
        return found[0]

    def label_names(self):
        return {a.name for a in self.by_role("label")}

    def focused(self):
        state = self.pyatspi.STATE_FOCUSED
        return [a for a in self.all() if a.getState().contains(state)]


def find_frame(pyatspi):
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "probix" and app.childCount > 0:
                frame = app[0]
                if frame.childCount > 0:
                    return frame
        return None
    return wait_for(probe, "the viewer on the accessibility bus")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, timeout=DEADLINE,
                          capture_output=True, text=True).stdout


def check_tree(viewer, machine):
    frame = viewer.frame
    check(frame.getRoleName() == "frame", "the window is a %s, not a frame" % frame.getRoleName())
    check(frame.name == CAPTION, "the window is named %r" % frame.name)

    # Every figure tied to its caption: no label is a bare number, the known ones read in full.
    names = viewer.label_names()
    bare = sorted(n for n in names if re.fullmatch(r"-?\d*", n))
    check(not bare, "figures without their captions: %r" % bare)
    for name in sorted(expected_names(machine)):
        check(name in names, "no label named %r" % name)
    # The fixed captions stay as they read.
    for caption in ("Available Memory", "Drives On Your Computer:", "Volume Name:"):
        check(caption in names, "the caption %r is not readable" % caption)

    # Each of the 20 value labels is labelled by its caption label, whose words it starts with.
    labelled = 0
    for label in viewer.by_role("label"):
        for relation in label.getRelationSet():
            if relation.getRelationType() != viewer.pyatspi.RELATION_LABELLED_BY:
                continue
            labelled += 1
            caption = relation.getTarget(0)
            check(caption.getRoleName() == "label" and
                  label.name.startswith(caption.name.rstrip(":#? ")),
                  "%r is labelled by %r" % (label.name, caption.name))
    check(labelled == 20, "%d labels are labelled by their captions, not 20" % labelled)

    drives = viewer.one("combo box")
    check(drives.name == "Drives On Your Computer", "the drive list is named %r" % drives.name)
    entries = [e.name for e in descendants(drives) if e.getRoleName() == "list item"]
    check(len(entries) == len(machine["drives"]), "the drive list reads %r" % entries)
    popup = [a for a in descendants(drives) if a.getRoleName() == "list"]
    check(popup and popup[0].name == "Drives On Your Computer",
          "the drive list's popup is named %r" % [p.name for p in popup])

    bar = viewer.one("progress bar")
    check(bar.name == "Processor Utilization", "the processor bar is named %r" % bar.name)
    # The label shows "Unavailable" until the first tick.
    usage = wait_for(lambda: [n for n in viewer.label_names()
                              if re.fullmatch(r"Processor Utilization: -?\d+", n)],
                     "the processor figure of the first tick")
    value = bar.queryValue().currentValue
    check(usage == ["Processor Utilization: %d" % value],
          "the bar holds %r, the label reads %r" % (value, usage))
    check(bar.queryText().getText(0, -1) == "%d" % value,
          "the bar's text is %r" % bar.queryText().getText(0, -1))

    exit_button = viewer.one("push button")
    check(exit_button.name == "Exit Probix", "the exit button is named %r" % exit_button.name)
    action = exit_button.queryAction()
    check(any(action.getName(i).lower() == "press" for i in range(action.nActions)),
          "the exit button cannot be pressed")


def announced_names(pyatspi, seconds, action=None):
    """The new names of labels announced over the bus within `seconds`, `action` done first."""
    from gi.repository import GLib
    announced = []

    def listener(event):
        if event.source is not None and event.source.getRoleName() == "label":
            announced.append(event.source.name)

    kind = "object:property-change:accessible-name"
    pyatspi.Registry.registerEventListener(listener, kind)
    if action:
        action()
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)
    pyatspi.Registry.deregisterEventListener(listener, kind)
    return announced


def drive_by_keyboard(viewer, machine):
    """Arrow keys on the drive list, the tab order, and Enter on the exit button."""
    on_c = {n for n in expected_names(machine) if n.startswith("Free Space")}
    on_d = {"Free Space On This Drive: 0", "Total Disk Space On This Drive: 0"}
    check(not on_d & viewer.label_names(), "drive C reads as a drive without space")
    drives = viewer.one("combo box")
    wait_for(lambda: drives in viewer.focused(), "the focus on the drive list at start")

    def current_drive():
        return viewer.one("combo box").queryText().getText(0, -1)

    # The drive after C in the list is D, a CD-ROM drive without a medium: no space to show.
    before = current_drive()
    check(before.startswith("c:"), "the drive list starts at %r" % before)
    announced = announced_names(viewer.pyatspi, 1.0, lambda: xdotool("key", "Down"))
    check(on_d <= set(announced), "Down announced %r" % announced)
    wait_for(lambda: on_d <= viewer.label_names(), "the disk figures of drive D after Down")
    check(current_drive() == "d:", "after Down the drive list reads %r" % current_drive())
    check(viewer.one("combo box").name == "Drives On Your Computer",
          "after Down the drive list is named %r" % viewer.one("combo box").name)
    xdotool("key", "Up")
    wait_for(lambda: on_c <= viewer.label_names(), "the disk figures of drive C after Up")
    check(current_drive() == before, "after Up the drive list reads %r" % current_drive())

    # Tab goes from the drive list to the exit button and back.
    exit_button = viewer.one("push button")
    xdotool("key", "Tab")
    wait_for(lambda: exit_button in viewer.focused(), "the focus on the exit button after Tab")
    xdotool("key", "Tab")
    wait_for(lambda: drives in viewer.focused(), "the focus back on the drive list")
    xdotool("key", "Tab")
    wait_for(lambda: exit_button in viewer.focused(), "the focus on the exit button again")
    xdotool("key", "Return")


def run(probix, environment, machine):
    import pyatspi
    viewer_process = subprocess.Popen([probix], env=environment)
    try:
        viewer = Viewer(pyatspi, find_frame(pyatspi))
        check_tree(viewer, machine)
        # The simulated machine's figures stand still: a second of ticks announces nothing.
        announced = announced_names(pyatspi, 1.0)
        check(not announced, "an idle second announced new names: %r" % announced[:5])
        window_id = wait_for(lambda: xdotool("search", "--name", re.escape(CAPTION)).split(),
                             "the viewer's X window")[0]
        xdotool("windowfocus", "--sync", window_id)
        drive_by_keyboard(viewer, machine)
        status = viewer_process.wait(timeout=DEADLINE)
        check(status == 0, "Enter on the exit button ended the viewer with status %d" % status)
    finally:
        if viewer_process.poll() is None:
            viewer_process.kill()
            viewer_process.wait()


def main():
    probix, regsvr, module, machine_file = sys.argv[1:5]
    with open(machine_file) as f:
        machine = json.load(f)
    with tempfile.TemporaryDirectory() as folder:
        # LeakSanitizer stops every thread at exit to scan them, and with the accessibility
        # bridge's bus threads still winding down its tracer can crash, failing a clean exit.
        # The viewer's leaks are checked by its other tests; here only its exit status counts.
        sanitizer = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        environment = dict(os.environ,
                           ASAN_OPTIONS=sanitizer,
                           PROBIX_REGISTRY=os.path.join(folder, "registry.db"),
                           PROBIX_MACHINE=machine_file,
                           QT_QPA_PLATFORM="xcb",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        subprocess.run([regsvr, module], env=environment, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        try:
            run(probix, environment, machine)
        except (AssertionError, subprocess.SubprocessError) as error:
            check(False, str(error))
        finally:
            bus.terminate()
            bus.wait(timeout=DEADLINE)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("accessibility_test: the window, its names, its figures and its keys as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
