/*
 * Plays a Modbus line from a queue of prepared steps. Tests append steps with the Reply and
 * FailNext calls. For each request, BuildFrame fills FFrame, Exchange records it and overwrites
 * the same FFrame with the reply from the front step, and ParseReply checks that reply and unpacks
 * it. The three therefore have to run in that order. A step must be queued before its exchange, or
 * from OnSent while the exchange is under way.
 */
#include "ScriptedModbus.h"

TScriptedModbus::TScriptedModbus(TModbusDiagnostic *Diagnostic, const QString &PortName)
    : TCustomModbus(Diagnostic), PortName(PortName)
{}

void TScriptedModbus::ReplyFrame(const QByteArray &Frame)
{
    FScript.push_back({false, false, Frame, 0, QString()});
}

void TScriptedModbus::ReplyPDU(const QByteArray &Pdu)
{
    // The second flag leaves the address and function code to Exchange, as neither is settled
    // until a request goes out.
    FScript.push_back({false, true, Pdu, 0, QString()});
}

void TScriptedModbus::ReplyObject(std::uint16_t Ident, const QByteArray &Data)
{
    QByteArray pdu;
    // The identifier goes high byte first: 0x1234 becomes 12 34.
    pdu.append(char(Ident >> 8)).append(char(Ident & 0xFF)).append(Data);
    ReplyPDU(pdu);
}

void TScriptedModbus::ReplyException(std::uint8_t E)
{
    // Marked by the function code with bit 7 set, filled in when the request is known.
    FScript.push_back({false, true, QByteArray(1, char(E)), -1, QString()});
}

void TScriptedModbus::FailNext(int Code, const QString &Text)
{
    FScript.push_back({true, false, QByteArray(), Code, Text});
}

void TScriptedModbus::FailOpen(int Code, const QString &Text)
{
    FOpenFailure = Code;
    FOpenFailureText = Text;
}

void TScriptedModbus::GetProtocolName(QString &Name)
{
    Name = QStringLiteral("Scripted");
}

void TScriptedModbus::SetProperty(int Index, const QString &Text, int)
{
    if (Index == piInterfaceName)
        SetInterfaceName(Text.trimmed());
}

void TScriptedModbus::Open()
{
    LastTick = MonotonicMSecs();
    if (FOpen)
        return;
    // The failure code stays set, so later attempts to open fail too; a port that is already open
    // has returned above.
    if (FOpenFailure != 0) {
        Log(QStringLiteral("E:") + FOpenFailureText);
        RaiseModbusError(FOpenFailure, FOpenFailureText);
    }
    FOpen = true;
    Events.append(QStringLiteral("open"));
    Log(QStringLiteral("Port otwarty"));
}

void TScriptedModbus::Close()
{
    if (FOpen) {
        FOpen = false;
        Events.append(QStringLiteral("close"));
        Log(QStringLiteral("Port zamknięty"));
    }
    LastTick = MonotonicMSecs();
}

void TScriptedModbus::BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length)
{
    FFrame.clear();
    FFrame.append(char(SlaveAddress.load())).append(char(FunctionCode));
    FFrame.append(reinterpret_cast<const char *>(PDU.data()), Length);
}

void TScriptedModbus::Exchange()
{
    QString hex;
    HexText(reinterpret_cast<const std::uint8_t *>(FFrame.constData()), FFrame.size(), hex);
    Log(QStringLiteral("Q:") + hex);
    Sent.append(FFrame);
    Events.append(QStringLiteral("send"));
    // This runs before the script is looked at, so a step pushed here onto an empty script answers
    // this very request.
    if (OnSent)
        OnSent(FFrame);
    // A broadcast leaves its own request in FFrame and the script untouched.
    if (SlaveAddress == 0)
        return;
    try {
        TStep step;
        // A standing failure outranks the script and leaves the queued steps where they are.
        if (FFailAlways != 0) {
            step = {true, false, QByteArray(), FFailAlways, QString()};
        } else if (FScript.empty()) {
            // With nothing scripted, the line behaves like a relay that stays silent.
            step = {true, false, QByteArray(), mbeTimeout, QString()};
        } else {
            step = FScript.front();
            FScript.pop_front();
        }
        if (step.Failure)
            RaiseModbusError(step.Code, step.Text);
        if (step.EchoHeader) {
            // Code -1 is the mark that ReplyException leaves. Exception 2 in answer to function 3
            // at address 1 becomes 01 83 02.
            const char function = char(step.Code == -1 ? FunctionCode | 0x80 : FunctionCode);
            step.Frame.prepend(function).prepend(char(SlaveAddress.load()));
        }
        FFrame = step.Frame;
        HexText(reinterpret_cast<const std::uint8_t *>(FFrame.constData()), FFrame.size(), hex);
        Log(QStringLiteral("R:") + hex);
    } catch (const EModbusError &e) {
        Log(QStringLiteral("E:") + e.ErrorText + e.CodeText);
        throw;
    }
}

void TScriptedModbus::ParseReply(TPDUBuffer &PDU, std::uint16_t &Length)
{
    const auto *frame = reinterpret_cast<const std::uint8_t *>(FFrame.constData());
    if (FFrame.size() < 2)
        RaiseModbusError(mbeFrameTooShort);
    if (frame[0] != SlaveAddress)
        RaiseModbusError(mbeAddress);
    // A reply of 0x83 to function 0x03 matches once bit 7 is masked off, so its third byte is read
    // as the exception code. Other mismatches are a wrong function.
    if (frame[1] != FunctionCode) {
        if ((frame[1] & 0x7F) != FunctionCode)
            RaiseModbusError(mbeFunction);
        if (FFrame.size() < 3)
            RaiseModbusError(mbeFrameTooShort);
        RaiseModbusError(ModbusExceptionCode(frame[2]));
    }
    // The two header bytes are not part of the PDU, so a bare header gives Length 0.
    Length = static_cast<std::uint16_t>(std::min<qsizetype>(FFrame.size() - 2, PDUSize));
    std::copy_n(frame + 2, Length, PDU.begin());
}
