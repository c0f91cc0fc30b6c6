#pragma once
// A pseudo-terminal pair for serial tests: the code under test opens SlavePath() as its serial
// device, the test (or the simulated relay) talks through the master side.

#include <QByteArray>
#include <QString>

class TPseudoTerminal {
public:
    TPseudoTerminal();
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal &) = delete;
    TPseudoTerminal &operator=(const TPseudoTerminal &) = delete;

    QString SlavePath() const { return FSlavePath; }
    int Master() const { return FMaster; }
    // A descriptor of the slave side held by the fixture, so that the master never sees a
    // hang-up between two opens of the device; also lets a test change the line behind the
    // driver's back.
    int Slave() const { return FSlave; }

    // Bytes to the device side.
    void Send(const QByteArray &Bytes);
    // What the device side wrote: waits up to Milliseconds for Count bytes, returns what came.
    QByteArray Receive(int Count, int Milliseconds = 5000);
    // Everything that comes until the line has been quiet for QuietMilliseconds.
    QByteArray ReceiveUntilQuiet(int QuietMilliseconds = 100);
    // Closes the master: the device side hangs up, as when an adapter is unplugged.
    void HangUp();

private:
    int FMaster = -1;
    int FSlave = -1;
    QString FSlavePath;
};
