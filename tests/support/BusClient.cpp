/*
 * Drives the Python client in lockstep: one line written, one line read. The constructor takes the
 * greeting line first, so that the first Send reads its own answer. Create builds on Send, and
 * Quit, also run by the destructor, does nothing once the process has ended.
 */
#include "BusClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

TBusClient::TBusClient(int AnswerMs) : FAnswerMs(AnswerMs)
{
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ORVIX_SOURCE_DIR "/tests/commserver/bus_client.py")});
    Name = Read().value(QStringLiteral("name")).toString();
}

TBusClient::~TBusClient()
{
    Quit();
}

QJsonObject TBusClient::Send(const QJsonObject &Command)
{
    // Compact JSON holds no line breaks, so the added one ends the command.
    FProcess.write(QJsonDocument(Command).toJson(QJsonDocument::Compact) + '\n');
    return Read();
}

QString TBusClient::Create(const QString &Service, const QString &CoClass)
{
    const QJsonObject command{{"op", "call"},
                              {"service", Service},
                              {"path", u'/' + QString(Service).replace(u'.', u'/')},
                              {"interface", "pl.kolmar.Orvix.ClassFactory"},
                              {"member", "CreateInstance"},
                              {"signature", "(s)"},
                              {"args", QJsonArray{CoClass}},
                              {"reply", "(o)"}};
    for (int attempt = 1;; ++attempt) {
        const QJsonObject reply = Send(command);
        // An error reply has no "result"; the chain then yields an empty string.
        const QString path = reply.value(QStringLiteral("result")).toArray().at(0).toString();
        if (!path.isEmpty())
            return path;
        CreateError = reply;
        const bool ending = reply.value(QStringLiteral("message"))
                                .toString()
                                .startsWith(QLatin1String("0x80080008"));
        if (!ending || attempt == 5)
            return QString();
        // Waits 100, 200, 300 and 400 ms between the five attempts, one second at most.
        QThread::msleep(100 * attempt);
    }
}

void TBusClient::Quit()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.write("{\"op\": \"quit\"}\n");
    if (!FProcess.waitForFinished(10000))
        FProcess.kill();
    FProcess.waitForFinished();
}

QJsonObject TBusClient::Read()
{
    // The time limit starts anew with each piece of output, and an ended process fails the wait at
    // once.
    while (!FProcess.canReadLine())
        if (!FProcess.waitForReadyRead(FAnswerMs))
            return {{"error", "no answer"}};
    return QJsonDocument::fromJson(FProcess.readLine()).object();
}
