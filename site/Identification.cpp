/*
 * Runs the user's commands on relays: testing connections, writing identification, and building
 * the device list from a concentrator. A command enters through Guarded, walks the links of the
 * configuration and reaches a relay by object or register calls, which pass through Access and
 * OnChannel to TGetSetObject; Check turns result codes into exceptions. A call to another host may
 * let the configuration change while it waits, so OnChannel looks the entries up again and throws
 * TRunCut when they are gone. FWaitShown ties the wait form to the cursor and is switched off
 * before a box or prompt appears.
 */
#include "Identification.h"

#include "Bravel_TLB.h"
#include "CRCUnit.h"
#include "ChannelKeeper.h"
#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "GetSetObject.h"
#include "ModbusError.h"
#include "Portiva_TLB.h"
#include "StrUtilsLibrary.h"
#include "VORNHeaderDef.h"
#include "codepage/CodePage1250.h"
#include "commserver/PortivaTypes.h"
#include "desktop/ApplicationWindow.h"
#include "qxQuilletLib.h"
#include "qxWaitUnit.h"
#include "vcl/AppException.h"

#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace {

// Passed as Repetition with object and PDU calls; the raw frame call takes no such number.
constexpr int Attempts = 3;
constexpr int TextBlockSize = 64;
// A block holds the text and its terminating zero.
constexpr int MaxBlockText = TextBlockSize - 1;

const QString SNothingSelected = QStringLiteral(u"Nie zaznaczono żadnego elementu");
const QString SAutoConfigCaption = QStringLiteral(u"Automatyczna konfiguracja ustawień");
const QString SAutoConfigQuestion =
    QStringLiteral(u"Funkcja automatycznej konfiguracji połączeń sieciowych\nna podstawie "
                   u"konfiguracji koncentratora zabezpieczeń\noraz danych identyfikacyjnych "
                   u"zapisanych w urządzeniach;\nWykonać ?");
const QString SNoConcentrator = QStringLiteral(u"Brak połączenia z koncentratorem");
const QString SWritten = QStringLiteral(u"Zapisano identyfikację");
const QString SNoIdentSupport = QStringLiteral(u"Brak obsługi identyfikacji");
const QString SNoWriteRights = QStringLiteral(u"Brak uprawnień do operacji zapisu");
const QString SNoConnection = QStringLiteral(u"Brak połączenia");
const QString SNothingToWrite = QStringLiteral(u"Brak wskazania|Brak wskazania");

// A text block of the relay: up to the first zero of the bytes it returned.
QString BlockText(const std::uint8_t *Data, int Size)
{
    return Windows1250BlockText(reinterpret_cast<const char *>(Data), Size);
}

// One field of a result row: the box splits its rows at line breaks and its fields at "|".
QString RowField(const QString &Text)
{
    // A name "A|B" becomes "A/B", so it cannot open a field of its own and shift the ones after
    // it.
    return IniLineText(Text).replace(QLatin1Char('|'), QLatin1Char('/'));
}

// The fields are treated one by one before they are joined, so only the separators added here
// divide the row. An empty field still keeps its column.
QString ResultRow(std::initializer_list<QString> Fields)
{
    QStringList fields;
    for (const QString &field : Fields)
        fields.append(RowField(field));
    return fields.join(QLatin1Char('|'));
}

// A decimal number of 32 bits without sign, blanks around it ignored.
std::optional<std::uint32_t> ParseNumber(const QString &Text)
{
    const QString digits = Text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    // Signs and inner blanks are turned down before the conversion: "+5" and "1 2" give nothing, "
    // 42 " gives 42.
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    // 4294967295 is the largest number taken. 4294967296 still fits the 64-bit value and would
    // become 0 in the cast below.
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return std::uint32_t(value);
}

// A typed password is never repeated in the error: only a device's own text is.
std::uint32_t NumberOf(const QString &Text, bool Secret)
{
    // Blank text, a character that is no digit and a number above 32 bits all end in the same
    // EConvertError.
    const std::optional<std::uint32_t> value = ParseNumber(Text);
    if (!value)
        throw EConvertError(
            Secret
                ? QStringLiteral(u"Nieprawidłowa liczba całkowita")
                : QStringLiteral(u"'%1' nie jest poprawną liczbą całkowitą").arg(Text.trimmed()));
    return *value;
}

// Text as one block: Windows-1250, cut to what leaves room for the zero, then Fill.
std::array<std::uint8_t, TextBlockSize> TextBlock(const QString &Text, std::uint8_t Fill)
{
    std::array<std::uint8_t, TextBlockSize> block;
    block.fill(Fill);
    // Cut after the conversion, because the limit counts bytes: "Ala" takes 3 bytes, a zero at
    // index 3 and Fill from 4 to 63, while 100 bytes are cut to 63 with the zero at index 63.
    const QByteArray bytes = UnicodeToWindows1250(Text).left(MaxBlockText);
    std::memcpy(block.data(), bytes.constData(), std::size_t(bytes.size()));
    block[std::size_t(bytes.size())] = 0;
    return block;
}

std::shared_ptr<IUnknown> ChannelOf(TContainerInterface *Interface)
{
    // A channel still being made on its host: the user learns that, not that there is none.
    Interface->CheckNotPending();
    return Interface->Channel();
}

// A run whose interface or device went while it waited for a host, or that the program's end
// cut short, ends silently. Outside the exceptions of the relay accesses: nothing that goes on
// after a failed access (the best-effort reads, a write's next device) may catch it.
struct TRunCut {};

