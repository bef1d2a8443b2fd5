#!/usr/bin/python3
"""A small stand-in for systemd's D-Bus API, for tests and the demo.

Owns org.freedesktop.systemd1 on the bus given by --address (else DBUS_SYSTEM_BUS_ADDRESS) and answers
what a service-state query needs:

  org.freedesktop.systemd1.Manager.GetUnit(s) -> o     NoSuchUnit for a unit that is not loaded
  org.freedesktop.systemd1.Manager.LoadUnit(s) -> o    always a path; an unknown unit is "not-found"
  org.freedesktop.DBus.Properties.Get/GetAll on each unit's object (interface org.freedesktop.systemd1.Unit:
  Id, LoadState, ActiveState, SubState)

The units and their states come from the state file, read again on every call, so a test changes a state
by rewriting it. One "Unit.service=state" per line; state is an ActiveState ("active", "inactive",
"failed", ...) or one of two faults: "!silent" (calls about that unit are never answered) and "!denied"
(they fail with AccessDenied). A unit missing from the file is unknown to systemd.

Prints "ready" on standard output once the name is owned. Ends on SIGTERM, SIGINT or when the bus goes.
Run it with Debian's /usr/bin/python3 (python3-dbus, python3-gi).
"""

import argparse
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.systemd1"
MANAGER_PATH = "/org/freedesktop/systemd1"
MANAGER_IFACE = "org.freedesktop.systemd1.Manager"
UNIT_ROOT = "/org/freedesktop/systemd1/unit"
UNIT_IFACE = "org.freedesktop.systemd1.Unit"
PROPS_IFACE = "org.freedesktop.DBus.Properties"

SUB_STATES = {"active": "running", "inactive": "dead", "failed": "failed",
              "activating": "start", "deactivating": "stop", "reloading": "reload"}


class NoSuchUnit(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.systemd1.NoSuchUnit"


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownProperty"


def escape_label(text):
    """systemd's object path label: every byte but [A-Za-z0-9] (and a leading digit) becomes _xx."""
    out = []
    for index, byte in enumerate(text.encode("utf-8")):
        char = chr(byte)
        if (char.isascii() and char.isalpha()) or (char.isdigit() and index > 0):
            out.append(char)
        else:
            out.append("_%02x" % byte)
    return "".join(out) or "_"


def unescape_label(label):
    data = bytearray()
    index = 0
    while index < len(label):
        if label[index] == "_" and index + 3 <= len(label):
            data.append(int(label[index + 1:index + 3], 16))
            index += 3
        else:
            data.append(ord(label[index]))
            index += 1
    return data.decode("utf-8", "replace")


class UnitTable:
    def __init__(self, path):
        self.path = path

    def states(self):
        table = {}
        try:
            with open(self.path, encoding="utf-8") as handle:
                for line in handle:
                    line = line.strip()
                    if not line or line.startswith("#") or "=" not in line:
                        continue
                    unit, state = line.split("=", 1)
                    table[unit.strip()] = state.strip()
        except OSError:
            pass
        return table

    def state(self, unit):
        return self.states().get(unit)


class Calls:
    """Answers a call, fails it or leaves it unanswered, by the unit's fault mode."""

    held = []  # replies never sent; kept so that nothing answers for us

    @staticmethod
    def answer(table, unit, ok, err, value_for):
        state = table.state(unit)
        if state == "!silent":
            Calls.held.append((ok, err))
            return
        if state == "!denied":
            err(AccessDenied("Access denied to unit %s" % unit))
            return
        try:
            ok(value_for(state))
        except dbus.DBusException as error:
            err(error)


class Manager(dbus.service.Object):
    def __init__(self, bus, table):
        super().__init__(bus, MANAGER_PATH)
        self.table = table

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o",
                         async_callbacks=("ok", "err"))
    def GetUnit(self, name, ok, err):
        def path(state):
            if state is None:
                raise NoSuchUnit("Unit %s not loaded." % name)
            return dbus.ObjectPath(UNIT_ROOT + "/" + escape_label(name))
        Calls.answer(self.table, str(name), ok, err, path)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o",
                         async_callbacks=("ok", "err"))
    def LoadUnit(self, name, ok, err):
        Calls.answer(self.table, str(name), ok, err,
                     lambda state: dbus.ObjectPath(UNIT_ROOT + "/" + escape_label(name)))


class Units(dbus.service.FallbackObject):
    """Every unit object below UNIT_ROOT, one fallback object for all of them."""

    def __init__(self, bus, table):
        super().__init__(bus, UNIT_ROOT)
        self.table = table

    def properties(self, unit, state):
        known = state is not None
        active = state if known else "inactive"
        return {
            "Id": dbus.String(unit),
            "LoadState": dbus.String("loaded" if known else "not-found"),
            "ActiveState": dbus.String(active),
            "SubState": dbus.String(SUB_STATES.get(active, "dead")),
        }

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v",
                         rel_path_keyword="rel", async_callbacks=("ok", "err"))
    def Get(self, interface, prop, rel, ok, err):
        unit = unescape_label(rel.lstrip("/"))

        def value(state):
            values = self.properties(unit, state)
            if interface != UNIT_IFACE or prop not in values:
                raise UnknownProperty("Unknown property %s.%s" % (interface, prop))
            return values[prop]
        Calls.answer(self.table, unit, ok, err, value)

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}",
                         rel_path_keyword="rel", async_callbacks=("ok", "err"))
    def GetAll(self, interface, rel, ok, err):
        unit = unescape_label(rel.lstrip("/"))
        Calls.answer(self.table, unit, ok, err,
                     lambda state: self.properties(unit, state) if interface == UNIT_IFACE else {})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default=os.environ.get("DBUS_SYSTEM_BUS_ADDRESS", ""))
    parser.add_argument("--state-file", required=True)
    args = parser.parse_args()
    if not args.address:
        sys.exit("fake_systemd: no bus address (--address or DBUS_SYSTEM_BUS_ADDRESS)")

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _connection: loop.quit())
    bus.set_exit_on_disconnect(False)

    table = UnitTable(args.state_file)
    objects = [Manager(bus, table), Units(bus, table)]
    reply = bus.request_name(BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
        sys.exit("fake_systemd: %s is owned by another peer" % BUS_NAME)

    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, lambda: (loop.quit(), False)[1])
    print("ready", flush=True)
    loop.run()
    del objects


if __name__ == "__main__":
    main()
