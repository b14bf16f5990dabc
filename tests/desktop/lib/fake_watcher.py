#!/usr/bin/python3
"""A StatusNotifierWatcher with one host for the desktop tests, on the session bus it is given.

It owns org.kde.StatusNotifierWatcher, reports on standard output (one JSON line each) every item
that registers, with the item's properties and the labels of its menu, and reads commands from
standard input: "click <label>" sends the menu item with that label a "clicked" event, and
"secondary" asks the item for its secondary activation (a middle click on the icon).
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path)
menus = {}  # label -> (bus name, menu path, id)


def say(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def call(name, path, iface, method, args, reply_type):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def labels_of(layout):
    """(id, label) of every item of a GetLayout answer, depth first."""
    out = []
    _id, props, children = layout
    if "label" in props:
        out.append((_id, props["label"]))
    for child in children:
        out.extend(labels_of(child))
    return out


def describe(sender, path):
    props = call(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
    menu_path = props.get("Menu", "")
    layout = call(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
    entries = labels_of(layout)
    for _id, label in entries:
        menus[label] = (sender, menu_path, _id)
    say({"registered": path, "id": props.get("Id"), "title": props.get("Title"),
         "status": props.get("Status"), "iconName": props.get("IconName"),
         "iconThemePath": props.get("IconThemePath"), "itemIsMenu": props.get("ItemIsMenu"),
         "menu": [label for _id, label in entries]})


def on_method(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        items.append((sender, item_path))
        invocation.return_value(None)
        GLib.idle_add(lambda: (describe(sender, item_path), False)[1])
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [s + p for s, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_line(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    cmd = line.strip()
    try:
        if cmd.startswith("click "):
            sender, menu_path, _id = menus[cmd[6:]]
            call(sender, menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (_id, "clicked", GLib.Variant("i", 0), 0)), None)
        elif cmd == "secondary":
            sender, item_path = items[-1]
            call(sender, item_path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                 GLib.Variant("(ii)", (0, 0)), None)
        say({"done": cmd})
    except Exception as e:  # reported, the watcher keeps running
        say({"failed": cmd, "error": str(e)})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_method, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say({"watching": True}), None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
loop.run()
