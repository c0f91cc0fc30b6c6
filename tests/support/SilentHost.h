#pragma once
// A host that never answers, for the programs the tests start: an ssh client configuration
// whose connection to it runs a proxy that never speaks, so that ssh waits its whole
// ConnectTimeout (10 s) and fails, as with a host that drops every packet. While it lives,
// ORVIX_SSH_CONFIG names it, for this process and the programs it starts.
//
//     TSilentHost silent;
//     QVERIFY2(silent.Use(), qPrintable(silent.Error));
//     ... a configuration with an interface on silent.Name ...
//     QVERIFY(SshRunsTo(silent.Name) > 0); // still being reached

#include <QString>
#include <QTemporaryDir>

class TSilentHost {
public:
    TSilentHost() = default;
    // ORVIX_SSH_CONFIG as it was before Use.
    ~TSilentHost();
    TSilentHost(const TSilentHost &) = delete;
    TSilentHost &operator=(const TSilentHost &) = delete;

    // Writes the configuration and names it in ORVIX_SSH_CONFIG. False with the reason in Error.
    bool Use();

    const QString Name = QStringLiteral("orvix-silent");
    QString Error;

private:
    QTemporaryDir FFolder;
    bool FUsed = false;
    QByteArray FBefore;
    bool FHadBefore = false;
};

// The ssh runs of this machine, of any process, that try to reach Host.
int SshRunsTo(const QString &Host);
