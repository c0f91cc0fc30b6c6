#pragma once
// One request of a serial port object in the given framing, answered by the fuzzer's input.

#include "PortivaTypes.h"

#include <cstddef>
#include <cstdint>

// The input: the relay's address (0 stands for 1: a broadcast reads no reply), a byte that
// picks the request (object read, object write, or a PDU of the function in the next byte,
// 0 being USER's raw frame), the object ident for the object requests, then the reply as it
// comes down the line.
void FuzzSerialRequest(ModbusMode Mode, const std::uint8_t *Data, std::size_t Size);
