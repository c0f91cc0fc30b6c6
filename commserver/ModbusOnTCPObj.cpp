/*
 * Carries Modbus requests over one TCP connection: BuildFrame puts the header before the PDU,
 * Exchange sends the frame and gathers the answer, and ParseReply checks that answer and hands its
 * PDU back. The three share Frame and FrameLength, which hold first the request and then the
 * reply, so they must run in this order. Exchange does not connect by itself; Open must have
 * succeeded before it. A new host or port drops the connection, so that the next Open goes to the
 * new target.
 */
#include "ModbusOnTCPObj.h"

#include "ModbusDiagnostic.h"

#include <QCoreApplication>
#include <algorithm>

static QString Translated(const char *Text)
{
    return QCoreApplication::translate("ModbusOnTCPObj", Text);
}

static QString WithoutBlanks(const QString &Text)
{
    QString t = Text;
    t.remove(QLatin1Char(' '));
    return t;
}

TModbusOnTCP::TModbusOnTCP(TModbusDiagnostic *Diagnostic) : TCustomModbus(Diagnostic)
{
    InterfaceType = niTCP;
    AutoClose = false;
}

TModbusOnTCP::~TModbusOnTCP() = default;

void TModbusOnTCP::GetProtocolName(QString &Name)
{
    Name = QStringLiteral("Modbus on TCP/IP");
}

void TModbusOnTCP::GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style)
{
    // The base fills in its own answer first; the cases below overwrite it for the three TCP
    // properties.
    TCustomModbus::GetProperty(Index, ListItems, ItemIndex, Style);
    QString host;
    switch (Index) {
    case piTCP_Port:
        ListItems = QString::number(GetTCPPort());
        Style = 1;
        break;
    case piTCP_Address:
        GetHost(host);
        ListItems = StringsToCommaText({host});
        Style = 0;
        break;
    case piTCP_Timeout:
        ListItems = QString::number(TCPTimeout.load());
        Style = 1;
        break;
    default:
        break;
    }
}

void TModbusOnTCP::SetProperty(int Index, const QString &Text, int)
{
    // Unlike GetProperty, this passes nothing on to the base: an index without a case is ignored.
    switch (Index) {
    case piInterfaceName:
        SetInterfaceName(Text.trimmed());
        break;
    case piTCP_Port:
        SetTCPPort(IntegerPropertyValue(Text));
        break;
    case piTCP_Address:
        SetHostOrAddress(WithoutBlanks(Text));
        break;
    case piTCP_Timeout:
        SetTCPTimeout(IntegerPropertyValue(Text));
        break;
    default:
        break;
    }
}

void TModbusOnTCP::Open()
{
    LastTick = MonotonicMSecs();
    // An open connection is kept, so a repeated Open only renews LastTick.
    if (Socket.Active())
        return;
    ResolveHost();
    try {
        Socket.Open(TCPTimeout);
    } catch (const ESocketError &e) {
        Log(QStringLiteral("E:") + e.Message);
        RaiseModbusError(mbeSocketBase, e.Message);
    }
    Log(Translated(QT_TRANSLATE_NOOP("ModbusOnTCPObj", "Port otwarty")));
}

void TModbusOnTCP::Close()
{
    // Logged only when there was a connection to close, so a repeated Close stays silent.
    if (Socket.Close())
        Log(Translated(QT_TRANSLATE_NOOP("ModbusOnTCPObj", "Port zamknięty")));
    LastTick = MonotonicMSecs();
}

bool TModbusOnTCP::IsOpen()
{
    return Socket.Active();
}

void TModbusOnTCP::GetPortName(QString &Name)
{
    QString host;
    GetHost(host);
    Name = host + QLatin1Char(':') + QString::number(GetTCPPort());
}

void TModbusOnTCP::GetHost(QString &Text)
{
    Text = Socket.Host();
    if (Text.isEmpty())
        Text = Socket.Address();
}

int TModbusOnTCP::GetTCPPort()
{
    return Socket.Port();
}

