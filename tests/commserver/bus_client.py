# An outside client of the communication server, written with GLib's D-Bus library on a
# connection of its own. It reads one command per line as JSON from standard input and answers
# each with one line of JSON:
#   {"op": "call", "path": p, "interface": i, "member": m, "signature": "(si)", "args": [...],
#    "reply": "(u)", "timeout": ms}  ->  {"result": [...]} or {"error": name, "message": text}
#   {"op": "flood", ... as "call", "count": n}  ->  {"sent": n}; the calls go without waiting
#   {"op": "setprop", "path": p, "interface": i, "name": n, "type": "s", "value": v}
#   {"op": "flooded"}  ->  {"answered": n, "results": {"0x80000200": k, ...}}
#   {"op": "quit"}
# A command with "service" goes to that bus name in place of the communication server's.
# An argument {"zeros": n} is an array of n zero bytes, {"text": n} a string of n letters; an
# array in a result is given as its length. A "call" with "bytes": n makes its first text as long
# as the message, as the bus hands it on (with the sender's name added), may be within n bytes;
# the answer then also says "bytes": the message's length.
import json
import sys

from gi.repository import Gio, GLib

SERVICE = "pl.kolmar.Orvix.Portiva"
bus = Gio.DBusConnection.new_for_address_sync(
    Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
loop = GLib.MainLoop()
flooded = {"answered": 0, "results": {}}


def argument(type_, value):
    # A large array built element by element would take minutes: it goes in as one block.
    if isinstance(value, dict) and "zeros" in value:
        return GLib.Variant.new_from_bytes(GLib.VariantType(type_),
                                           GLib.Bytes.new(bytes(value["zeros"])), True)
    if isinstance(value, dict) and "text" in value:
        return GLib.Variant(type_, "x" * value["text"])
    return GLib.Variant(type_, value)


def arguments_of(signature, args):
    # The members take basic types and arrays of them: "(siiayii)" is s, i, i, ay, i, i.
    types, inner, i = [], signature[1:-1], 0
    while i < len(inner):
        j = i
        while inner[j] == "a":
            j += 1
        types.append(inner[i:j + 1])
        i = j + 1
    return GLib.Variant.new_tuple(*[argument(t, v) for t, v in zip(types, args)])


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return len(value)
    if isinstance(value, (list, tuple)):
        if value and all(isinstance(v, int) for v in value) and len(value) > 16:
            return len(value)
        return [plain(v) for v in value]
    return value


def message(command):
    arguments = None
    if command.get("signature"):
        arguments = arguments_of(command["signature"], command.get("args", []))
    return (command.get("service", SERVICE), command["path"], command["interface"], command["member"], arguments,
            GLib.VariantType(command["reply"]) if command.get("reply") else None,
            Gio.DBusCallFlags.NONE, command.get("timeout", 120000), None)


def with_text(args, length):
    for i, a in enumerate(args):
        if isinstance(a, dict) and "text" in a:
            return args[:i] + [{"text": length}] + args[i + 1:]
    raise ValueError("no text among the arguments")


def sized(command):
    # The message's length less its text's is the same for every text length of one remainder
    # modulo 8 (the alignment of what follows): measured on short texts, it gives the longest
    # text that keeps within the bytes.
    def blob(length):
        m = Gio.DBusMessage.new_method_call(command.get("service", SERVICE), command["path"],
                                            command["interface"], command["member"])
        m.set_body(arguments_of(command["signature"], with_text(command["args"], length)))
        m.set_sender(bus.get_unique_name())
        return m
    limit = command["bytes"]
    best = 0
    for r in range(8):
        overhead = len(blob(r).to_blob(Gio.DBusCapabilityFlags.NONE)) - r
        length = (limit - overhead - r) // 8 * 8 + r
        best = max(best, length)
    m = blob(best)
    size = len(m.to_blob(Gio.DBusCapabilityFlags.NONE))
    m.set_sender(None)
    try:
        reply = bus.send_message_with_reply_sync(m, Gio.DBusSendMessageFlags.NONE,
                                                 command.get("timeout", 120000), None)[0]
        if reply.get_message_type() == Gio.DBusMessageType.ERROR:
            return {"error": reply.get_error_name(), "message": reply.get_body().unpack()[0],
                    "bytes": size}
        return {"result": plain(reply.get_body().unpack()), "bytes": size}
    except GLib.Error as e:
        return dict(error(e), bytes=size)


def answer(value):
    print(json.dumps(value), flush=True)


def flood_done(connection, result, _):
    try:
        value = connection.call_finish(result).unpack()
        key = "0x%08X" % value[-1] if value and isinstance(value[-1], int) else "ok"
    except GLib.Error as e:
        key = Gio.DBusError.get_remote_error(e) or e.message
    flooded["answered"] += 1
    flooded["results"][key] = flooded["results"].get(key, 0) + 1


def error(e):
    name = Gio.DBusError.get_remote_error(e) or ""
    text = e.message
    # The message carries the error's name in front: "GDBus.Error:<name>: <text>".
    prefix = "GDBus.Error:%s: " % name
    if name and text.startswith(prefix):
        text = text[len(prefix):]
    return {"error": name, "message": text}


def handle(command):
    op = command["op"]
    if op == "quit":
        loop.quit()
        return
    if op == "flooded":
        answer(flooded)
        return
    if "path" in command and not GLib.Variant.is_object_path(command["path"]):
        answer({"error": "org.freedesktop.DBus.Error.InvalidArgs",
                "message": "not an object path: %r" % command["path"]})
        return
    if op == "setprop":
        command = dict(command, member="Set", signature=None, reply="()")
        arguments = GLib.Variant("(ssv)", (command["interface"], command["name"],
                                           argument(command["type"], command["value"])))
        try:
            bus.call_sync(command.get("service", SERVICE), command["path"],
                          "org.freedesktop.DBus.Properties", "Set", arguments, None,
                          Gio.DBusCallFlags.NONE, command.get("timeout", 120000), None)
            answer({"result": []})
        except GLib.Error as e:
            answer(error(e))
        return
    if op == "flood":
        for _ in range(command["count"]):
            bus.call(*message(command), flood_done, None)
        answer({"sent": command["count"]})
        return
    if "bytes" in command:
        answer(sized(command))
        return
    try:
        result = bus.call_sync(*message(command))
        answer({"result": plain(result.unpack()) if result is not None else []})
    except GLib.Error as e:
        answer(error(e))


def readable(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    if line.strip():
        handle(json.loads(line))
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, readable)
answer({"name": bus.get_unique_name()})
loop.run()
