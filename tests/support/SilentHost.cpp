/*
 * Points ORVIX_SSH_CONFIG at a temporary ssh configuration and puts the old value back on
 * destruction. Use saves the earlier state before it changes the variable, and FUsed tells the
 * destructor whether there is something to restore. SshRunsTo is independent of the class and
 * counts matching processes in /proc.
 */
#include "SilentHost.h"

#include <QDir>
#include <QFile>

TSilentHost::~TSilentHost()
{
    if (!FUsed)
        return;
    // A variable that was unset is removed again rather than left empty, as programs can tell the
    // two apart.
    if (FHadBefore)
        qputenv("ORVIX_SSH_CONFIG", FBefore);
    else
        qunsetenv("ORVIX_SSH_CONFIG");
}

bool TSilentHost::Use()
{
    if (!FFolder.isValid()) {
        Error = FFolder.errorString();
        return false;
    }
    const QString config = FFolder.filePath(QStringLiteral("ssh_config"));
    QFile file(config);
    // Longer than any wait of the tests: ssh's own time-out ends the attempt.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("Host " + Name.toUtf8() + "\n  ProxyCommand sleep 30\n") < 0 ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Error = file.errorString();
        return false;
    }
    // Closing flushes the buffered text, so the configuration is complete before the variable
    // names it.
    file.close();
    FHadBefore = qEnvironmentVariableIsSet("ORVIX_SSH_CONFIG");
    FBefore = qgetenv("ORVIX_SSH_CONFIG");
    // Set after the last step that can fail, so a failed Use leaves the environment alone.
    FUsed = true;
    qputenv("ORVIX_SSH_CONFIG", config.toLocal8Bit());
    return true;
}

int SshRunsTo(const QString &Host)
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ssh")
            continue;
        // A run that has ended and waits to be reaped reaches nothing.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Arguments in cmdline are separated by NUL and compared whole: "orvix-silent" counts,
        // "user@orvix-silent" does not.
        if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ") &&
            cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().split('\0').contains(Host.toUtf8()))
            ++count;
    }
    return count;
}