void TModbusOnTCP::SetTCPPort(int Value)
{
    std::lock_guard lock(FTargetLock);
    if (Value == Socket.Port())
        return;
    // Closed before the port changes, so that no later request travels over a connection to the
    // old target.
    Close();
    Socket.SetPort(Value);
}

void TModbusOnTCP::SetHostOrAddress(const QString &Text)
{
    std::lock_guard lock(FTargetLock);
    const QString t = WithoutBlanks(Text);
    if (IsIPAddress(Text)) {
        if (t != Socket.Address()) {
            Close();
            Socket.SetAddress(t);
        }
    } else if (t != Socket.Host()) {
        Close();
        Socket.SetHost(t);
    }
}

void TModbusOnTCP::SetTCPTimeout(int Value)
{
    // 90000 becomes 60000, and -5 becomes 0.
    const int t = std::clamp(Value, 0, MaxTCPTimeout);
    TCPTimeout = t;
    MutexWait = t;
}

bool TModbusOnTCP::IsIPAddress(const QString &Text)
{
    const QStringList parts = Text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
            // Checked after each digit, so a long run of digits cannot overflow value: 2560 is
            // already refused at 256.
            if (value > 255)
                return false;
        }
    }
    return true;
}

void TModbusOnTCP::ResolveHost()
{
    if (Socket.Host().isEmpty())
        return;
    try {
        Socket.Lookup();
    } catch (const ESocketError &) {
        // The socket's own error text is dropped; the caller gets the code alone.
        RaiseModbusError(WSAHOST_NOT_FOUND);
    }
}

void TModbusOnTCP::BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    if (Length > MaxTCPPDULength)
        RaiseModbusError(mbeFrameCapacity);
    Frame.fill(0);
    // The length field counts from byte 6, so unit and function add two: a PDU of 4 bytes gives 6
    // in the field and a frame of 12. Bytes 0 to 3 stay zero.
    const int length = Length + 2;
    Frame[4] = static_cast<std::uint8_t>(length >> 8);
    Frame[5] = static_cast<std::uint8_t>(length);
    Frame[6] = SlaveAddress;
    Frame[7] = FunctionCode;
    std::copy_n(PDU.begin(), Length, Frame.begin() + MBAPHeaderSize);
    FrameLength = Length + MBAPHeaderSize;
}

void TModbusOnTCP::Exchange()
{
    QString hex;
    HexText(Frame.data(), static_cast<std::uint16_t>(FrameLength), hex);
    Log(QStringLiteral("Q:") + hex);
    try {
        if (!Socket.Active())
            RaiseModbusError(mbeNotOpen);
        // Read once, so that a timeout changed meanwhile does not give the write and the reply
        // different limits.
        const int timeout = TCPTimeout;
        try {
            // Whatever is still waiting in the socket (a reply that came too late, the answer
            // of a relay to a broadcast) belongs to no request of ours: left there, it would
            // be read as the reply to this one.
            bool peerClosed = false;
            Socket.Discard(peerClosed);
            if (peerClosed) {
                Close();
                RaiseModbusError(mbeTimeout);
            }
            if (Socket.Write(Frame.data(), FrameLength, timeout) < FrameLength)
                RaiseModbusError(WSAETIMEDOUT);
            // From here on Frame belongs to the reply. A broadcast, address 0, waits for none and
            // leaves the length at zero.
            FrameLength = 0;
            if (SlaveAddress != 0)
                ReceiveReply(timeout);
        } catch (const ESocketError &e) {
            // After a socket error the stream cannot be relied on, so the connection goes too and
            // the next request needs a new Open.
            Close();
            RaiseModbusError(WSAECONNRESET, e.Message);
        }
        HexText(Frame.data(), static_cast<std::uint16_t>(FrameLength), hex);
        Log(QStringLiteral("R:") + hex);
    } catch (const EModbusError &e) {
        // Errors raised above, socket errors already converted among them, are logged here and
        // passed on to the caller.
        Log(QStringLiteral("E:") + e.ErrorText + e.CodeText);
        throw;
    }
}

