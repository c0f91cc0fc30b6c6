#include "BusClient.h"

#include <QJsonDocument>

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
    FProcess.write(QJsonDocument(Command).toJson(QJsonDocument::Compact) + '\n');
    return Read();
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
    while (!FProcess.canReadLine())
        if (!FProcess.waitForReadyRead(FAnswerMs))
            return {{"error", "no answer"}};
    return QJsonDocument::fromJson(FProcess.readLine()).object();
}
