# A client of the communication server written with GLib's D-Bus library, on one connection of
# the session bus: it makes a TCP channel, points it at the relay on 127.0.0.1 and the port
# given as its argument, reads object 1 of address 1 into a four-byte array and lets the
# channel go. Prints the channel's path, then the reply: the array in hex, Size and Value.
import sys

from gi.repository import Gio, GLib

SERVICE = "pl.kolmar.Orvix.Portiva"
TCP = "pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, member, arguments, reply):
    return bus.call_sync(SERVICE, path, interface, member, arguments, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 120000, None).unpack()


(path,) = call("/pl/kolmar/Orvix/Portiva", "pl.kolmar.Orvix.ClassFactory", "CreateInstance",
               GLib.Variant("(s)", ("DCOMModbusOnTCP",)), "(o)")
print(path, flush=True)
for name, value in (("TCP_Host", GLib.Variant("s", "127.0.0.1")),
                    ("TCP_Port", GLib.Variant("i", int(sys.argv[1])))):
    call(path, "org.freedesktop.DBus.Properties", "Set", GLib.Variant("(ssv)", (TCP, name, value)),
         "()")
data, size, value = call(path, "pl.kolmar.Orvix.Portiva.IDCOMCustomModbus", "GetObject",
                         GLib.Variant("(siiayii)", ("gio", 1, 1, b"\0\0\0\0", 4, 1)), "(ayiu)")
print(bytes(data).hex(), size, "0x%08X" % value, flush=True)
call(path, "pl.kolmar.Orvix.IUnknown", "Release", None, "()")
