#include "CRCUnit.h"

#include <array>

namespace {

// The two byte tables of the Modbus serial line: derived at compile time from the reflected
// polynomial, so that no digit of a 512-entry listing can be mistyped. HighTable holds the
// low byte of each 16-bit table entry, LowTable the high byte, which is the split the
// byte-wise algorithm below needs.
constexpr std::array<std::uint16_t, 256> MakeWordTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = std::uint16_t(crc);
    }
    return table;
}

constexpr auto WordTable = MakeWordTable();

constexpr std::array<std::uint8_t, 256> MakeByteTable(bool high)
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = std::uint8_t(high ? WordTable[i] & 0xFF : WordTable[i] >> 8);
    return table;
}

constexpr auto HighTable = MakeByteTable(true);
constexpr auto LowTable = MakeByteTable(false);

static_assert(HighTable[0] == 0x00 && HighTable[1] == 0xC1 && HighTable[2] == 0x81 &&
              HighTable[3] == 0x40 && HighTable[4] == 0x01 && HighTable[5] == 0xC0 &&
              HighTable[6] == 0x80 && HighTable[7] == 0x41 && HighTable[255] == 0x40);
static_assert(LowTable[0] == 0x00 && LowTable[1] == 0xC0 && LowTable[2] == 0xC1 &&
              LowTable[3] == 0x01 && LowTable[4] == 0xC3 && LowTable[5] == 0x03 &&
              LowTable[6] == 0x02 && LowTable[7] == 0xC2 && LowTable[255] == 0x40);

} // namespace

std::uint16_t ModbusCRC16(const void *Data, std::uint32_t Len, std::uint16_t Init)
{
    std::uint8_t hi = std::uint8_t(Init >> 8);
    std::uint8_t lo = std::uint8_t(Init & 0xFF);
    const auto *p = static_cast<const std::uint8_t *>(Data);
    for (std::uint32_t i = 0; i < Len; ++i) {
        const std::uint8_t index = hi ^ p[i];
        hi = lo ^ HighTable[index];
        lo = LowTable[index];
    }
    return std::uint16_t(hi << 8 | lo);
}
