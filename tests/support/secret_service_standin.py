#!/usr/bin/python3
"""A Secret Service on the session bus whose one collection is locked and whose unlock prompt
never completes: it is shown (a line "prompt shown" on standard output) and then waits, as a
prompt nobody answers does. Dismiss ends it as dismissed. Nothing else is stored or answered
beyond what a client needs to find the collection and ask for its unlock.
Prints "ready" once it owns org.freedesktop.secrets."""
import sys

from gi.repository import Gio, GLib

BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
PROMPT = BASE + "/prompt/p1"

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/></method>
    <method name="ReadAlias"><arg direction="in" type="s"/><arg direction="out" type="o"/></method>
    <method name="Unlock"><arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
    <method name="Lock"><arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
    <method name="SearchItems"><arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/><arg direction="out" type="ao"/></method>
    <method name="GetSecrets"><arg direction="in" type="ao"/><arg direction="in" type="o"/><arg direction="out" type="a{o(oayays)}"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="SearchItems"><arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg direction="in" type="s"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>
"""

node = Gio.DBusNodeInfo.new_for_xml(XML)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def say(text):
    print(text, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "OpenSession" and params.unpack()[0] != "plain":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
    elif method == "OpenSession":
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), BASE + "/session/s1")))
    elif method == "ReadAlias":
        invocation.return_value(GLib.Variant("(o)", (COLLECTION,)))
    elif method == "Unlock":
        invocation.return_value(GLib.Variant("(aoo)", ([], PROMPT)))
    elif method == "Lock":
        invocation.return_value(GLib.Variant("(aoo)", ([], "/")))
    elif method == "SearchItems" and iface.endswith("Service"):
        invocation.return_value(GLib.Variant("(aoao)", ([], [])))
    elif method == "SearchItems":
        invocation.return_value(GLib.Variant("(ao)", ([],)))
    elif method == "GetSecrets":
        invocation.return_value(GLib.Variant("(a{o(oayays)})", ({},)))
    elif method == "Prompt":
        say("prompt shown")
        invocation.return_value(None)
    elif method == "Dismiss":
        say("prompt dismissed")
        invocation.return_value(None)
        conn.emit_signal(None, PROMPT, "org.freedesktop.Secret.Prompt", "Completed",
                         GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(conn, sender, path, iface, name):
    values = {
        "Collections": GLib.Variant("ao", [COLLECTION]),
        "Items": GLib.Variant("ao", []),
        "Label": GLib.Variant("s", "Login"),
        "Locked": GLib.Variant("b", True),
        "Created": GLib.Variant("t", 0),
        "Modified": GLib.Variant("t", 0),
    }
    return values.get(name)


for path, iface in ((BASE, 0), (COLLECTION, 1), (PROMPT, 2)):
    bus.register_object(path, node.interfaces[iface], on_call, on_get, None)


def owned(*_):
    say("ready")


def lost(*_):
    say("the name is owned by another")
    sys.exit(1)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, owned, lost)
GLib.MainLoop().run()
