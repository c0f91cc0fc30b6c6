#pragma once
// The one road from the site manager's own code to a relay: a plain buffer becomes the byte
// array a channel takes, one member of IDCOMCustomModbus runs, and the answer comes back into
// the buffer. Channel is a channel object, or the site manager's automation object, from which
// the channel of the device named by SiteSource is fetched first.
//
// Made for one call and holding nothing between calls. Every operation returns the member's
// Value (0, or 0x80000000 plus a Modbus result code), or ModbusUnexpectedResult when no member
// was called; the code is never looked at here, callers pass it to CheckModbusResult. A call
// that fails as a call (no such device, a channel that cannot talk Modbus, a server that does
// not answer) raises.
//
// Buffer is never read or written past its end: an entry Size below 0 or above the buffer's
// or the array's length calls nothing; what comes back is cut to the buffer, and more than
// the buffer holds is reported as mbeTooMuchData.

#include "com/ComObj.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

class IUnknown;

class TGetSetObject {
public:
    // Arrays of this many bytes travel to the channel.
    static constexpr int ObjectArrayLength = 256;
    static constexpr int FrameArrayLength = 4096;

    HRESULT GetObject(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                      const QString &SourceName, int Address, int Ident,
                      std::span<std::uint8_t> Buffer, int &Size, int Repetition);
    HRESULT SetObject(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                      const QString &SourceName, int Address, int Ident,
                      std::span<std::uint8_t> Buffer, int &Size, int Repetition);
    // Function with the Size bytes of Buffer as its data; Buffer then holds the reply's data
    // after the function code.
    HRESULT PDU(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                const QString &SourceName, int Address, int Function,
                std::span<std::uint8_t> Buffer, int &Size, int Repetition);
    // One raw exchange; Address and Function become the reply's.
    HRESULT SendFrameModbus(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                            int &Address, int &Function, std::span<std::uint8_t> Buffer, int &Size);
};
