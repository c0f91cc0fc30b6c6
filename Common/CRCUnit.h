#pragma once
// The CRC-16 that guards file objects downloaded from a relay (CRC-16/MODBUS).

#include <cstdint>

// The CRC of Len bytes at Data, started from Init (0xFFFF for a new CRC). The result has its
// two bytes exchanged against the usual CRC-16/MODBUS value ("123456789" gives 0x374B), so
// stored little-endian it lies in memory in the order the serial line sends a frame's CRC.
// Passing a previous result as Init continues the same CRC over further data.
std::uint16_t ModbusCRC16(const void *Data, std::uint32_t Len, std::uint16_t Init);
