/*
 * Runs Modbus requests over a serial device in three framings: RTU, ASCII and a USER format with a
 * length field. BuildFrame fills Frame and FrameLength, Exchange sends them and overwrites the
 * same buffer with the reply, and ParseReply checks that and copies the data out, so the three
 * must run in this order with Mode, SlaveAddress and FunctionCode unchanged. Failures of a request
 * leave as EModbusError through RaiseModbusError. The driver's event thread only sets
 * PendingLineError, which StoreByte raises at the next byte received. The rest keeps the line
 * settings and presents them as indexed properties.
 */
#include "ModbusOnCOMObj.h"

#include "CRCUnit.h"
#include "ModbusDiagnostic.h"
#include "ModbusTypes.h"
#include "serial/SerialDevices.h"

#include <QCoreApplication>

#include <chrono>
#include <mutex>
#include <thread>

// Guards PortList, which all port objects of the process share; readers get a copy made under the
// lock, not a reference.
static std::mutex PortListLock;
static QString PortList;

QString SerialPortList()
{
    std::lock_guard<std::mutex> guard(PortListLock);
    return PortList;
}

void SetSerialPortList(const QString &List)
{
    std::lock_guard<std::mutex> guard(PortListLock);
    PortList = List;
}

void EnumerateSerialPorts()
{
    // The devices are probed without the lock, so readers get the old list until the finished one
    // replaces it. The comma is the separator at which GetProperty splits the list again.
    QStringList found;
    for (const QString &path : SerialDeviceCandidates())
        if (SerialDeviceAvailable(path))
            found.append(path);
    SetSerialPortList(found.join(QLatin1Char(',')));
}

static QString Translated(const char *Text)
{
    return QCoreApplication::translate("ModbusOnCOMObj", Text);
}

