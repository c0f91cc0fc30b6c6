// The Hayes reply reader of the modem driver: a command sent, then its reply taken in the
// pieces in which the line delivers it.

#include "FuzzSupport.h"
#include "XComDrv.h"

#include <memory>

class TFuzzModem : public TXModem {
public:
    // Each piece of the reply is queued whole: there is nothing to wait for.
    TFuzzModem() { ReplySettle = std::chrono::milliseconds(0); }
    using TCustomModem::DoData;
};

static std::unique_ptr<TFuzzModem> Modem;
static TScriptedSerialBackend *Backend = nullptr;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    Modem = std::make_unique<TFuzzModem>();
    auto backend = std::make_unique<TScriptedSerialBackend>();
    Backend = backend.get();
    Modem->SetBackend(std::move(backend));
    Modem->SetDeviceName(QStringLiteral("/dev/null"));
    Modem->SetBaudRate(br115200);
    Modem->Open();
    return 0;
}

static const char *const Commands[] = {"AT",  "ATI4", "ATZ",   "ATE1V1", "ATDT0123456789",
                                       "ATA", "ATH0", "ATS0?", "A/",     "ATO"};

// The input: the modem lines (bit 0 the carrier), the command, then pieces of the reply, each
// its length byte and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    TFuzzInput input(Data, Size);
    const std::uint8_t lines = input.Byte();
    Backend->SetModemLines(SerialLineCTS | SerialLineDSR | (lines & 1 ? SerialLineCarrier : 0u));
    const char *command = Commands[input.Byte() % std::size(Commands)];
    try {
        if (!Modem->SendCommand(QString::fromLatin1(command)))
            return 0;
        for (int piece = 0; piece < 8 && !input.AtEnd(); ++piece) {
            const QByteArray bytes = input.Bytes(input.Byte());
            Backend->SetInput(bytes);
            Modem->DoData(std::uint32_t(bytes.size()));
        }
        (void)Modem->LastResult();
    } catch (const EDeviceError &) {
    }
    return 0;
}
