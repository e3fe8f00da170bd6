#!/usr/bin/python3
"""A media player as MPRIS clients see it, for the tests.

Usage: fake_mpris_player.py BUS_ADDRESS NAME STATE_FILE

Owns org.mpris.MediaPlayer2.NAME on the bus at BUS_ADDRESS and answers the
PlaybackStatus and Metadata properties from STATE_FILE, a JSON object
{"status": "Playing", "artist": ["..."], "title": "..."} read on every request,
so the test changes the player by rewriting the file. Prints "ready" once the
name is owned.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>"""


def main():
    address, name, state_file = sys.argv[1:4]

    def state():
        try:
            with open(state_file, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def get_property(_conn, _sender, _path, _iface, prop):
        s = state()
        if prop == "Identity":
            return GLib.Variant("s", name)
        if prop == "PlaybackStatus":
            return GLib.Variant("s", s.get("status", "Playing"))
        if prop == "Metadata":
            md = {"mpris:trackid": GLib.Variant("o", "/org/mpris/MediaPlayer2/Track/1")}
            if "artist" in s:
                md["xesam:artist"] = GLib.Variant("as", s["artist"])
            if "title" in s:
                md["xesam:title"] = GLib.Variant("s", s["title"])
            return GLib.Variant("a{sv}", md)
        return None

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in info.interfaces:
        conn.register_object("/org/mpris/MediaPlayer2", iface, None, get_property, None)
    conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                   GLib.Variant("(su)", ("org.mpris.MediaPlayer2." + name, 4)), None, Gio.DBusCallFlags.NONE, -1,
                   None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
