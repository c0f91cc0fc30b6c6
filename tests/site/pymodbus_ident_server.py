# A Modbus/TCP server of pymodbus on 127.0.0.1 with a port of the kernel's choosing, printed on
# the first line of standard output once it listens. Unit 1 is a register device: holding
# register 1 holds its code 80, registers 256, 288, 320 and 352 its factory number, name,
# description and site name, two characters a register, the first in the low-order byte. When
# its standard input closes it prints the texts of registers 288 and 352 as its datastore holds
# them (hex, up to and with the first zero byte) and ends.
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer


def registers(text):
    data = text.encode("cp1250").ljust(64, b"\0")
    return [data[i] | data[i + 1] << 8 for i in range(0, 64, 2)]


def text_of(values):
    data = b"".join(bytes((v & 0xFF, v >> 8)) for v in values)
    end = data.find(b"\0")
    return (data if end < 0 else data[:end + 1]).hex()


async def main():
    values = [0] * 400
    values[1] = 80
    for start, text in ((256, "SN-77"), (288, "Pole 1"), (320, "Opis pola"), (352, "Stacja")):
        values[start:start + 32] = registers(text)
    unit = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    context = ModbusServerContext(slaves={1: unit}, single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0))
    asyncio.ensure_future(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for start in (288, 352):
        print(start, text_of(unit.getValues(3, start, 32)), flush=True)
    await server.server_close()


asyncio.run(main())
