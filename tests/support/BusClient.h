#pragma once
// An outside client of the tests' bus: GLib's D-Bus in a Python process of its own
// (tests/commserver/bus_client.py) with a bus connection of its own, given one JSON command a
// line and answering each with one JSON line.

#include <QJsonObject>
#include <QProcess>
#include <QString>

class TBusClient {
public:
    // AnswerMs is how long an answer may take before it counts as none.
    explicit TBusClient(int AnswerMs = 60000);
    ~TBusClient();
    TBusClient(const TBusClient &) = delete;
    TBusClient &operator=(const TBusClient &) = delete;

    // The client's unique name on the bus, as it said when it started.
    QString Name;

    QJsonObject Send(const QJsonObject &Command);
    // An object of CoClass made by the class factory of Service (its path is the service's name
    // with "/" for "."); an empty path when it could not be made. A server that is ending refuses
    // a creation that reaches it before it has let go of its name, and the bus starts the next
    // server for the next request: the creation is tried again then, as the programs' own
    // clients do.
    QString Create(const QString &Service, const QString &CoClass);
    // The error of the last creation that gave no object.
    QJsonObject CreateError;
    // Ends the client, killing it when it does not end by itself.
    void Quit();

private:
    QJsonObject Read();

    const int FAnswerMs;
    QProcess FProcess;
};
