#pragma once
// A port object whose line is a script: every exchange takes the next step (a reply frame or a
// failure with a code), and every frame sent is recorded. Frames are the address, the function
// code and the PDU, without checksum. A broadcast takes no step.

#include "ModbusObj.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <deque>
#include <functional>

class TScriptedModbus : public TCustomModbus {
public:
    explicit TScriptedModbus(TModbusDiagnostic *Diagnostic = nullptr,
                             const QString &PortName = QStringLiteral("SCRIPT"));

    // The next exchange receives this frame as it stands.
    void ReplyFrame(const QByteArray &Frame);
    // The next exchange receives the request's address and function code followed by Pdu.
    void ReplyPDU(const QByteArray &Pdu);
    // The object reply: Ident echoed, then Data as the relay sends it.
    void ReplyObject(std::uint16_t Ident, const QByteArray &Data);
    // The relay answers with exception code E.
    void ReplyException(std::uint8_t E);
    // The next exchange fails with Code (and Text, as a socket library would word it).
    void FailNext(int Code, const QString &Text = QString());
    // Every exchange from now on fails with Code.
    void FailAlways(int Code) { FFailAlways = Code; }
    // Open fails with Code.
    void FailOpen(int Code, const QString &Text = QString());

    int StepsLeft() const { return static_cast<int>(FScript.size()); }
    std::uint8_t CurrentAddress() const { return SlaveAddress; }

    // What happened on the line, in order: "open", "close", "send".
    QStringList Events;
    // Every frame that went out.
    QList<QByteArray> Sent;
    // Runs on each frame as it goes out, before the line answers: it may script the answer to
    // what was asked.
    std::function<void(const QByteArray &Frame)> OnSent;
    QString PortName;

    void GetProtocolName(QString &Name) override;
    void SetProperty(int Index, const QString &Text, int ItemIndex) override;
    void Open() override;
    void Close() override;
    bool IsOpen() override { return FOpen; }
    void GetPortName(QString &Name) override { Name = PortName; }

    using TCustomModbus::RaiseModbusError;

protected:
    void BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length) override;
    void Exchange() override;
    void ParseReply(TPDUBuffer &PDU, std::uint16_t &Length) override;

private:
    struct TStep {
        bool Failure = false;
        bool EchoHeader = false;
        QByteArray Frame;
        int Code = 0;
        QString Text;
    };
    std::deque<TStep> FScript;
    QByteArray FFrame;
    bool FOpen = false;
    int FFailAlways = 0;
    int FOpenFailure = 0;
    QString FOpenFailureText;
};