// Runs Call, which asks the channel of Interface and nothing of the configuration. A channel on
// another host is asked from a thread of the channel keeper, this thread showing the wait form
// and serving paints and other clients' calls meanwhile; then the entries are looked at again.
// WaitShown: the run shows the wait form itself, and it stays.
template <typename F>
auto OnChannel(TContainerNet &Net, bool WaitShown, TContainerInterface *Interface,
               TContainerDevice *Device, F Call) -> decltype(Call())
{
    using TResult = decltype(Call());
    // Called directly on this thread: its exceptions pass straight to the caller, and the entries
    // are not looked up again.
    if (!Interface->ChannelOnOtherHost())
        return Call();
    // Held by the thread as well: the program's end stops the wait before the call has ended.
    struct TOutcome {
        // Once the call has ended one of the two is set: Value when it returned, Failure when it
        // raised.
        std::optional<TResult> Value;
        std::exception_ptr Failure;
    };
    const auto outcome = std::make_shared<TOutcome>();
    // Call is moved into the background closure, which may still run after this function has
    // thrown. A Call must therefore own what it uses, and hold no reference to the caller's
    // locals.
    const bool ended = ChannelKeeper::WaitInBackground([outcome, Call = std::move(Call)]() mutable {
        try {
            outcome->Value.emplace(Call());
        } catch (...) {
            // Carried to the waiting thread, which raises it again below as if the call had been
            // made there.
            outcome->Failure = std::current_exception();
        }
    });
    if (WaitShown)
        ShowWait(true);
    // Tested before the outcome is used. While ended is false the thread may still be writing to
    // the outcome, and after the wait Interface or Device may no longer be in the configuration,
    // so neither an error nor a value is passed on.
    if (!ended || Net.IndexOfInterface(Interface) < 0 || (Device && Net.IndexOfDevice(Device) < 0))
        throw TRunCut();
    if (outcome->Failure)
        std::rethrow_exception(outcome->Failure);
    return std::move(*outcome->Value);
}

// A relay access as the channel gives it back: the result, and the bytes and size it returned.
struct TAccess {
    HRESULT Result = 0;
    std::vector<std::uint8_t> Data;
    int Size = 0;
};

// One access of TGetSetObject on the channel of Interface with Buffer and Size, as
// Call(Object, Channel, Source, Address, Data, Size) makes it.
template <typename F>
HRESULT Access(TContainerNet &Net, const QString &Source, bool WaitShown,
               TContainerInterface *Interface, TContainerDevice *Device,
               std::span<std::uint8_t> Buffer, int &Size, F Call)
{
    const std::shared_ptr<IUnknown> channel = ChannelOf(Interface);
    // The address and the bytes are copied into the closure here, on the calling thread, so that
    // the call itself needs neither Device nor Buffer.
    TAccess access = OnChannel(
        Net, WaitShown, Interface, Device,
        [channel, Source, Call, address = Device->ModbusAddress(),
         data = std::vector<std::uint8_t>(Buffer.begin(), Buffer.end()), size = Size]() mutable {
            TGetSetObject object;
            const HRESULT result =
                Call(object, channel, Source, address, std::span<std::uint8_t>(data), size);
            return TAccess{result, std::move(data), size};
        });
    // The copy has exactly the buffer's length and is made for an error result too, so callers
    // have to go by Size and the result, not by the buffer's content. If the call raises, Buffer
    // and Size stay unchanged.
    std::copy(access.Data.begin(), access.Data.end(), Buffer.begin());
    Size = access.Size;
    return access.Result;
}

// Function Code with the data given.
auto PduOf(int Code)
{
    // The closure keeps its own Code, as it may be run by another thread after the caller's frame
    // has gone.
    return [Code](TGetSetObject &Object, const std::shared_ptr<IUnknown> &Channel,
                  const QString &Source, int Address, std::span<std::uint8_t> Data, int &Size) {
        return Object.PDU(Channel, QString(), Source, Address, Code, Data, Size, Attempts);
    };
}

// The command's failure as the program shows an error that leaves an action.
template <typename F> void Guarded(F &&Run)
{
    // The order of the handlers matters: EAbort is an Exception too and would be shown if it came
    // later. TRunCut has no base class, so none of the others would catch it.
    try {
        Run();
    } catch (const EAbort &) {
        // Silent by definition.
    } catch (const TRunCut &) {
    } catch (const Exception &e) {
        ApplicationShowException(e);
    } catch (const std::exception &e) {
        // Wrapped so that errors which are no Exception reach the user through the same display.
        ApplicationShowException(Exception(QString::fromLocal8Bit(e.what())));
    }
}

} // namespace

bool TestAddressBit(std::span<const std::uint8_t, 32> Bitmap, int Address)
{
    // Address 256 would start at byte 32, the first one past the bitmap.
    if (Address < 0 || Address > 255)
        throw ERangeError(QStringLiteral("Range check error"));
    // The bitmap is eight words of 32 flags, each word lowest byte first. Address 37 gives word 1,
    // which starts at byte 4, and flag 5 within it.
    const std::size_t at = std::size_t(Address / 32) * 4;
    const std::uint32_t word = std::uint32_t(Bitmap[at]) | std::uint32_t(Bitmap[at + 1]) << 8 |
                               std::uint32_t(Bitmap[at + 2]) << 16 |
                               std::uint32_t(Bitmap[at + 3]) << 24;
    return TestFlagBit(int(word), Address % 32);
}

void SetAddressBit(std::span<std::uint8_t, 32> Bitmap, int Address, bool On)
{
    if (Address < 0 || Address > 255)
        throw ERangeError(QStringLiteral("Range check error"));
    // Same layout as in TestAddressBit. The word is put together, changed and taken apart again in
    // one byte order, so both functions agree on where an address lies.
    const std::size_t at = std::size_t(Address / 32) * 4;
    int word = int(std::uint32_t(Bitmap[at]) | std::uint32_t(Bitmap[at + 1]) << 8 |
                   std::uint32_t(Bitmap[at + 2]) << 16 | std::uint32_t(Bitmap[at + 3]) << 24);
    SetFlagBit(word, Address % 32, On);
    for (int i = 0; i < 4; ++i)
        Bitmap[at + std::size_t(i)] = std::uint8_t(std::uint32_t(word) >> (8 * i));
}

// Modbus registers travel high byte first, while the text blocks here keep the opposite order.
// Count is in words, so Data must hold at least 2 * Count bytes: 41 42 43 44 with Count 2 becomes
// 42 41 44 43.
void SwapWordBytes(std::uint8_t *Data, int Count)
{
    for (int i = 0; i < Count; ++i)
        std::swap(Data[2 * i], Data[2 * i + 1]);
}

TDeviceIdentification::TDeviceIdentification(TContainerNet &Net)
    : FNet(Net), FSourceName(ApplicationTitle())
{}

TDeviceIdentification::~TDeviceIdentification()
{
    // The override cursor belongs to the whole application, so a wait that is still on has to be
    // taken back here.
    if (FWaitShown)
        SetWait(false);
}

void TDeviceIdentification::SetWait(bool On)
{
    ShowWait(On);
    // The hourglass goes with the wait form: every box and prompt of these commands is
    // answered under the normal cursor.
    if (On != FWaitShown && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Qt stacks override cursors, and each one set needs one restore. The comparison with
        // FWaitShown keeps two SetWait(true) in a row from pushing twice; without a GUI
        // application there is no cursor to change.
        if (On)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    }
    // Stored last, because the test above needs the old state.
    FWaitShown = On;
}

