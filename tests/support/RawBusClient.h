#pragma once
// A client of a bus that speaks the wire protocol itself on a socket of its own, for messages
// that no bus library sends: one exactly as long as the bus takes at most, which the bus then
// lengthens by the sender's name. The message is written as it is made, from a small buffer,
// so that neither the test nor the machine holds it a second time.

#include <QByteArray>
#include <QString>

class TRawBusClient {
public:
    // Connects to the first unix address of Address ("unix:path=..." or "unix:abstract=..."),
    // authenticates as this user and says Hello; Error says why when it could not.
    explicit TRawBusClient(const QString &Address);
    ~TRawBusClient();
    TRawBusClient(const TRawBusClient &) = delete;
    TRawBusClient &operator=(const TRawBusClient &) = delete;

    bool Connected() const { return FSocket >= 0 && Error.isEmpty(); }
    // A method call to Service that the bus may start Service for, with one text argument
    // that makes the whole message Bytes long as it leaves this client. False, with the
    // reason in Error, when it could not be written.
    bool SendCall(const QString &Service, const QString &Path, const QString &Interface,
                  const QString &Member, qint64 Bytes);
    // Waits up to Ms for the answer to the last call and gives its error name (empty for a
    // method return; "timeout" or the socket's error when none came).
    QString WaitAnswer(int Ms);

    QString Name;
    QString Error;

private:
    bool Write(const char *Data, qint64 Size);
    bool ReadExact(char *Data, qint64 Size, int Ms);
    // The next message: its type, reply serial and error name (or the first text of its body).
    bool ReadMessage(int Ms, int &Type, quint32 &ReplySerial, QString &Text);

    int FSocket = -1;
    quint32 FSerial = 0;
};