static void SleepMSecs(int Milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// The silence that ends an RTU frame, by rate index: three and a half characters, never less
// than what slow relays need to see between frames.
static const int RTUGaps[16] = {100, 100, 100, 80, 80, 80, 60, 30, 25, 20, 20, 20, 1, 1, 1, 1};

static const char HexDigits[] = "0123456789ABCDEF";

static int HexValue(std::uint8_t C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    // Lower-case digits count as invalid too, so an ASCII reply with "fc" as its checksum ends in
    // mbeBadCharacter.
    return -1;
}

// ---------------------------------------------------------------------------------------------

TModbusOnCOM::TModbusOnCOM(TModbusDiagnostic *Diagnostic)
    : TCustomModbus(Diagnostic), Comm(std::make_unique<TXModem>())
{
    InterfaceType = niCOM;
    Comm->SetDeviceName(QStringLiteral("COM1"));
    Comm->SetBaudRate(br38400);
    Comm->DataControl()->SetParity(paNone);
    Comm->DataControl()->SetDataBits(db8);
    Comm->DataControl()->SetStopBits(sb1);
    Comm->Timeouts()->SetWriteMultiplier(1000);
    // WriteTimeLimit adds this constant to the time a frame needs on the line: it is the slack of
    // every write, in milliseconds.
    Comm->Timeouts()->SetWriteConstant(1500);
    // Line events are handled on the driver's own thread.
    Comm->SetSynchronize(false);
    Comm->OnCommEvent = [this](TXCustomComm *Sender, TDeviceEvents Events) {
        LineEvent(Sender, Events);
    };
    AutoClose = true;
    TimeAutoClose = 3000;
}

TModbusOnCOM::~TModbusOnCOM()
{
    // The driver's event thread calls back into this object: it ends first.
    try {
        // Closes the driver directly: the Close method would log and could raise EModbusError,
        // which the handler below does not catch and a destructor must not let out.
        if (Comm->IsOpen())
            Comm->Close();
    } catch (const EDeviceError &) {
        // Closed by another thread meanwhile.
    }
    Comm->OnCommEvent = nullptr;
}

// The device name is not taken over: the port keeps its device and only adopts the other object's
// format, timeout and mode. The setters of the line format skip a value that is already set, so
// repeated requests with the same settings leave the open device alone.
void TModbusOnCOM::Assign(const TCustomModbus *Source)
{
    TCustomModbus::Assign(Source);
    const auto *source = dynamic_cast<const TModbusOnCOM *>(Source);
    // A source of another line type contributes just the settings that the base class copied.
    if (!source)
        return;
    SetBaudRate(source->GetBaudRate());
    SetParity(source->GetParity());
    SetStopBits(source->GetStopBits());
    SetDataBits(source->GetDataBits());
    SetResponseTimeout(source->ResponseTimeout);
    SetMode(source->Mode);
}

void TModbusOnCOM::GetProtocolName(QString &Name)
{
    Name = QStringLiteral("Modbus");
}

// LockPort waits MutexWait plus 3000 ms, so both values change together: with a timeout of 2000 a
// request waits up to 5000 ms for the port.
void TModbusOnCOM::SetResponseTimeout(int Value)
{
    ResponseTimeout = Value;
    MutexWait = Value;
}

TBaudRate TModbusOnCOM::GetBaudRate() const
{
    return Comm->BaudRate();
}
TDataBits TModbusOnCOM::GetDataBits() const
{
    return Comm->DataControl()->DataBits();
}
TParity TModbusOnCOM::GetParity() const
{
    return Comm->DataControl()->Parity();
}
TStopBits TModbusOnCOM::GetStopBits() const
{
    return Comm->DataControl()->StopBits();
}

// Applies a line setting: on an open port at once, in one update of the device. A setting
// the device refuses closes the port, so that the next request opens it anew and reports the
// refusal instead of running on with the old format.
template <typename F> static void ChangeLine(TModbusOnCOM &Port, F Set)
{
    if (!Port.Comm->IsOpen()) {
        Set();
        return;
    }
    Port.Comm->BeginUpdate();
    Set();
    if (!Port.Comm->EndUpdate())
        Port.Close();
}

void TModbusOnCOM::SetBaudRate(TBaudRate Value)
{
    if (Value != GetBaudRate())
        ChangeLine(*this, [&] { Comm->SetBaudRate(Value); });
}

void TModbusOnCOM::SetDataBits(TDataBits Value)
{
    if (Value != GetDataBits())
        ChangeLine(*this, [&] { Comm->DataControl()->SetDataBits(Value); });
}

void TModbusOnCOM::SetParity(TParity Value)
{
    if (Value != GetParity())
        ChangeLine(*this, [&] { Comm->DataControl()->SetParity(Value); });
}

void TModbusOnCOM::SetStopBits(TStopBits Value)
{
    if (Value != GetStopBits())
        ChangeLine(*this, [&] { Comm->DataControl()->SetStopBits(Value); });
}

void TModbusOnCOM::GetDeviceName(QString &Name) const
{
    Name = StripDevicePrefix(Comm->DeviceName());
}

void TModbusOnCOM::SetDeviceName(const QString &Name)
{
    const QString name = StripDevicePrefix(Name);
    QString current;
    GetDeviceName(current);
    // Both names are compared without their prefix, so a name that differs only there keeps the
    // port open. The comparison is case sensitive: other capitals do close the line.
    if (current == name)
        return;
    // Closed before the rename, so that the log line of the close still carries the old port name.
    Close();
    Comm->SetDeviceName(name);
}

void TModbusOnCOM::GetPortName(QString &Name)
{
    Name = Comm->DeviceName();
}

bool TModbusOnCOM::IsOpen()
{
    return Comm->IsOpen();
}

void TModbusOnCOM::PurgeLine()
{
    if (Comm->IsOpen()) {
        Comm->PurgeInput();
        Comm->PurgeOutput();
    }
}

bool TModbusOnCOM::ReadByte(std::uint8_t &Value)
{
    // With a time limit of 0 this takes only a byte that is already queued and returns false when
    // there is none.
    return Comm->Read(&Value, 1, 0) == 1;
}

// Runs on the driver's thread, so it must neither raise nor touch the frame. It leaves a mark,
// which the request thread turns into an exception.
void TModbusOnCOM::LineEvent(TXCustomComm *, TDeviceEvents Events)
{
    if (Events.Contains(deError))
        PendingLineError = mbeCharacterFrame;
}

// The purge comes first because RaiseModbusError throws; a failure of the purge itself is dropped
// so that the original error gets reported.
void TModbusOnCOM::AfterDriverError(const EDeviceError &Error)
{
    try {
        PurgeLine();
    } catch (const EDeviceError &) {
        // The device is gone; the error below says why.
    }
    Log(QStringLiteral("E:") + Error.Message);
    RaiseModbusError(mbeDriverBase + Error.ErrorCode);
}

void TModbusOnCOM::Open()
{
    // Set even when the port is already open, which puts off its closing for idleness. Without a
    // device name the call returns without an error and the port stays closed.
    LastTick = MonotonicMSecs();
    if (Comm->IsOpen() || Comm->DeviceName().isEmpty())
        return;
    try {
        Comm->Open();
        Log(Translated(QT_TRANSLATE_NOOP("ModbusOnCOMObj", "Port otwarty")));
        Comm->SetDTR(true);
        Comm->SetRTS(true);
        PurgeLine();
    } catch (const EDeviceError &e) {
        AfterDriverError(e);
    }
}

void TModbusOnCOM::Close()
{
    try {
        if (Comm->IsOpen()) {
            Comm->Close();
            Log(Translated(QT_TRANSLATE_NOOP("ModbusOnCOMObj", "Port zamknięty")));
        }
        LastTick = MonotonicMSecs();
    } catch (const EDeviceError &e) {
        // Must precede AfterDriverError, which throws and would skip it.
        LastTick = MonotonicMSecs();
        AfterDriverError(e);
    }
}

int TModbusOnCOM::OptionCount()
{
    return Mode == mmUSER && GetBaudRate() == br4800 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Channel properties

void TModbusOnCOM::GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style)
{
    // The base class clears the outputs, so an index not handled below still returns defined
    // values.
    TCustomModbus::GetProperty(Index, ListItems, ItemIndex, Style);
    const auto choiceText = [&](const QString &Text, int Item) {
        ListItems = Text;
        ItemIndex = Item;
        // Style 2 goes with a list to choose from, style 1 with the single value of piTimeout.
        // SetProperty reads ItemIndex for the enum choices but Text for the device name, whose
        // position depends on the ports found.
        Style = 2;
    };
    const auto choice = [&](const QStringList &Items, int Item) {
        choiceText(StringsToCommaText(Items), Item);
    };
    // The lists that no translation changes, in comma text once: clients ask for them at
    // every read of a configuration.
    static const QString baudRates = StringsToCommaText(BaudRateNames());
    static const QString dataBits = StringsToCommaText(DataBitsNames());
    static const QString stopBits = StringsToCommaText(StopBitsNames());
    switch (Index) {
    case piDeviceName: {
        // A list with ports in it is reused until it is replaced; an empty one is searched for
        // again at every read.
        if (SerialPortList().isEmpty())
            EnumerateSerialPorts();
        QStringList ports = SerialPortList().split(QLatin1Char(','), Qt::SkipEmptyParts);
        QString current;
        GetDeviceName(current);
        // The channel's own device looked up once, not again for every port of the list.
        const QString currentPath = SerialDevicePath(current);
        int item = -1;
        for (int i = 0; i < ports.size(); ++i)
            if (SerialDevicePath(ports[i]).compare(currentPath, Qt::CaseInsensitive) == 0) {
                // The channel's own spelling ("COM1" for /dev/ttyS0), so that choosing it
                // changes nothing.
                ports[i] = current;
                item = i;
                break;
            }
        // A configured device that was not found stays visible: with two ports listed it is
        // appended as item 2 and selected.
        if (item < 0 && !current.isEmpty()) {
            ports.append(current);
            item = int(ports.size()) - 1;
        }
        choice(ports, item);
        break;
    }
    case piBaudrate:
        choiceText(baudRates, GetBaudRate());
        break;
    case piDataBits:
        choiceText(dataBits, GetDataBits());
        break;
    case piParity:
        choice(ParityNames(), GetParity());
        break;
    case piStopbits:
        choiceText(stopBits, GetStopBits());
        break;
    case piMode:
        choice(ModbusModeNames(), Mode);
        break;
    case piTimeout:
        ListItems = StringsToCommaText({QString::number(ResponseTimeout)});
        ItemIndex = 0;
        Style = 1;
        break;
    default:
        break;
    }
}

// A choice outside its list is refused: the index would become a line setting that no device
// knows.
static void CheckItem(int ItemIndex, int Count)
{
    if (ItemIndex < 0 || ItemIndex >= Count)
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(ItemIndex));
}

