// The identification's readers of relay replies: the device code (object 1, holding register
// 1, or the USER-mode query), the identification strings from objects and registers, and the
// identification file's header, blocks and records, each reply taken from the input by a
// scripted channel.

#include "CRCUnit.h"
#include "ContainerNet.h"
#include "FuzzSite.h"
#include "FuzzSupport.h"
#include "Identification.h"
#include "ModbusError.h"
#include "PortivaTypes.h"
#include "VORNHeaderDef.h"

#include <cstring>

// Never destroyed: the class registry it registers in goes before the statics of this file.
static TFuzzDeviceLibrary *Library = nullptr;

// The input being answered and the identification file a relay would serve for it.
static TFuzzInput *Input = nullptr;
static QByteArray File;

static bool IsFileIdent(int Ident)
{
    return Ident >= 0x1000 && Ident <= 0x2FFF;
}

// What a relay serving File answers to the request record at the start of Data: the record
// echoed, then the header or the piece asked for.
static HRESULT ServeFile(int Ident, QByteArray &Data, int &Size)
{
    const int record = TransferHeaderSize(std::uint16_t(Ident));
    TTransferHeader request;
    ReadTransferHeader(std::uint16_t(Ident),
                       std::span(reinterpret_cast<const std::uint8_t *>(Data.constData()),
                                 std::size_t(Data.size())),
                       request);
    QByteArray piece;
    if (request.Offset == FileHeaderOffset)
        piece = File.left(FileHeaderSize);
    else if (request.Offset < std::uint32_t(File.size() - FileHeaderSize))
        piece = File.mid(FileHeaderSize + qsizetype(request.Offset), request.Count);
    piece = piece.left(Data.size() - record);
    Data.replace(record, piece.size(), piece);
    Size = record + int(piece.size());
    return 0;
}

// One step of the input for every call: a byte that says how the call ends, then what that
// needs. A script that has run out answers with timeouts.
static HRESULT Answer(TFuzzCall Kind, int, int Ident, QByteArray &Data, int &Size)
{
    TFuzzInput &input = *Input;
    if (input.AtEnd())
        return ModbusResult(mbeTimeout);
    const std::uint8_t step = input.Byte();
    switch (step % 7) {
    case 1:
        if (Kind == TFuzzCall::GetObject && IsFileIdent(Ident))
            return ServeFile(Ident, Data, Size);
        [[fallthrough]];
    case 0: {
        const QByteArray reply = input.Bytes(input.Byte()).left(Data.size());
        Data.replace(0, reply.size(), reply);
        Size = int(reply.size());
        return 0;
    }
    case 2:
        return ModbusResult(ModbusExceptionCode(input.Byte()));
    case 3:
        return ModbusUnexpectedResult;
    case 4:
        return ModbusResult(input.Word());
    case 5:
        throw EOleSysError(QString(), E_FAIL);
    default: {
        // The channel's Size is only a claim.
        const QByteArray reply = input.Bytes(input.Byte()).left(Data.size());
        Data.replace(0, reply.size(), reply);
        Size = std::int16_t(input.Word());
        return 0;
    }
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    Library = new TFuzzDeviceLibrary();
    Library->Script = Answer;
    return 0;
}

// The file of the input: its data, a header of the version asked for with both sums right
// (a wrong one is a raw reply away).
static QByteArray MakeFile(const QByteArray &Data, bool Checked)
{
    TFileHeader header;
    header.DataSize = std::uint32_t(Data.size());
    header.Version = Checked ? 100 : 99;
    header.DataCRC = ModbusCRC16(Data.constData(), std::uint32_t(Data.size()), 0xFFFF);
    header.HeaderCRC = ModbusCRC16(&header, 30, 0xFFFF);
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + Data;
}

// The input: a byte for the line (bits 0-1: TCP/IP, RTU, USER at 4800, modem), the routine
// (bits 2-3: identification twice, the file's records, a download of the object in the next
// word) and the file's version (bit 4: 100 or 99); the device's address; the file's data
// length (a word) and data; then the steps of the calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    TFuzzInput input(Data, Size);
    Input = &input;
    const std::uint8_t setup = input.Byte();
    const int line = setup & 3;
    const int routine = setup >> 2 & 3;
    const int address = input.Byte();
    File = MakeFile(input.Bytes(input.Word() % 1024), setup & 0x10);

    TContainerNet net;
    TContainerInterface *interface = net.AddInterface(line == 0 ? 2 : line == 3 ? 1 : 0);
    auto *channel = dynamic_cast<TFuzzChannel *>(interface->Channel().get());
    channel->Mode = line == 2 ? mmUSER : mmRTU;
    channel->BaudRate = line == 2 ? br4800 : br19200;
    TContainerDevice *device = net.AddDevice(0);
    device->SetModbusAddress(address);
    net.AddInterfaceLink(device, interface);

    TDeviceIdentification identification(net);
    try {
        switch (routine) {
        case 2: {
            QString type, id, name, description, location;
            identification.ReadIdentificationFile(interface, device, type, id, name, description,
                                                  location);
            for (const QString *text : {&type, &id, &name, &description, &location})
                if (text->size() > 255)
                    qFatal("an identification record longer than its length byte allows");
            break;
        }
        case 3: {
            QByteArray buffer;
            int size = 0;
            identification.DownloadFile(interface, device, input.Word(), buffer, size);
            if (size != buffer.size() || size < FileHeaderSize)
                qFatal("a downloaded file of %d bytes in a buffer of %lld", size,
                       static_cast<long long>(buffer.size()));
            break;
        }
        default: {
            QStringList rows;
            const bool first = identification.IdentifyDevice(&rows, interface, device);
            const bool second = identification.IdentifyDevice(&rows, interface, device);
            // One row for each link identified or failed.
            if (rows.size() != 2)
                qFatal("identification wrote %lld rows for two links (%d, %d)",
                       static_cast<long long>(rows.size()), int(first), int(second));
            break;
        }
        }
    } catch (const Exception &) {
        // A silent abort, a transfer-record or COM failure: the command's error box.
    }
    Input = nullptr;
    return 0;
}
