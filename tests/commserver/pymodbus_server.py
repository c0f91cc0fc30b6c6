# A Modbus/TCP server of pymodbus on 127.0.0.1 with a port of the kernel's choosing, printed on
# the first line of standard output once it listens. Unit 1 holds 64 holding registers from
# address 0 with the values 100, 101, ... It ends when its standard input closes.
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer


async def main():
    registers = ModbusSequentialDataBlock(0, [100 + i for i in range(64)])
    unit = ModbusSlaveContext(hr=registers, zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves={1: unit}, single=False),
                             address=("127.0.0.1", 0))
    asyncio.ensure_future(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await server.server_close()


asyncio.run(main())