TDeviceIdentification::TWaitScope::~TWaitScope()
{
    // Ends the wait on every way out of a command, exceptions included. A command that has
    // switched it off already, to show its result, is left alone.
    if (FOwner.FWaitShown)
        FOwner.SetWait(false);
}

IDeviceType &TDeviceIdentification::DeviceTypes()
{
    // Created on first use and kept for later ones; if Create raises, the next call tries again.
    if (!FDeviceTypes)
        FDeviceTypes = CoDeviceType::Create();
    return *FDeviceTypes;
}

void TDeviceIdentification::Check(TContainerInterface *Interface, TContainerDevice *Device,
                                  std::uint32_t Result)
{
    // Success leaves before the channel is asked for its description, which can be a call to
    // another host.
    if (Result == 0)
        return;
    const std::shared_ptr<IDCOMCustomModbus> channel = Interface->Channel();
    // Without a channel the error goes out with an empty description. With one, the question
    // itself may wait, and may end the run with TRunCut.
    const QString description = channel
                                    ? OnChannel(FNet, FWaitShown, Interface, Device,
                                                [channel] { return channel->GetIntfDescription(); })
                                    : QString();
    // Callers count on not coming back from here with a nonzero code: ReadRegisters copies by the
    // byte count right after such a check.
    CheckModbusResult(Device->Name(), description, Result);
}

// ---------------------------------------------------------------------------------------------
// Relay access

void TDeviceIdentification::ReadObject(TContainerInterface *Interface, TContainerDevice *Device,
                                       std::span<std::uint8_t> Buffer, int Ident, int &Size)
{
    // The device code has fallbacks of its own, so it is not read as a plain object. The answer is
    // laid out low byte first in two bytes: code 300 becomes 44 and 1, with Size 2.
    if (Ident == oiDeviceCode) {
        if (Buffer.size() < 2)
            throw ERangeError(QStringLiteral("Range check error"));
        const int code = ReadDeviceCode(Interface, Device);
        Buffer[0] = std::uint8_t(code & 0xFF);
        Buffer[1] = std::uint8_t(code >> 8 & 0xFF);
        Size = 2;
        return;
    }
    // Size goes in as the room offered and comes back as the bytes received. The closure takes
    // Ident as a copy, since it may run on another thread.
    const HRESULT result =
        Access(FNet, FSourceName, FWaitShown, Interface, Device, Buffer, Size,
               [ident = Ident](TGetSetObject &Call, const auto &Channel, const QString &Source,
                               int Address, std::span<std::uint8_t> Data, int &Count) {
                   return Call.GetObject(Channel, QString(), Source, Address, ident, Data, Count,
                                         Attempts);
               });
    // When this raises, Buffer and Size have been changed already.
    Check(Interface, Device, result);
}

void TDeviceIdentification::WriteObject(TContainerInterface *Interface, TContainerDevice *Device,
                                        std::span<std::uint8_t> Buffer, int Ident, int &Size)
{
    // Buffer is not only input: the access copies the channel's bytes back into it and sets Size.
    // A block has to be filled again before it is written a second time.
    const HRESULT result =
        Access(FNet, FSourceName, FWaitShown, Interface, Device, Buffer, Size,
               [ident = Ident](TGetSetObject &Call, const auto &Channel, const QString &Source,
                               int Address, std::span<std::uint8_t> Data, int &Count) {
                   return Call.SetObject(Channel, QString(), Source, Address, ident, Data, Count,
                                         Attempts);
               });
    Check(Interface, Device, result);
}

void TDeviceIdentification::ReadRegisters(TContainerInterface *Interface, TContainerDevice *Device,
                                          std::uint16_t Start, std::uint16_t Count,
                                          std::span<std::uint8_t> Buffer, int &Size)
{
    std::array<std::uint8_t, 256> area{};
    // Start and count go out high byte first: 32 registers from 256 are sent as 01 00 00 20. The
    // reply has one byte with the number of data bytes, then the data.
    area[0] = std::uint8_t(Start >> 8);
    area[1] = std::uint8_t(Start & 0xFF);
    area[2] = std::uint8_t(Count >> 8);
    area[3] = std::uint8_t(Count & 0xFF);
    int size = 4;
    const HRESULT result =
        Access(FNet, FSourceName, FWaitShown, Interface, Device, area, size, PduOf(3));
    Check(Interface, Device, result);
    // Only a byte count that matches the request and the bytes that came is taken: anything
    // else would copy stale bytes or run past the caller's block.
    const int bytes = size >= 1 ? area[0] : -1;
    // For 32 registers the count byte must be 64 and the reply at least 65 bytes long. An empty
    // reply gives -1, which matches no request.
    if (bytes != 2 * Count || size - 1 < bytes || std::size_t(bytes) > Buffer.size())
        Check(Interface, Device, ModbusResult(mbeDataLength));
    // Starts at byte 1, after the count byte, which is no part of a register.
    SwapWordBytes(area.data() + 1, bytes / 2);
    std::memcpy(Buffer.data(), area.data() + 1, std::size_t(bytes));
    Size = bytes;
}

// Count and Size describe the same data, in registers and in bytes, so the caller has to pass Size
// as 2 * Count, such as 32 and 64.
void TDeviceIdentification::WriteRegisters(TContainerInterface *Interface, TContainerDevice *Device,
                                           std::uint16_t Start, std::uint16_t Count,
                                           std::span<const std::uint8_t> Buffer, int &Size)
{
    std::array<std::uint8_t, 256> area{};
    // Five header bytes go in front of the data, which leaves 251 of the 256 for it.
    if (Size < 0 || Size > int(area.size()) - 5 || std::size_t(Size) > Buffer.size())
        throw ERangeError(QStringLiteral("Range check error"));
    area[0] = std::uint8_t(Start >> 8);
    area[1] = std::uint8_t(Start & 0xFF);
    area[2] = std::uint8_t(Count >> 8);
    area[3] = std::uint8_t(Count & 0xFF);
    area[4] = std::uint8_t(Size);
    std::memcpy(area.data() + 5, Buffer.data(), std::size_t(Size));
    // Swapped in the copy, so the caller's Buffer stays as it was.
    SwapWordBytes(area.data() + 5, Size / 2);
    // From here Size counts the whole request, and afterwards what the access returned; it has to
    // be set again before another write.
    Size += 5;
    const HRESULT result =
        Access(FNet, FSourceName, FWaitShown, Interface, Device, area, Size, PduOf(16));
    Check(Interface, Device, result);
}

