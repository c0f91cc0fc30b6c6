/*
 * Gives the Modbus calls one shared path: each public method wraps its member call in a lambda and
 * hands it to Exchange with the array length for that kind of call. Exchange checks the entry
 * size, copies the caller's bytes into an array, finds the channel, runs the member and copies
 * back what fits. Results travel in the returned code, Buffer and Size, and for a raw frame also
 * in Address and Function.
 */
#include "GetSetObject.h"

#include "Maldren_TLB.h"
#include "ModbusError.h"
#include "Portiva_TLB.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The channel that Channel stands for: itself, or the automation object's channel of the
// device SiteSource. Null when Channel is neither. A device whose interface has no channel
// raises like a channel without Modbus: there is nothing to call the member on.
std::shared_ptr<IDCOMCustomModbus> ModbusChannel(const std::shared_ptr<IUnknown> &Channel,
                                                 const QString &SiteSource)
{
    // An automation object is asked for the named device's channel; for a plain channel object
    // SiteSource plays no part.
    if (const auto site = std::dynamic_pointer_cast<IGetRefCommIntf>(Channel)) {
        auto modbus = std::dynamic_pointer_cast<IDCOMCustomModbus>(site->Get(SiteSource));
        if (!modbus)
            throw EOleSysError(QString(), E_NOINTERFACE);
        return modbus;
    }
    return std::dynamic_pointer_cast<IDCOMCustomModbus>(Channel);
}

using TMember = std::function<HRESULT(IDCOMCustomModbus &Modbus, QByteArray &Data, int &Size)>;

HRESULT Exchange(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                 int ArrayLength, std::span<std::uint8_t> Buffer, int &Size, const TMember &Member)
{
    // The caller's bytes go out only when they lie within both the buffer and the array.
    if (Size < 0 || Size > ArrayLength || static_cast<std::size_t>(Size) > Buffer.size())
        return ModbusUnexpectedResult;
    // Made at full length whatever Size is, so that a short request can receive a longer reply;
    // the bytes after the request are zero.
    QByteArray data(ArrayLength, '\0');
    std::memcpy(data.data(), Buffer.data(), static_cast<std::size_t>(Size));

    const std::shared_ptr<IDCOMCustomModbus> modbus = ModbusChannel(Channel, SiteSource);
    if (!modbus)
        return ModbusUnexpectedResult;

    // The member changes a copy: if it raises, Size and Buffer still hold what the caller passed.
    int returned = Size;
    HRESULT result = Member(*modbus, data, returned);

    // The channel's Size is a claim: only what the array really holds and the buffer can take
    // comes back. A claim beyond the buffer is a reply longer than the caller expected.
    const std::size_t available = std::min<std::size_t>(data.size(), Buffer.size());
    // With a 64-byte buffer, a 256-byte array and a claim of 100, 64 bytes are copied and Size
    // becomes 64. A claim of 0 or less copies nothing and sets Size to 0.
    const std::size_t copied =
        returned <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(returned), available);
    std::memcpy(Buffer.data(), data.constData(), copied);
    // An error that the member reported itself is kept; only a success is turned into
    // mbeTooMuchData.
    if (returned > 0 && static_cast<std::size_t>(returned) > Buffer.size() && !Failed(result))
        result = ModbusResult(mbeTooMuchData);
    Size = static_cast<int>(copied);
    return result;
}

} // namespace

HRESULT TGetSetObject::GetObject(const std::shared_ptr<IUnknown> &Channel,
                                 const QString &SiteSource, const QString &SourceName, int Address,
                                 int Ident, std::span<std::uint8_t> Buffer, int &Size,
                                 int Repetition)
{
    // Capturing by reference holds because Exchange runs the lambda before it returns.
    return Exchange(Channel, SiteSource, ObjectArrayLength, Buffer, Size,
                    [&](IDCOMCustomModbus &Modbus, QByteArray &Data, int &DataSize) {
                        return Modbus.GetObject(SourceName, Address, Ident, Data, DataSize,
                                                Repetition);
                    });
}

HRESULT TGetSetObject::SetObject(const std::shared_ptr<IUnknown> &Channel,
                                 const QString &SiteSource, const QString &SourceName, int Address,
                                 int Ident, std::span<std::uint8_t> Buffer, int &Size,
                                 int Repetition)
{
    return Exchange(Channel, SiteSource, ObjectArrayLength, Buffer, Size,
                    [&](IDCOMCustomModbus &Modbus, QByteArray &Data, int &DataSize) {
                        return Modbus.SetObject(SourceName, Address, Ident, Data, DataSize,
                                                Repetition);
                    });
}

HRESULT TGetSetObject::PDU(const std::shared_ptr<IUnknown> &Channel, const QString &SiteSource,
                           const QString &SourceName, int Address, int Function,
                           std::span<std::uint8_t> Buffer, int &Size, int Repetition)
{
    // A PDU travels in the longer frame array, not in the object array.
    return Exchange(Channel, SiteSource, FrameArrayLength, Buffer, Size,
                    [&](IDCOMCustomModbus &Modbus, QByteArray &Data, int &DataSize) {
                        return Modbus.PDU(SourceName, Address, Function, Data, DataSize,
                                          Repetition);
                    });
}

HRESULT TGetSetObject::SendFrameModbus(const std::shared_ptr<IUnknown> &Channel,
                                       const QString &SiteSource, int &Address, int &Function,
                                       std::span<std::uint8_t> Buffer, int &Size)
{
    return Exchange(Channel, SiteSource, FrameArrayLength, Buffer, Size,
                    [&](IDCOMCustomModbus &Modbus, QByteArray &Data, int &DataSize) {
                        // The caller's Address and Function change only once the member has
                        // returned, also with an error code; if it raises they stay as they were.
                        int address = Address;
                        int function = Function;
                        const HRESULT result =
                            Modbus.SendFrameModbus(address, function, Data, DataSize);
                        Address = address;
                        Function = function;
                        return result;
                    });
}