void TModbusOnCOM::SetProperty(int Index, const QString &Text, int ItemIndex)
{
    switch (Index) {
    case piInterfaceName:
        SetInterfaceName(Text.trimmed());
        break;
    case piDeviceName:
        SetDeviceName(Text);
        break;
    case piBaudrate:
        CheckItem(ItemIndex, brCustom + 1);
        SetBaudRate(TBaudRate(ItemIndex));
        break;
    case piDataBits:
        CheckItem(ItemIndex, db8 + 1);
        SetDataBits(TDataBits(ItemIndex));
        break;
    case piParity:
        CheckItem(ItemIndex, paSpace + 1);
        SetParity(TParity(ItemIndex));
        break;
    case piStopbits:
        CheckItem(ItemIndex, sb2 + 1);
        SetStopBits(TStopBits(ItemIndex));
        break;
    case piMode:
        CheckItem(ItemIndex, mmUSER + 1);
        SetMode(ModbusMode(ItemIndex));
        break;
    case piTimeout:
        // No limits are applied here. Text that is not an integer raises before the setting is
        // touched.
        SetResponseTimeout(IntegerPropertyValue(Text));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Framing

void TModbusOnCOM::BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    switch (Mode) {
    case mmASCII:
        BuildASCIIFrame(PDU, Length);
        break;
    case mmUSER:
        BuildUSERFrame(PDU, Length);
        break;
    default:
        BuildRTUFrame(PDU, Length);
        break;
    }
}

void TModbusOnCOM::BuildRTUFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    // The frame adds four bytes to the PDU (address, function and two of checksum), so Length may
    // be FrameSize - 4 at most. RaiseModbusError throws, hence no return after it.
    if (Length >= FrameSize - 3)
        RaiseModbusError(mbeFrameCapacity);
    Frame.fill(0);
    Frame[0] = SlaveAddress;
    Frame[1] = FunctionCode;
    std::copy_n(PDU.begin(), Length, Frame.begin() + 2);
    // Each frame carries its own checksum state: two ports may build frames at once.
    const std::uint16_t crc = ModbusCRC16(Frame.data(), Length + 2, 0xFFFF);
    // The high byte of the result goes first. ParseRTUReply compares in the same order, so the two
    // must change together.
    Frame[Length + 2] = crc >> 8;
    Frame[Length + 3] = crc & 0xFF;
    FrameLength = Length + 4;
}

