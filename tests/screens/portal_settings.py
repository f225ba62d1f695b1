#!/usr/bin/python3
# A stand-in for the XDG desktop portal's Settings interface on the test's
# session bus: org.freedesktop.appearance color-scheme starts at the value
# given as the first argument; "set <n>" on stdin changes it and emits
# SettingChanged. It says "portal ready" once it owns the portal's name.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
state = {"color-scheme": int(sys.argv[1]) if len(sys.argv) > 1 else 0}


def say(*words):
    print(*words, flush=True)


class Settings(dbus.service.Object):
    def lookup(self, namespace, key):
        if namespace != APPEARANCE or key not in state:
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(state[key])

    # Read gives the value wrapped in one more variant, as the portal does.
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        say("read", namespace, key)
        return dbus.UInt32(self.lookup(namespace, key), variant_level=1)

    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.lookup(namespace, key)

    @dbus.service.method(IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return {APPEARANCE: {k: dbus.UInt32(v) for k, v in state.items()}}

    @dbus.service.signal(IFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass


settings = Settings(bus, PATH)


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "set":
        state["color-scheme"] = int(words[1])
        settings.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(state["color-scheme"]))
        say("emitted", words[1])
    return True


name = dbus.service.BusName(NAME, bus, do_not_queue=True)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop = GLib.MainLoop()
say("portal ready")
loop.run()
