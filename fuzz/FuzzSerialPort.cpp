#include "FuzzSerialPort.h"

#include "FuzzSupport.h"
#include "ModbusOnCOMObj.h"

#include <memory>
#include <vector>

// Reaches the reply readers of a frame that is already in place, for the ends of a frame that
// only a silence gives (reading them through the line would wait out the silence).
class TFuzzSerialPort : public TModbusOnCOM {
public:
    using TModbusOnCOM::TModbusOnCOM;

    void ParseFrame(const QByteArray &Bytes, std::uint8_t Address, std::uint8_t Function)
    {
        SlaveAddress = Address;
        FunctionCode = Function;
        FrameLength = int(std::min<qsizetype>(Bytes.size(), FrameSize));
        std::copy_n(Bytes.constData(), FrameLength, Frame.begin());
        TPDUBuffer pdu{};
        std::uint16_t length = 0;
        try {
            ParseReply(pdu, length);
        } catch (const EModbusError &) {
            return;
        }
        // Whatever a reader takes lies inside the frame it was given.
        if (length > FrameLength)
            __builtin_trap();
    }
};

struct TFuzzLine {
    TScriptedSerialBackend *Backend = nullptr;
    std::unique_ptr<TFuzzSerialPort> Port;
};

static TFuzzLine &Line(ModbusMode Mode)
{
    static TFuzzLine line;
    if (!line.Port) {
        line.Port = std::make_unique<TFuzzSerialPort>(nullptr);
        auto backend = std::make_unique<TScriptedSerialBackend>();
        line.Backend = backend.get();
        line.Port->Comm->SetBackend(std::move(backend));
        line.Port->SetDeviceName(QStringLiteral("/dev/null"));
        // The fastest rate has the shortest end-of-frame silence; the reply is queued at once,
        // so no wait for it is needed.
        line.Port->SetBaudRate(br256000);
        line.Port->SetResponseTimeout(0);
        line.Port->SetAutoClose(false);
        line.Port->SetMode(Mode);
    }
    return line;
}

void FuzzSerialRequest(ModbusMode Mode, const std::uint8_t *Data, std::size_t Size)
{
    TFuzzLine &line = Line(Mode);
    TFuzzInput input(Data, Size);
    std::uint8_t address = input.Byte();
    if (address == 0)
        address = 1;
    const std::uint8_t request = input.Byte() % 3;
    const std::uint16_t ident = input.Word();
    const std::uint8_t function = std::uint8_t(ident >> 8);
    QByteArray reply = input.Rest();

    // An ASCII frame that ends in silence rather than CR LF is read in place; on the line it
    // ends at the first CR LF.
    if (Mode == mmASCII) {
        line.Port->ParseFrame(reply, address, request == 2 ? function : 0x41);
        reply.append("\r\n");
    }
    line.Backend->SetReply(reply);

    // A caller's buffer of exactly the room it says it has, so that any write past it shows.
    std::vector<std::uint8_t> buffer(16 + (ident & 0x3F));
    int size = int(buffer.size());
    const TByteSpan span(buffer.data(), buffer.size());
    switch (request) {
    case 0:
        line.Port->GetObject(QStringLiteral("Fuzz"), address, ident, span, size, 1);
        break;
    case 1:
        size = int(ident & 0x0F);
        line.Port->SetObject(QStringLiteral("Fuzz"), address, ident, span, size, 1);
        break;
    default:
        size = int(ident & 0x0F);
        line.Port->SendPDU(QStringLiteral("Fuzz"), address, function, span, size, 1);
        break;
    }
    if (size < 0 || std::size_t(size) > buffer.size())
        __builtin_trap();
}