// Reads one reply as a stream: the header, then as many bytes as its length field announces,
// however the peer's segments cut it, all within Timeout from now. What falls short of the
// announced length, or lies beyond it and has already arrived, stays in Frame for ParseReply
// to refuse.
void TModbusOnTCP::ReceiveReply(int Timeout)
{
    const std::int64_t t0 = MonotonicMSecs();
    const std::int64_t deadline = t0 + Timeout;
    if (!Socket.WaitForData(Timeout)) {
        // Closing keeps an answer that arrives after the timeout from being read by a later
        // request.
        Close();
        RaiseModbusError(WSAETIMEDOUT);
    }
    constexpr int LengthFieldEnd = 6;
    int wanted = LengthFieldEnd;
    for (;;) {
        const int n = Socket.Read(Frame.data() + FrameLength, wanted - FrameLength);
        // Zero means the peer has closed. With nothing read that is an error at once; a partial
        // reply is left to the length check in ParseReply.
        if (n == 0) {
            if (FrameLength == 0) {
                Close();
                RaiseModbusError(mbeTimeout);
            }
            break;
        }
        if (n > 0) {
            FrameLength += n;
            // Once the length field is in, the goal is set: a field of 7 makes it 13. A field of
            // 5000 is capped at 4096 to stay inside Frame, and ParseReply then refuses the
            // mismatch.
            if (FrameLength == LengthFieldEnd && wanted == LengthFieldEnd)
                wanted = std::min(LengthFieldEnd + ((Frame[4] << 8) | Frame[5]), TCPFrameSize);
            if (FrameLength >= wanted)
                break;
            continue;
        }
        // Nothing to read yet: wait only for what is left until the deadline, so that a reply in
        // slow pieces cannot stretch the timeout.
        const std::int64_t left = deadline - MonotonicMSecs();
        if (left <= 0 || !Socket.WaitForData(static_cast<int>(left)))
            break;
    }
    // Picks up surplus bytes: 2 beyond an announced 13 make 15, which ParseReply rejects.
    if (FrameLength == wanted && FrameLength < TCPFrameSize) {
        const int n = Socket.Read(Frame.data() + FrameLength, TCPFrameSize - FrameLength);
        if (n > 0)
            FrameLength += n;
    }
    const std::int64_t t1 = MonotonicMSecs();
    // A reply completed within the same millisecond is not recorded; one cut short by the deadline
    // is.
    if (Diagnostic && t1 > t0) {
        QString port;
        GetPortName(port);
        Diagnostic->GetCounters(port, SlaveAddress, true)
            ->AddResponseTime(static_cast<std::uint32_t>(t1 - t0));
    }
}

void TModbusOnTCP::ParseReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    // Must come first: behind a shorter reply Frame still holds bytes of the request, whose unit
    // and function would pass the checks below.
    if (FrameLength < MBAPHeaderSize)
        RaiseModbusError(mbeFrameTooShort);
    if (FrameLength != ((Frame[4] << 8) | Frame[5]) + 6)
        RaiseModbusError(mbeDataLength);
    if (Frame[6] != SlaveAddress)
        RaiseModbusError(mbeAddress);
    if (Frame[7] != FunctionCode) {
        // An exception reply carries the function code with its top bit set, 0x83 for function 3,
        // and then one byte with the exception code.
        if ((Frame[7] & 0x7F) != FunctionCode)
            RaiseModbusError(mbeFunction);
        if (FrameLength < MBAPHeaderSize + 1)
            RaiseModbusError(mbeFrameTooShort);
        RaiseModbusError(ModbusExceptionCode(Frame[MBAPHeaderSize]));
    }
    // A reply of 13 bytes hands back a PDU of 5, without unit and function.
    Length = static_cast<std::uint16_t>(FrameLength - MBAPHeaderSize);
    std::copy_n(Frame.begin() + MBAPHeaderSize, Length, PDU.begin());
}
