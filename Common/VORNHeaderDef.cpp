#include "VORNHeaderDef.h"

#include <cstddef>
#include <cstring>

namespace {

// Size of the record on the wire, 0 for an object without file transfer.
int WireSize(std::uint16_t ident)
{
    switch (ident & 0xF000) {
    case 0x1000:
        return 6;
    case 0x2000:
        return 10;
    default:
        return 0;
    }
}

// The 6-byte form starts at Offset: Selector stays off the wire.
std::size_t WireStart(int size)
{
    return size == 6 ? offsetof(TTransferHeader, Offset) : 0;
}

} // namespace

int TransferHeaderSize(std::uint16_t Ident)
{
    const int size = WireSize(Ident);
    if (size == 0)
        throw ETransferFileError(
            STransferNotImplemented.arg(QString::asprintf("%04X", unsigned(Ident))));
    return size;
}

void WriteTransferHeader(std::uint16_t Ident, std::span<std::uint8_t> Dest,
                         const TTransferHeader &Header)
{
    const int size = WireSize(Ident);
    if (size == 0 || Dest.size() < std::size_t(size))
        return;
    std::memcpy(Dest.data(), reinterpret_cast<const std::uint8_t *>(&Header) + WireStart(size),
                std::size_t(size));
}

void ReadTransferHeader(std::uint16_t Ident, std::span<const std::uint8_t> Src,
                        TTransferHeader &Header)
{
    const int size = WireSize(Ident);
    if (size == 0 || Src.size() < std::size_t(size))
        return;
    std::memcpy(reinterpret_cast<std::uint8_t *>(&Header) + WireStart(size), Src.data(),
                std::size_t(size));
}

void CheckTransferHeader(std::uint16_t RequestIdent, std::uint16_t EchoIdent,
                         const TTransferHeader &Request, const TTransferHeader &Echo)
{
    if (RequestIdent != EchoIdent || Request.Selector != Echo.Selector ||
        Request.Offset != Echo.Offset || Request.Count != Echo.Count)
        throw ETransferFileError(STransferEchoMismatch);
}

void ReadCheckedTransferHeader(std::uint16_t Ident, std::span<const std::uint8_t> Reply,
                               const TTransferHeader &Request, TTransferHeader &Echo)
{
    // Without this a short reply would leave Echo a copy of the request and pass the check.
    const int size = WireSize(Ident);
    if (size != 0 && Reply.size() < std::size_t(size))
        throw ETransferFileError(STransferEchoMismatch);
    ReadTransferHeader(Ident, Reply, Echo);
    CheckTransferHeader(Ident, Ident, Request, Echo);
}
