#include "FuzzSerialPort.h"

#include "FuzzSupport.h"
#include "ModbusOnCOMObj.h"

#include <memory>

// Reaches the reply readers of a frame that is already in place, for the ends of a frame that
// only a silence gives (reading them through the line would wait out the silence).
class TFuzzSerialPort : public TModbusOnCOM {
public:
    using TModbusOnCOM::TModbusOnCOM;

    // The reply is queued whole before the driver reads it: the silence after it is there at
    // once, and waiting it out would only slow every input down.
    int RTUGap() const override { return 0; }
    // A failed reply closes the port, and opening it again would start the driver's event
    // thread anew for nearly every input; the line stays open instead, as it is for a relay
    // that answers well.
    void Close() override {}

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
    const TFuzzRequest request = FuzzRequestHead(input);
    QByteArray reply = input.Rest();

    // An ASCII frame that ends in silence rather than CR LF is read in place; on the line it
    // ends at the first CR LF.
    if (Mode == mmASCII) {
        line.Port->ParseFrame(reply, request.Address,
                              request.Kind == 2 ? request.Function() : 0x41);
        reply.append("\r\n");
    }
    line.Backend->SetReply(reply);

    FuzzSendRequest(*line.Port, request);
}