void TModbusOnCOM::BuildASCIIFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    // Each byte takes two characters: the longest PDU allowed, 2043 bytes, gives 1 + 2 * (2 + 2043
    // + 1) + 2 = 4095 characters.
    if (Length >= 2044)
        RaiseModbusError(mbeFrameCapacity);
    Frame.fill(0);
    int at = 0;
    std::uint8_t sum = 0;
    const auto put = [&](std::uint8_t Byte) {
        Frame[at++] = HexDigits[Byte >> 4];
        Frame[at++] = HexDigits[Byte & 0x0F];
    };
    Frame[at++] = ':';
    const std::uint8_t address = SlaveAddress;
    put(address);
    put(FunctionCode);
    sum = std::uint8_t(address + FunctionCode);
    for (int i = 0; i < Length; ++i) {
        put(PDU[i]);
        sum += PDU[i];
    }
    // The checksum makes all bytes add up to 0 modulo 256. Address 1, function 3 and no data give
    // the sum 4 and the checksum FC, so the frame is ":0103FC" with CR LF.
    put(std::uint8_t(-sum));
    Frame[at++] = '\r';
    Frame[at++] = '\n';
    FrameLength = at;
}

void TModbusOnCOM::BuildUSERFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    if (FunctionCode == 0) {
        // A raw frame: the caller's bytes as they stand.
        if (Length > FrameSize)
            RaiseModbusError(mbeFrameCapacity);
        Frame.fill(0);
        std::copy_n(PDU.begin(), Length, Frame.begin());
        FrameLength = Length;
        return;
    }
    if (Length > FrameSize - 6)
        RaiseModbusError(mbeFrameCapacity);
    Frame.fill(0);
    Frame[0] = 0xFF;
    Frame[1] = SlaveAddress;
    Frame[2] = FunctionCode;
    // The length counts the PDU and the checksum, low byte first. Address 1, function 3 and the
    // PDU 00 05 give FF 01 03 03 00 00 05 F4: the sum without the start mark FF is 0C, and its
    // negative is F4.
    const int length = Length + 1;
    Frame[3] = length & 0xFF;
    Frame[4] = length >> 8;
    std::copy_n(PDU.begin(), Length, Frame.begin() + 5);
    std::uint8_t sum = 0;
    for (int i = 1; i < 5 + Length; ++i)
        sum += Frame[i];
    Frame[5 + Length] = std::uint8_t(-sum);
    FrameLength = Length + 6;
}

