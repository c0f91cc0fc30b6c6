#pragma once
// The enumerations that the communication server's channel interface publishes to its
// clients. Values count from 0 and travel on the bus as plain integers, so their order is
// part of the interface and never changes.

#include <cstdint>

// Channels one client connection may hold: a configuration of the site manager holds one per
// interface, up to 2,000 of them, and twice that while it is read again.
constexpr int PortivaMaxChannelsPerClient = 5000;

enum TypeInterface : std::uint8_t { niCOM, niMODEM, niTCP, niNone };

enum ObjectType : std::uint8_t { typ_BB, typ_0B, typ_2B, typ_4B, typ_TT, typ_H };

enum ModbusMode : std::uint8_t { mmASCII, mmRTU, mmUSER };

// The serial driver's rate index goes on past the published members: 13 is 128000, 14 is
// 256000 and 15 a custom rate.
enum BaudRate : std::uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};

enum Parity : std::uint8_t { paNone, paOdd, paEven, paMark, paSpace };

enum Databits : std::uint8_t { db4, db5, db6, db7, db8 };

enum Stopbits : std::uint8_t { sb1, sb1p5, sb2 };

enum AutoDisconnect : std::uint8_t {
    adNone,
    ad1min,
    ad2min,
    ad3min,
    ad5min,
    ad10min,
    ad15min,
    ad30min
};

enum DialType : std::uint8_t { dtPulse, dtTone };

enum TypeProperty : std::uint8_t {
    piNone,
    piServerName,
    piTypeInterface,
    piInterfaceName,
    piProtocolName,
    piDeviceName,
    piBaudrate,
    piDataBits,
    piParity,
    piStopbits,
    piMode,
    piTimeout,
    piTCP_Port,
    piTCP_Address,
    piTCP_Timeout,
    piDialType,
    piDialNumber,
    piInitString,
    piAutoDisconnect
};