// Tries up to three ways to get the code: a raw frame on certain serial channels, the device code
// object, then a holding register. They share one closure, so a channel on another host needs a
// single wait for the whole chain.
int TDeviceIdentification::ReadDeviceCode(TContainerInterface *Interface, TContainerDevice *Device)
{
    // May be null: the raw frame is then skipped, and GetObject answers ModbusUnexpectedResult,
    // which ends in Check.
    const std::shared_ptr<IDCOMCustomModbus> channel = Interface->Channel();
    // The code, or the failure it ends with.
    struct TCode {
        std::optional<int> Code;
        HRESULT Failure = 0;
    };
    const TCode read = OnChannel(
        FNet, FWaitShown, Interface, Device,
        [channel, serialType = Interface->TypeI() == 0, address = Device->ModbusAddress(),
         source = FSourceName]() -> TCode {
            TGetSetObject call;
            // Tested by type first: a modem channel is a serial channel too.
            if (channel && serialType) {
                const auto serial = std::dynamic_pointer_cast<IDCOMModbusOnCOM>(channel);
                if (serial && serial->Get_Mode() == mmUSER && serial->Get_BaudRate() == br4800) {
                    // The first three bytes are the request; the reply comes back into the same
                    // array, which leaves room for more than the five bytes expected.
                    std::array<std::uint8_t, 16> frame{0xFF, 0x01, 0xFF};
                    int size = 3;
                    int replyAddress = address;
                    int function = 0;
                    const HRESULT result = call.SendFrameModbus(channel, QString(), replyAddress,
                                                                function, frame, size);
                    // Bytes 1 to 4 must add up to 0 modulo 256: 01 02 05 F8 makes 256, and the
                    // code is frame[3], here 5. A reply that fails one of these tests is no error
                    // yet; the object read below follows.
                    if (result == 0 && size == 5 && frame[0] == 0xFF && frame[1] == 1 &&
                        std::uint8_t(frame[1] + frame[2] + frame[3] + frame[4]) == 0)
                        return {frame[3], 0};
                }
            }
            std::array<std::uint8_t, 4> code{};
            int size = 4;
            const HRESULT result = call.GetObject(channel, QString(), source, address, oiDeviceCode,
                                                  code, size, Attempts);
            // Only the first two bytes count, low byte first: 2C 01 is 300. The array starts as
            // zeros, so a single returned byte still gives a defined code.
            if (result == 0)
                return {code[0] | code[1] << 8, 0};
            // The second byte of the masked result holds the Modbus exception code. Only 1,
            // illegal function, leads to the register read; other errors are reported as they are.
            const int exceptionCode = int(result & ModbusResultMask) >> 8 & 0xFF;
            if (result != ModbusUnexpectedResult && IsExceptionResponse(result) &&
                exceptionCode == 1) {
                // Devices without objects keep their code in holding register 1.
                std::array<std::uint8_t, 256> area{0x00, 0x01, 0x00, 0x01};
                size = 4;
                // Made with PDU directly, because ReadRegisters would use Interface and Device,
                // and this closure may be running on a background thread.
                const HRESULT registers =
                    call.PDU(channel, QString(), source, address, 3, area, size, Attempts);
                if (registers != 0)
                    return {std::nullopt, registers};
                // One register: byte count 2 and its two bytes, or the code would be stale
                // bytes.
                if (size < 3 || area[0] != 2)
                    return {std::nullopt, HRESULT(ModbusResult(mbeDataLength))};
                // A register comes high byte first, the other way round from the object: 01 2C is
                // 300.
                return {area[1] * 256 + area[2], 0};
            }
            return {std::nullopt, result};
        });
    if (read.Code)
        return *read.Code;
    // Raised here, outside the closure, because Check needs the device's name and may make a
    // channel call of its own.
    Check(Interface, Device, read.Failure);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// File download

bool TDeviceIdentification::DownloadFile(TContainerInterface *Interface, TContainerDevice *Device,
                                         std::uint16_t Ident, QByteArray &Buffer, int &Size)
{
    // Emptied first and filled only after the last check, so a download that raises leaves no
    // partial file with the caller.
    Buffer.clear();
    Size = 0;
    const int recordSize = TransferHeaderSize(Ident);
    std::array<std::uint8_t, 256> area{};
    TTransferHeader request;
    request.Selector = 0;
    // The file's header is asked for by an offset of its own; the data blocks are counted from
    // offset 0 afterwards.
    request.Offset = FileHeaderOffset;
    request.Count = FileHeaderSize;
    TTransferHeader echo = request;
    WriteTransferHeader(Ident, area, request);
    int size = int(area.size());
    ReadObject(Interface, Device, area, Ident, size);
    // The length must match exactly: the transfer header of this Ident and the file header,
    // nothing more.
    if (size != recordSize + FileHeaderSize)
        throw ETransferFileError(STransferHeaderSize);
    ReadCheckedTransferHeader(Ident, std::span(area.data(), std::size_t(size)), request, echo);
    TFileHeader header;
    std::memcpy(&header, area.data() + recordSize, sizeof header);
    // The checksum covers the first 30 bytes of the header and is compared before DataSize decides
    // how much memory is taken and how many blocks are read.
    if (ModbusCRC16(&header, 30, 0xFFFF) != header.HeaderCRC)
        throw ETransferFileError(STransferHeaderCRC);
    if (header.DataSize > MaxDownloadDataSize)
        throw ETransferFileError(STransferHeaderSize);

    // Header and data share one array, with the data from FileHeaderSize on, which is where
    // ReadIdentificationFile starts.
    QByteArray file(qsizetype(header.DataSize) + FileHeaderSize, '\0');
    std::memcpy(file.data(), &header, sizeof header);
    std::uint32_t remaining = header.DataSize;
    request.Offset = 0;
    while (remaining > 0) {
        // The last block takes what is left: if MaxTransferBlock were 200, a file of 500 bytes
        // would be read as 200, 200 and 100 at offsets 0, 200 and 400.
        request.Count = std::uint16_t(std::min<std::uint32_t>(remaining, MaxTransferBlock));
        echo = request;
        // The area still holds the previous reply, so it is filled anew; the whole of it goes out
        // with the request.
        area.fill(0xFF);
        WriteTransferHeader(Ident, area, request);
        size = int(area.size());
        ReadObject(Interface, Device, area, Ident, size);
        // A block of another length ends the download, since a short one would leave a gap of
        // zeros in the file.
        if (size != recordSize + request.Count)
            throw ETransferFileError(STransferBlockSize);
        ReadCheckedTransferHeader(Ident, std::span(area.data(), std::size_t(size)), request, echo);
        std::memcpy(file.data() + FileHeaderSize + request.Offset, area.data() + recordSize,
                    request.Count);
        remaining -= request.Count;
        request.Offset += request.Count;
    }
    // The data checksum is compared only from version 100 on; below that the data is taken without
    // it.
    if (header.Version >= 100 &&
        ModbusCRC16(file.constData() + FileHeaderSize, header.DataSize, 0xFFFF) != header.DataCRC)
        throw ETransferFileError(STransferDataCRC);
    Buffer = file;
    Size = int(file.size());
    return true;
}

void TDeviceIdentification::ReadIdentificationFile(TContainerInterface *Interface,
                                                   TContainerDevice *Device, QString &TypeName,
                                                   QString &DeviceID, QString &Name,
                                                   QString &Description, QString &Location)
{
    // Emptied before the download, so a text whose tag does not occur comes back empty and not
    // with the caller's old value.
    TypeName.clear();
    DeviceID.clear();
    Name.clear();
    Description.clear();
    Location.clear();
    QByteArray file;
    int size = 0;
    DownloadFile(Interface, Device, oiIdentificationFile, file, size);
    if (file.isEmpty())
        return;
    const auto *data = reinterpret_cast<const std::uint8_t *>(file.constData()) + FileHeaderSize;
    const qsizetype dataSize = file.size() - FileHeaderSize;
    qsizetype p = 0;
    // A record is a two-byte tag, low byte first, one length byte and the text. The condition asks
    // for at least one byte after these three, so an empty record at the very end is passed over.
    while (p + 3 < dataSize) {
        const std::uint16_t tag = std::uint16_t(data[p] | data[p + 1] << 8);
        const int length = data[p + 2];
        const qsizetype text = p + 3;
        // Moves on to the next record before this one is used: at p = 10 with length 5 the text
        // starts at 13 and the next record at 18. If that lies beyond the data the record is cut
        // short, and the walk ends.
        p += 3 + length;
        if (p > dataSize)
            break;
        const QString value =
            Windows1250ToUnicode(reinterpret_cast<const char *>(data + text), length);
        switch (tag) {
        case tagIdentName:
            Name = value;
            break;
        case tagIdentDeviceID:
            DeviceID = value;
            break;
        case tagIdentTypeName:
            TypeName = value;
            break;
        case tagIdentDescription:
            Description = value;
            break;
        case tagIdentLocation:
            Location = value;
            break;
        // Other tags are skipped by their length. When a tag occurs twice, the later text stands.
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Identification

QString TDeviceIdentification::ReadObjectText(TContainerInterface *Interface,
                                              TContainerDevice *Device, int Ident)
{
    std::array<std::uint8_t, TextBlockSize> block{};
    // The whole block is offered; the size that comes back limits the text, so bytes that were not
    // received are not read as part of it.
    int size = TextBlockSize;
    ReadObject(Interface, Device, block, Ident, size);
    return BlockText(block.data(), std::clamp(size, 0, TextBlockSize));
}

QString TDeviceIdentification::ReadRegisterText(TContainerInterface *Interface,
                                                TContainerDevice *Device, std::uint16_t Start)
{
    std::array<std::uint8_t, TextBlockSize> block{};
    int size = 0;
    // 32 registers are the 64 bytes of one block, already swapped into text order when
    // ReadRegisters returns.
    ReadRegisters(Interface, Device, Start, TextBlockSize / 2, block, size);
    return BlockText(block.data(), std::clamp(size, 0, TextBlockSize));
}

// Reads the code, then the texts in the way that code calls for, and stores them in Device. False
// stands for an EModbusError, which is also written to List when there is one; other exceptions
// that are not caught on the way go to the caller.
bool TDeviceIdentification::IdentifyDevice(QStringList *List, TContainerInterface *Interface,
                                           TContainerDevice *Device)
{
    try {
        std::array<std::uint8_t, 4> buffer{};
        int size = int(buffer.size());
        // Not best effort: the code decides how the texts are read, so a relay error here means
        // the device was not identified.
        ReadObject(Interface, Device, buffer, oiDeviceCode, size);
        const int code = buffer[0] | buffer[1] << 8;
        // dcNamedType only says that the type is given by name. The code that belongs to the name
        // is stored further down.
        if (code != dcNamedType)
            FNet.SetDeviceCode(Device, code);
        // The string reads of every branch but the file are best effort: what a device does
        // not answer keeps its old value and the device still counts as identified.
        // A relay's text is stored by the rule the file writer keeps, so that the tree, the
        // rows and the saved file show the same.
        const auto strings = [&](auto Read) {
            try {
                // Each text is stored as soon as it is read, so a failure at the third keeps the
                // new number and name and the old description and location. TRunCut is no
                // std::exception and passes through.
                Device->SetDeviceID(IniLineText(Read(0)));
                Device->SetName(IniLineText(Read(1)));
                Device->SetDescription(IniLineText(Read(2)));
                Device->SetLocation(IniLineText(Read(3)));
            } catch (const std::exception &) {
            }
        };
        switch (code) {
        // These codes get no text reads; the device keeps the texts it has.
        case 1:
        case 2:
            break;
        case dcRegisterIdent:
            // The texts lie 32 registers apart: number at 256, name at 288, description at 320,
            // location at 352.
            strings([&](int I) {
                return ReadRegisterText(Interface, Device, std::uint16_t(256 + 32 * I));
            });
            break;
        case dcNamedType: {
            IDeviceType &types = DeviceTypes();
            // Only a relay that refuses the type object (an error code of the server) keeps
            // its identification in the file. A failure without a code, where the server has
            // given up on the call (or any other failure of the call), ends the reads as it
            // does for the strings: the device keeps the code it answered and its old strings
            // and counts as identified.
            std::optional<QString> typeName;
            bool refused = false;
            try {
                typeName = ReadObjectText(Interface, Device, oiIdentTypeName);
            } catch (const EModbusError &) {
                refused = true;
            } catch (const std::exception &) {
            }
            if (typeName) {
                // Stored before the texts are read, so the code holds even when they fail.
                FNet.SetDeviceCode(Device, types.GetCodeByName(*typeName, dcNamedType));
                strings(
                    [&](int I) { return ReadObjectText(Interface, Device, oiIdentDeviceID + I); });
            } else if (refused) {
                QString type, id, name, description, location;
                // Not best effort like the reads above: a relay error in the download makes the
                // whole identification fail. The texts are set only after the file has been read
                // to its end, and one that is missing in it becomes empty.
                ReadIdentificationFile(Interface, Device, type, id, name, description, location);
                FNet.SetDeviceCode(Device, types.GetCodeByName(type, dcNamedType));
                Device->SetDeviceID(IniLineText(id));
                Device->SetName(IniLineText(name));
                Device->SetDescription(IniLineText(description));
                Device->SetLocation(IniLineText(location));
            } else {
                FNet.SetDeviceCode(Device, dcNamedType);
            }
            break;
        }
        default:
            strings([&](int I) { return ReadObjectText(Interface, Device, oiIdentDeviceID + I); });
            break;
        }
        // The type name is looked up by the device's stored code, because for a named type that
        // differs from the code read at the start.
        if (List)
            List->append(ResultRow(
                {Device->Name(), Interface->Name(),
                 QStringLiteral("rozpoznany: ") + DeviceTypes().GetName(Device->DeviceCode()),
                 Device->DeviceID()}));
        return true;
    } catch (const EModbusError &e) {
        if (List)
            List->append(ResultRow({Device->Name(), Interface->Name(), e.ErrorText}));
        return false;
    }
}

void TDeviceIdentification::TestConnections(TContainerSite *Site, TContainerDevice *Device,
                                            TContainerInterface *Interface)
{
    // Covers the ways out by exception; the normal way ends the wait itself before the result box.
    TWaitScope wait(*this);
    SetWait(true);
    QStringList list;
    // The count is asked again in each round and the link is held as a copy, since a wait inside
    // IdentifyDevice can let the configuration change.
    for (int i = 0; i < FNet.InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink link = FNet.GetInterfaceLink(i);
        // The filters add up, and a null one does not restrict. A device with two matching
        // interfaces is tested over both and gets two rows.
        if (Site && !FNet.HasSiteLink(link.Device, Site))
            continue;
        if ((Device && link.Device != Device) || (Interface && link.Interface != Interface))
            continue;
        IdentifyDevice(&list, link.Interface, link.Device);
    }
    SetWait(false);
    ShowInfoBox(list, QStringLiteral("Urządzenie|Interfejs| |Nr fabryczny"),
                QStringLiteral("Test połączeń"), QString(), MB_ICONINFORMATION, QLatin1Char('|'));
}

// ---------------------------------------------------------------------------------------------
// Identification writing

std::optional<std::uint32_t> TDeviceIdentification::ExpectedNumber(TContainerInterface *Interface,
                                                                   TContainerDevice *Device)
{
    // The device code decides where the number comes from: the registry, a text object or a
    // four-byte object. An empty result means there is nothing to compare a password with, and the
    // caller then refuses the write.
    const int code = Device->DeviceCode();
    if (code == dcRegisterIdent) {
        // These devices hold no number of their own; one built in would be the same password
        // in every copy of the program.
        QString text;
        if (!RegReadString(FNet.RegistrySoftKey(), IdentAccessCodeValue, text))
            return std::nullopt;
        // Does not raise: registry text that is not a number counts like a missing value.
        return ParseNumber(text);
    }
    if (code >= dcTextAccessCodeFirst && code <= dcTextAccessCodeLast) {
        std::array<std::uint8_t, 8> text{};
        int size = int(text.size());
        ReadObject(Interface, Device, text, oiAccessCodeText, size);
        // Text from the device that is not a number raises an EConvertError, unlike the
        // registry's.
        return NumberOf(BlockText(text.data(), std::clamp(size, 0, int(text.size()))), false);
    }
    std::array<std::uint8_t, 4> number{};
    int size = int(number.size());
    ReadObject(Interface, Device, number, oiAccessCode, size);
    // With fewer than four bytes the rest would stay zero, and a different, smaller number would
    // be expected.
    if (size != int(number.size()))
        Check(Interface, Device, ModbusResult(mbeDataLength));
    // Low byte first: D2 04 00 00 is 1234.
    return std::uint32_t(number[0]) | std::uint32_t(number[1]) << 8 |
           std::uint32_t(number[2]) << 16 | std::uint32_t(number[3]) << 24;
}

void TDeviceIdentification::SaveIdentification(TContainerSite *Site, TContainerDevice *Device,
                                               TContainerInterface *Interface)
{
    TWaitScope wait(*this);
    // The remember choice is valid for one run, so nothing of an earlier one may still stand here.
    FRemember = false;
    FRememberedNumber.reset();
    QStringList list;
    SetWait(true);
    // Gathered before the first write, so the links are not being walked while relays and password
    // prompts are waited for.
    std::vector<std::pair<TContainerSite *, TContainerDevice *>> pairs;
    if (Site && !Device) {
        // A site alone stands for all its devices, and a device alone for one pair with each site
        // that holds it.
        for (int i = 0; i < FNet.SiteLinkCount(); ++i)
            if (FNet.GetSiteLink(i).Site == Site)
                pairs.emplace_back(Site, FNet.GetSiteLink(i).Device);
    } else if (Site) {
        pairs.emplace_back(Site, Device);
    } else if (Device) {
        for (int i = 0; i < FNet.SiteLinkCount(); ++i)
            if (FNet.GetSiteLink(i).Device == Device)
                pairs.emplace_back(FNet.GetSiteLink(i).Site, Device);
        // A device without a site is written as well, with an empty location.
        if (pairs.empty())
            pairs.emplace_back(nullptr, Device);
    } else if (Interface) {
        // These pairs carry no site, so the location written to the devices is empty.
        for (int i = 0; i < FNet.InterfaceLinkCount(); ++i)
            if (FNet.GetInterfaceLink(i).Interface == Interface)
                pairs.emplace_back(nullptr, FNet.GetInterfaceLink(i).Device);
    } else {
        // Appended without ResultRow, which would turn the separator inside this text into a
        // slash.
        list.append(SNothingToWrite);
    }
    for (const auto &[site, device] : pairs)
        SaveDeviceIdentification(list, site, Interface, device);
    SetWait(false);
    ShowInfoBox(list, QStringLiteral("Urządzenie|Interfejs| "),
                QStringLiteral("Zapis danych identyfikacyjnych"), QString(), MB_ICONINFORMATION,
                QLatin1Char('|'));
    FRememberedNumber.reset();
}

void TDeviceIdentification::SaveDeviceIdentification(QStringList &List, TContainerSite *Site,
                                                     TContainerInterface *Interface,
                                                     TContainerDevice *Device)
{
    // Reads the device code only to see whether the device answers. An ordinary failure means no;
    // TRunCut passes through and ends the run.
    const auto reaches = [&](TContainerInterface *Candidate) {
        std::array<std::uint8_t, 4> code{};
        int size = int(code.size());
        try {
            ReadObject(Candidate, Device, code, oiDeviceCode, size);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    TContainerInterface *via = nullptr;
    if (Interface) {
        if (reaches(Interface))
            via = Interface;
    } else {
        // The first linked interface that answers is used, and the ones after it are not tried.
        for (int i = 0; i < FNet.InterfaceLinkCount() && !via; ++i) {
            const TDeviceInterfaceLink link = FNet.GetInterfaceLink(i);
            if (link.Device == Device && reaches(link.Interface))
                via = link.Interface;
        }
    }
    if (!via) {
        List.append(ResultRow({Device->Name(), SNoConnection}));
        return;
    }
    // The separator at the end opens the third field, so the outcome can be appended as it is.
    const QString row = ResultRow({Device->Name(), via->Name()}) + QLatin1Char('|');
    // Without a remembered choice a password prompt is due, so the wait form goes before it.
    if (!FRemember && FWaitShown)
        SetWait(false);
    try {
        // Read before the prompt, so the user is not asked for a password where no number exists.
        const std::optional<std::uint32_t> expected = ExpectedNumber(via, Device);
        if (!expected) {
            List.append(row + SNoWriteRights);
            return;
        }
        // The remember choice stands for the number that was proved, not for any device.
        if (!FRemember || FRememberedNumber != expected) {
            // Also reached while a choice is remembered, if this device expects another number:
            // with 1234 proved, further devices with 1234 pass without a prompt, one with 5678
            // asks again. The wait form may then still be showing.
            if (FWaitShown)
                SetWait(false);
            QString password;
            // A copy, so that cancelling the prompt leaves the earlier choice in place.
            bool remember = FRemember;
            if (!ShowLoginDialog(
                    Device->Name() + QStringLiteral(u"; Weryfikacja uprawnień"),
                    QStringLiteral(u"Operacja zapisu danych identyfikacyjnych chroniona\njest "
                                   u"hasłem numerycznym zakodowanym w urządzeniu"),
                    password, true, remember)) {
                List.append(row + SNoWriteRights);
                return;
            }
            const std::uint32_t typed = NumberOf(password, true);
            password.fill(QLatin1Char(' '));
            if (typed != *expected) {
                // A wrong number drops an earlier proved one as well, so the next device asks
                // again.
                FRemember = false;
                FRememberedNumber.reset();
                List.append(row + SNoWriteRights);
                return;
            }
            FRemember = remember;
            if (remember)
                FRememberedNumber = typed;
            else
                FRememberedNumber.reset();
            // On again for the writes, and left on for the next device's probe.
            SetWait(true);
        }
        const QString location = Site ? Site->Name() : QString();
        // The order is the addressing: items 0 to 2 go to registers 288, 320 and 352, where
        // IdentifyDevice reads name, description and location. The number at 256 is not written.
        const QString texts[3] = {Device->Name(), Device->Description(), location};
        const bool registers = Device->DeviceCode() == dcRegisterIdent;
        for (int i = 0; i < 3; ++i) {
            // Built anew for each text, as a write brings bytes back into its block. Registers are
            // padded with zeros, objects with 0xFF.
            std::array<std::uint8_t, TextBlockSize> block =
                TextBlock(texts[i], registers ? 0x00 : 0xFF);
            int size = TextBlockSize;
            if (registers)
                WriteRegisters(via, Device, std::uint16_t(288 + 32 * i), TextBlockSize / 2, block,
                               size);
            else
                WriteObject(via, Device, block, oiIdentName + i, size);
        }
        // Reached only after all three texts went out. A failure on the way leaves the earlier
        // ones written.
        List.append(row + SWritten);
    } catch (const EModbusError &e) {
        // Only a refusal by the device itself becomes a row; another Modbus error ends the run for
        // the remaining devices too and is shown by Guarded.
        if (!IsExceptionResponse(e.Code))
            throw;
        List.append(row + SNoIdentSupport);
    } catch (const EAbort &) {
        // The server gave up on a call without a code: this device is not written, the run
        // goes on with the next one.
        List.append(row + SNoWriteRights);
    }
}

// ---------------------------------------------------------------------------------------------
// Automatic configuration

TContainerSite *TDeviceIdentification::SiteNamed(const QString &Name)
{
    // An existing site of that name is reused, so several devices with the same location end up in
    // one site.
    const int index = FNet.IndexOfSiteName(Name);
    if (index >= 0)
        return FNet.Site(index);
    TContainerSite *site = FNet.AddSite();
    site->SetName(Name);
    return site;
}

void TDeviceIdentification::AutoConfigure(TContainerSite *Site, TContainerDevice *Concentrator,
                                          TContainerInterface *Interface, bool &Reached)
{
    TWaitScope wait(*this);
    // Stays false until the concentrator has answered; before that no site, link or device is
    // added or removed.
    Reached = false;
    // Abort raises EAbort, which Guarded swallows, so declining ends the command without a further
    // message.
    if (ShowMessageBox(SAutoConfigQuestion, SAutoConfigCaption, MB_ICONQUESTION | MB_YESNO) !=
        IDYES)
        Abort();
    QStringList list;
    SetWait(true);
    TContainerInterface *via = nullptr;
    if (Interface) {
        // No list is passed, so the concentrator itself gets no row in the result.
        if (IdentifyDevice(nullptr, Interface, Concentrator))
            via = Interface;
    } else {
        // Collected first, because identifying can wait and the links may change under a running
        // index.
        std::vector<TContainerInterface *> candidates;
        for (int i = 0; i < FNet.InterfaceLinkCount(); ++i)
            if (FNet.GetInterfaceLink(i).Device == Concentrator)
                candidates.push_back(FNet.GetInterfaceLink(i).Interface);
        for (TContainerInterface *candidate : candidates)
            if (IdentifyDevice(nullptr, candidate, Concentrator)) {
                via = candidate;
                break;
            }
    }
    if (!via) {
        SetWait(false);
        ShowMessageBox(SNoConcentrator, SAutoConfigCaption, MB_ICONSTOP);
        Abort();
    }
    Reached = true;

    // The chosen site comes first, then one the concentrator already belongs to, then one named
    // after its location. If none of these gives a site, it stays without one.
    TContainerSite *site = Site ? Site : FNet.SiteOfDevice(Concentrator);
    if (!site && !Concentrator->Location().trimmed().isEmpty())
        site = SiteNamed(Concentrator->Location().trimmed());
    if (site && !FNet.HasSiteLink(Concentrator, site))
        FNet.AddSiteLink(Concentrator, site);

    // One bit for each address from 0 to 255; a set bit marks a device that the concentrator
    // serves.
    std::array<std::uint8_t, 32> bitmap{};
    int size = int(bitmap.size());
    ReadObject(via, Concentrator, bitmap, oiDeviceList, size);

    // The devices already there, each once, from the last link to the first; the walk
    // removes links, so they are taken first.
    std::vector<TContainerDevice *> present;
    for (int i = FNet.InterfaceLinkCount() - 1; i >= 0; --i) {
        const TDeviceInterfaceLink link = FNet.GetInterfaceLink(i);
        if (link.Interface == via && link.Device != Concentrator &&
            std::find(present.begin(), present.end(), link.Device) == present.end())
            present.push_back(link.Device);
    }
    for (TContainerDevice *device : present) {
        const int address = device->ModbusAddress();
        // An address outside this range has no bit, and testing it would raise; such a device
        // counts as not served.
        const bool inRange = address >= 0 && address <= 255;
        if (inRange && TestAddressBit(bitmap, address)) {
            // Still served: the entry is refreshed in place and keeps its links.
            IdentifyDevice(&list, via, device);
        } else {
            // Not served here: it leaves this interface; only a device that has no other
            // interface leaves the configuration.
            FNet.RemoveInterfaceLinks(device, via);
            int other = -1;
            if (!FNet.NextInterfaceOfDevice(device, ++other)) {
                // The links go before the device, so that none is left naming a deleted entry.
                FNet.RemoveInterfaceLinks(device, nullptr);
                FNet.RemoveSiteLinks(device, nullptr);
                FNet.DeleteDevice(FNet.IndexOfDevice(device));
            }
        }
        // Handled addresses are cleared, which leaves only those without an entry for the loop
        // below. A second device with the same address finds the bit cleared and is treated as not
        // served.
        if (inRange)
            SetAddressBit(bitmap, address, false);
    }
    // The concentrator's own address on this interface is served by the concentrator itself.
    const int own = Concentrator->ModbusAddress();
    if (own >= 0 && own <= 255)
        SetAddressBit(bitmap, own, false);
    // 1 to 247 are the addresses Modbus gives to single devices; bits outside them create nothing.
    // If 3, 7 and 12 were served and 7 was present, 3 and 12 are added here.
    for (int address = 1; address <= 247; ++address) {
        if (!TestAddressBit(bitmap, address))
            continue;
        TContainerDevice *device = FNet.AddDevice(0);
        // The address has to be set before IdentifyDevice, whose accesses are sent to it. A device
        // that does not answer stays in the configuration, and its row shows the error.
        device->SetModbusAddress(address);
        FNet.AddInterfaceLink(device, via);
        IdentifyDevice(&list, via, device);
    }
    // Runs after the identification, since the locations have only now been read from the devices.
    // One without a location is linked to no further site.
    for (int i = 0; i < FNet.InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink link = FNet.GetInterfaceLink(i);
        const QString location = link.Device->Location().trimmed();
        if (link.Interface != via || link.Device == Concentrator || location.isEmpty())
            continue;
        TContainerSite *own = SiteNamed(location);
        // Keeps a repeated run from linking the same pair twice.
        if (!FNet.HasSiteLink(link.Device, own))
            FNet.AddSiteLink(link.Device, own);
    }
    SetWait(false);
    ShowInfoBox(list, QStringLiteral("Urządzenie|Interfejs| "), SAutoConfigCaption,
                QStringLiteral(u"Koncentrator obsługuje następujące urządzenia:"),
                MB_ICONINFORMATION, QLatin1Char('|'));
}

// ---------------------------------------------------------------------------------------------
// Commands

void TDeviceIdentification::ShowNothingSelected(const QString &Caption)
{
    ShowMessageBox(SNothingSelected, Caption, MB_ICONINFORMATION);
}

void TDeviceIdentification::TestConnect(TContainerSite *Site, TContainerDevice *Device,
                                        TContainerInterface *Interface,
                                        const std::function<void()> &Changed)
{
    Guarded([&] {
        TestConnections(Site, Device, Interface);
        // Runs only when the test did not raise, and inside Guarded, so a failure of the callback
        // is shown in the same way.
        if (Changed)
            Changed();
    });
    if (FWaitShown)
        SetWait(false);
}

void TDeviceIdentification::SaveIdentificationCommand(TContainerSite *Site,
                                                      TContainerDevice *Device,
                                                      TContainerInterface *Interface)
{
    Guarded([&] { SaveIdentification(Site, Device, Interface); });
    // Guarded does not pass on the errors it handles, so this also runs after a failed write, and
    // the remembered number does not outlast the command.
    FRemember = false;
    FRememberedNumber.reset();
    if (FWaitShown)
        SetWait(false);
}

void TDeviceIdentification::AutoConfigCommand(TContainerSite *Site, TContainerDevice *Device,
                                              TContainerInterface *Interface,
                                              const std::function<void()> &Changed)
{
    Guarded([&] {
        bool reached = false;
        // Device must not be null. For one that is no concentrator nothing is configured, and only
        // Changed runs.
        if (Device->DeviceCode() == dcConcentrator) {
            try {
                AutoConfigure(Site, Device, Interface, reached);
            } catch (...) {
                // Sites and devices may have been added or deleted: the tree must not keep
                // rows of deleted ones, whatever the error.
                if (FWaitShown)
                    SetWait(false);
                // Called here because the throw below skips the call at the end, so Changed is
                // reached once on either path. Before reached is true there are no added or
                // deleted rows to follow.
                if (reached && Changed)
                    Changed();
                throw;
            }
        }
        if (Changed)
            Changed();
    });
    if (FWaitShown)
        SetWait(false);
}