// ---------------------------------------------------------------------------------------------
// Exchanges

void TModbusOnCOM::Exchange()
{
    QString hex;
    HexText(Frame.data(), std::uint16_t(FrameLength), hex);
    Log(QStringLiteral("Q:") + hex);
    try {
        // The inner try turns a driver error into an EModbusError, so that the outer handler logs
        // it just as it logs a timeout or an overflow raised by the exchange itself.
        try {
            switch (Mode) {
            case mmASCII:
                ExchangeASCII();
                break;
            case mmUSER:
                ExchangeUSER();
                break;
            default:
                ExchangeRTU();
                break;
            }
        } catch (const EDeviceError &e) {
            RaiseModbusError(mbeDriverBase + e.ErrorCode);
        }
        HexText(Frame.data(), std::uint16_t(FrameLength), hex);
        Log(QStringLiteral("R:") + hex);
    } catch (const EModbusError &e) {
        Log(QStringLiteral("E:") + e.ErrorText + e.CodeText);
        throw;
    }
}

int TModbusOnCOM::RTUGap() const
{
    const TBaudRate rate = GetBaudRate();
    // A rate beyond brCustom uses the entry of brCustom, which keeps the index inside the table. A
    // modem line gets 10 ms more.
    const int gap = RTUGaps[rate <= brCustom ? rate : brCustom];
    return InterfaceType == niMODEM ? gap + 10 : gap;
}

// Time for Count bytes on the line, rounded up, plus the write constant. Eight bytes at 9600 baud
// take 88000 / 9600, so 10 ms, and with the constant of 1500 the limit is 1510 ms. A rate of 0
// counts as 1 to avoid dividing by zero, and 64 bits keep the product from overflowing.
std::uint32_t TModbusOnCOM::WriteTimeLimit(int Count) const
{
    const std::uint32_t rate = std::max<std::uint32_t>(Comm->BaudValue(), 1);
    // Eleven bits a character at most: start, eight data, parity, stop.
    const std::uint64_t line = (std::uint64_t(Count) * 11 * 1000 + rate - 1) / rate;
    return Comm->Timeouts()->WriteConstant() +
           std::uint32_t(std::min<std::uint64_t>(line, 1u << 30));
}

