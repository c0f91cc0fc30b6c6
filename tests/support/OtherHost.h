#pragma once
// Another host for the tests and benchmarks of remote channels, on this machine: a private bus
// of its own whose activation starts the communication server with a home, registry, documents
// and runtime folder of its own (the server's single-instance lock lives in the runtime folder:
// with the caller's it would wake the caller's server and end), and an OpenSSH server that the
// caller starts itself on 127.0.0.1 at a free port, with its own host key, authorized key and
// configuration; no system sshd. Sessions get the host's bus as DBUS_SESSION_BUS_ADDRESS, as a
// login session on a real host does.
//
//     TOtherHost host(Folder);
//     QVERIFY2(host.Start() && host.StartSsh(), qPrintable(host.Error));
//     qputenv("ORVIX_SSH_CONFIG", host.ClientConfig.toLocal8Bit());
//     CoDCOMModbusOnTCP::CreateRemote(host.Alias);

#include "PrivateBus.h"

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TOtherHost {
public:
    // Folder: where the host's folders and the ssh files go (below the build tree); emptied
    // first. Portiva: the server program that the host's bus activates.
    TOtherHost(const QString &Folder, const QString &Portiva);
    TOtherHost(const TOtherHost &) = delete;
    TOtherHost &operator=(const TOtherHost &) = delete;
    // Ends sshd, then the bus.
    ~TOtherHost();

    // The host's bus. False with the reason in Error.
    bool Start();
    // The host's sshd (/usr/sbin/sshd; as root its privilege-separation folder /run/sshd is
    // made when missing) and the client configuration. False with the reason in Error.
    bool StartSsh();
    // A further alias in the client configuration: 127.0.0.1 at Port, with the same user, key
    // and known hosts. Before StartSsh.
    void AddAlias(const QString &Name, quint16 Port);
    // The sshd that listens (each connection's own sshd is a child of it); 0 before StartSsh.
    qint64 SshdPid() const { return FSshd.processId(); }

    TPrivateBus Bus;
    // The name of the host in the client configuration.
    const QString Alias = QStringLiteral("orvix-host");
    // The client configuration (mode 0600), for ORVIX_SSH_CONFIG.
    QString ClientConfig;
    quint16 SshPort = 0;
    QString Error;

private:
    bool Run(const QString &Program, const QStringList &Arguments);

    const QString FFolder;
    const QString FPortiva;
    // Sockets live here: short, wherever the build tree lies.
    QTemporaryDir FRuntime{QStringLiteral("/tmp/orvix-host-XXXXXX")};
    QProcess FSshd;
    QList<QPair<QString, quint16>> FAliases;
};
