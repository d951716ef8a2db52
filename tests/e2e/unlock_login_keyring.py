#!/usr/bin/python3
"""Unlocks gnome-keyring's collection (argument 1) with its password (argument 2) over the
session bus, as the desktop's own unlock at login does. The throw-away desktop's login keyring
was made from a line feed alone."""
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, iface, method, args, answer):
    return bus.call_sync("org.freedesktop.secrets", path, iface, method, args, GLib.VariantType(answer), 0, -1, None).unpack()


_, session = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                  GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
     GLib.Variant("(o(oayays))", (sys.argv[1], (session, b"", sys.argv[2].encode(), "text/plain"))), "()")