void TModbusOnCOM::DiscardStaleInput(int Pause)
{
    // Bytes before the request are a late reply to an earlier one or another master's
    // traffic. A line that never falls silent must not hold the port for ever: after the
    // response timeout the request gives up as if the port had stayed taken.
    const std::int64_t start = MonotonicMSecs();
    // The pause lets more of a frame in progress arrive, so that the purge discards it together
    // with its beginning.
    while (Comm->InQueueCount() > 0) {
        if (MonotonicMSecs() - start > ResponseTimeout)
            RaiseModbusError(mbePortBusy);
        SleepMSecs(Pause);
        PurgeLine();
    }
}

void TModbusOnCOM::WriteFrame(bool WithText)
{
    // The frame may be longer than the output queue: the write waits for the line to drain,
    // as long as the line needs for the frame and the write constant besides.
    const std::uint32_t limit = WriteTimeLimit(FrameLength);
    const std::uint32_t written = Comm->Write(Frame.data(), FrameLength, limit);
    const auto shortWrite = [&](std::uint32_t Sent) {
        RaiseModbusError(10055,
                         WithText ? QStringLiteral("Sending %1, Send %2").arg(FrameLength).arg(Sent)
                                  : QString());
    };
    // shortWrite does not return, since its code is not 0; the wait below therefore starts only
    // when the driver has accepted the whole frame.
    if (written != std::uint32_t(FrameLength))
        shortWrite(written);
    // Accepted bytes may still be queued. The limit runs anew from here, and the wait makes the
    // response time start only after the queue is empty.
    const std::int64_t start = MonotonicMSecs();
    for (;;) {
        const std::uint32_t queued = Comm->OutQueueCount();
        if (queued == 0)
            break;
        // With 8 bytes in the frame and 3 still queued, 5 are reported as sent. The minimum keeps
        // the unsigned difference from wrapping when the queue holds more than the frame.
        if (MonotonicMSecs() - start > limit)
            shortWrite(std::uint32_t(FrameLength) - std::min<std::uint32_t>(queued, FrameLength));
        SleepMSecs(1);
    }
}

// Waits up to the response timeout for the reply to begin; the bytes after it have the limits of
// their framing. A negative timeout counts as 0, because as an unsigned number it would become a
// very long wait.
std::uint8_t TModbusOnCOM::FirstByte()
{
    const std::int64_t t0 = MonotonicMSecs();
    std::uint8_t value = 0;
    if (Comm->Read(&value, 1, std::uint32_t(std::max(0, int(ResponseTimeout)))) == 0)
        RaiseModbusError(mbeTimeout);
    const std::int64_t t1 = MonotonicMSecs();
    // A first byte that arrives within the same clock millisecond adds no response time.
    if (Diagnostic && t1 > t0) {
        QString port;
        GetPortName(port);
        Diagnostic->GetCounters(port, SlaveAddress, true)->AddResponseTime(std::uint32_t(t1 - t0));
    }
    return value;
}

// Both checks come before the store: a full buffer is not overrun, and a pending line error ends
// the request before the byte joins the frame.
void TModbusOnCOM::StoreByte(std::uint8_t Value)
{
    if (FrameLength >= FrameSize)
        RaiseModbusError(mbeReceiveOverflow);
    RaisePendingLineError();
    Frame[FrameLength++] = Value;
}

void TModbusOnCOM::ExchangeRTU()
{
    const int gap = RTUGap();
    DiscardStaleInput(gap);
    WriteFrame(true);
    FrameLength = 0;
    // Address 0 is a broadcast, which no relay answers. The reply stays empty, and the pause gives
    // the line the silence that ends the frame.
    if (SlaveAddress == 0) {
        SleepMSecs(gap);
        return;
    }
    std::uint8_t value = FirstByte();
    for (;;) {
        StoreByte(value);
        // Queued bytes are taken without waiting; the wait for a gap starts only when the queue is
        // empty.
        if (Comm->InQueueCount() > 0 && ReadByte(value))
            continue;
        // The frame ends with a silence of one gap.
        if (Comm->Read(&value, 1, gap) == 0)
            break;
    }
}

