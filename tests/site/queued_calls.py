# Many outside clients of the site manager at once, each on a bus connection of its own (GLib's
# D-Bus library), as separate programs would be. Given a JSON file:
#   {"clients": n, "calls": [[member, signature, args], ...], "repeat": r,
#    "other": {"after": k, "calls": [[member, signature, args], ...]}, "timeout": ms}
# each of the n clients makes an object of its own ("GetRefCommIntf") and sends its calls, r
# times over, all at once without waiting for a reply. With "other", one more client with an
# object of its own sends its calls, all at once, once client 0 has had k replies. It prints
# one line of JSON:
#   {"clients": [{"order": [i, ...], "results": [result, ...]}, ...],
#    "other": {"order": [...], "results": [...], "between": m}}
# where order lists the calls' indices as their replies came, a result is {"value": [...]} or
# {"error": message}, and between counts client 0's replies that came after the other client
# sent and before its first reply. Every reply is waited for up to timeout milliseconds in all.
import json
import sys

from gi.repository import Gio, GLib

SERVICE = "pl.kolmar.Orvix.Maldren"
FACTORY = "/pl/kolmar/Orvix/Maldren"
INTERFACE = "pl.kolmar.Orvix.Maldren.IGetRefCommIntf"

spec = json.load(open(sys.argv[1]))
timeout = spec.get("timeout", 120000)
loop = GLib.MainLoop()
address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)


def connect():
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


class Client:
    def __init__(self, calls):
        self.bus = connect()
        self.path = self.bus.call_sync(SERVICE, FACTORY, "pl.kolmar.Orvix.ClassFactory",
                                       "CreateInstance", GLib.Variant("(s)", ("GetRefCommIntf",)),
                                       GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, timeout,
                                       None).unpack()[0]
        self.calls = calls
        self.order = []
        self.results = [None] * len(calls)
        self.on_reply = None

    def send(self):
        for index, (member, signature, args) in enumerate(self.calls):
            body = GLib.Variant(signature, tuple(args)) if signature else None
            self.bus.call(SERVICE, self.path, INTERFACE, member, body, None,
                          Gio.DBusCallFlags.NONE, timeout, None, self.done, index)

    def done(self, connection, result, index):
        try:
            value = connection.call_finish(result)
            self.results[index] = {"value": list(value.unpack()) if value else []}
        except GLib.Error as e:
            self.results[index] = {"error": e.message}
        self.order.append(index)
        if self.on_reply:
            self.on_reply(self)
        check_done()

    def answered(self):
        return len(self.order) == len(self.calls)

    def report(self):
        return {"order": self.order, "results": self.results}


clients = [Client([tuple(c) for c in spec["calls"]] * spec.get("repeat", 1))
           for _ in range(spec["clients"])]
other = Client([tuple(c) for c in spec["other"]["calls"]]) if "other" in spec else None
between = {"sent": None, "count": 0}


def check_done():
    if all(c.answered() for c in clients) and (other is None or other.answered()):
        loop.quit()


def first_client_reply(client):
    if other is None:
        return
    if between["sent"] is None and len(client.order) >= spec["other"]["after"]:
        between["sent"] = len(client.order)
        other.send()
    elif between["sent"] is not None and not other.order:
        between["count"] += 1


def give_up():
    loop.quit()
    return False


clients[0].on_reply = first_client_reply
for c in clients:
    c.send()
GLib.timeout_add(timeout, give_up)
loop.run()
out = {"clients": [c.report() for c in clients]}
if other is not None:
    out["other"] = dict(other.report(), between=between["count"])
print(json.dumps(out), flush=True)
