#!/usr/bin/python3
# A StatusNotifierWatcher for the desktop tests: owns the watcher's name on the session bus,
# says a host is registered, and writes each registered item ("SERVICE PATH") as a line to
# the file given as its argument, so a test can read the item's icon and menu over the bus.
# With --no-host it says no host is registered, as a desktop whose panel shows no items.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = 'org.kde.StatusNotifierWatcher'


class Watcher(dbus.service.Object):
    def __init__(self, bus, out, host):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.out = out
        self.host = host
        self.items = []

    @dbus.service.method(IFACE, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith('/') else '/StatusNotifierItem'
        name = sender if service.startswith('/') else service
        self.items.append(name + path)
        with open(self.out, 'a') as f:
            f.write(name + ' ' + path + '\n')
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {
            'IsStatusNotifierHostRegistered': dbus.Boolean(self.host),
            'ProtocolVersion': dbus.Int32(0),
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
        }


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1], '--no-host' not in sys.argv[2:])
    name = dbus.service.BusName(IFACE, bus)
    GLib.MainLoop().run()
    del watcher, name


if __name__ == '__main__':
    main()