void TModbusOnCOM::ExchangeASCII()
{
    DiscardStaleInput(3);
    WriteFrame(true);
    FrameLength = 0;
    if (SlaveAddress == 0)
        return;
    std::uint8_t value = FirstByte();
    int state = 0;
    for (;;) {
        StoreByte(value);
        // State 1 means that CR came last, 3 that LF followed it directly. A LF without CR leaves
        // 0, since 2 * 0 adds no bit, and any other byte starts over.
        if (value == '\r')
            state |= 1;
        else if (value == '\n')
            state |= 2 * state;
        else
            state = 0;
        if (state == 3)
            break;
        // A second without a character ends the reply without an error here. ParseASCIIReply then
        // decides: it also accepts end marks other than CR LF, and replies with those end by this
        // wait.
        if (Comm->Read(&value, 1, 1000) == 0)
            break;
    }
}

void TModbusOnCOM::ExchangeUSER()
{
    // SlaveAddress is not put into a raw frame, yet ExchangeRTU still goes by it: with 0 no reply
    // is awaited.
    if (FunctionCode == 0) {
        // A raw frame has no structure of its own: it ends by the silence as RTU does.
        ExchangeRTU();
        return;
    }
    DiscardStaleInput(3);
    WriteFrame(false);
    FrameLength = 0;
    if (SlaveAddress == 0)
        return;
    std::uint8_t value = FirstByte();
    // The start value only has to outlast the five header bytes, as the fifth sets the real count.
    // With a length field of 3 the loop stops at the eighth byte.
    std::uint16_t remaining = 0xFFFF;
    for (;;) {
        StoreByte(value);
        --remaining;
        // The length field counts what follows it.
        if (FrameLength == 5)
            remaining = std::uint16_t(Frame[3] | Frame[4] << 8);
        if (remaining == 0)
            break;
        if (Comm->Read(&value, 1, std::uint32_t(std::max(0, int(ResponseTimeout)))) == 0)
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Replies

void TModbusOnCOM::ParseReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    switch (Mode) {
    case mmASCII:
        ParseASCIIReply(PDU, Length);
        break;
    case mmUSER:
        ParseUSERReply(PDU, Length);
        break;
    default:
        ParseRTUReply(PDU, Length);
        break;
    }
}

// Address and function code of a reply; an exception response raises its code.
static int CheckHeader(std::uint8_t Address, std::uint8_t Function, std::uint8_t SlaveAddress,
                       std::uint8_t FunctionCode, bool HasExceptionCode, std::uint8_t ExceptionCode)
{
    if (Address != SlaveAddress)
        return mbeAddress;
    if (Function != FunctionCode) {
        // An exception response repeats the function code with its top bit set: 0x83 answers
        // function 3. Any other difference belongs to a different request.
        if ((Function & 0x7F) != FunctionCode)
            return mbeFunction;
        return HasExceptionCode ? ModbusExceptionCode(ExceptionCode) : mbeFrameTooShort;
    }
    return 0;
}

void TModbusOnCOM::ParseRTUReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    if (FrameLength < 4)
        RaiseModbusError(mbeFrameTooShort);
    // The checksum is checked before the header, so that a damaged address or function code is
    // reported as mbeChecksum and not as a wrong relay or function.
    const std::uint16_t crc = ModbusCRC16(Frame.data(), FrameLength - 2, 0xFFFF);
    if (Frame[FrameLength - 2] != crc >> 8 || Frame[FrameLength - 1] != (crc & 0xFF))
        RaiseModbusError(mbeChecksum);
    // For a good header CheckHeader gives 0 and RaiseModbusError returns. An exception response
    // needs five bytes; in a frame of four, Frame[2] already belongs to the checksum.
    RaiseModbusError(
        CheckHeader(Frame[0], Frame[1], SlaveAddress, FunctionCode, FrameLength >= 5, Frame[2]));
    Length = std::uint16_t(FrameLength - 4);
    std::copy_n(Frame.begin() + 2, Length, PDU.begin());
}

void TModbusOnCOM::ParseASCIIReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    // Nine characters are the start mark, two digits each for address, function and checksum, and
    // CR LF.
    if (FrameLength < 9)
        RaiseModbusError(mbeFrameTooShort);
    if (Frame[0] != ':')
        RaiseModbusError(mbeNoStartMark);
    const std::uint8_t last = Frame[FrameLength - 1];
    const std::uint8_t beforeLast = Frame[FrameLength - 2];
    // The digits end before the end mark: CR LF, a LF alone, or a CR with one byte after it.
    int end = 0;
    if (last == '\n')
        end = beforeLast == '\r' ? FrameLength - 2 : FrameLength - 1;
    else if (beforeLast == '\r')
        end = FrameLength - 2;
    else
        RaiseModbusError(mbeNoEndMark);
    // A digit left without its pair is a character the frame cannot hold.
    if ((end - 1) % 2 != 0)
        RaiseModbusError(mbeBadCharacter);
    // For ":0103FC" with CR LF, end is 7 and count 3; 01 + 03 + FC is 100 in hexadecimal, which
    // leaves 0 in the eight bits of sum.
    const int count = (end - 1) / 2;
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const int high = HexValue(Frame[1 + 2 * i]);
        const int low = HexValue(Frame[2 + 2 * i]);
        if (high < 0 || low < 0)
            RaiseModbusError(mbeBadCharacter);
        // Decoded in place: byte i lies before the characters still to be read.
        Frame[i] = std::uint8_t(high << 4 | low);
        sum += Frame[i];
    }
    if (sum != 0)
        RaiseModbusError(mbeChecksum);
    RaiseModbusError(
        CheckHeader(Frame[0], Frame[1], SlaveAddress, FunctionCode, count >= 4, Frame[2]));
    // Address, function and checksum are not data, so a reply of three decoded bytes gives Length
    // 0.
    Length = std::uint16_t(count - 3);
    std::copy_n(Frame.begin() + 2, Length, PDU.begin());
}

void TModbusOnCOM::ParseUSERReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    // A raw reply goes back whole and unchecked, as its format is known only to the caller.
    if (FunctionCode == 0) {
        Length = std::uint16_t(FrameLength);
        std::copy_n(Frame.begin(), Length, PDU.begin());
        return;
    }
    if (FrameLength < 6)
        RaiseModbusError(mbeFrameTooShort);
    if (Frame[0] != 0xFF)
        RaiseModbusError(mbeNoStartMark);
    // Address and length come before the checksum here, unlike in the other framings, so damage to
    // them is reported as mbeAddress or mbeDataLength.
    if (Frame[1] != SlaveAddress)
        RaiseModbusError(mbeAddress);
    if ((Frame[3] | Frame[4] << 8) != FrameLength - 5)
        RaiseModbusError(mbeDataLength);
    std::uint8_t sum = 0;
    // The start mark stays outside the sum, as in BuildUSERFrame; with the checksum byte included,
    // an intact frame adds up to 0.
    for (int i = 1; i < FrameLength; ++i)
        sum += Frame[i];
    if (sum != 0)
        RaiseModbusError(mbeChecksum);
    RaiseModbusError(
        CheckHeader(Frame[1], Frame[2], SlaveAddress, FunctionCode, FrameLength >= 7, Frame[5]));
    // Five bytes precede the data and the checksum follows it: a frame of 8 bytes returns 2.
    Length = std::uint16_t(FrameLength - 6);
    std::copy_n(Frame.begin() + 5, Length, PDU.begin());
}
