/*
 * Runs gdbus as a child process and reduces its outcome to a flag and a text; GdbusCall only
 * builds the arguments for Gdbus.
 */
#include "GdbusRun.h"

#include "OutsideTools.h"

#include <QProcess>
#include <QTest>

TGdbus Gdbus(const QStringList &Arguments, int TimeoutMs)
{
    if (const QString missing = MissingOutsideTools({QStringLiteral("gdbus")}); !missing.isEmpty())
        return {false, missing};
    QProcess p;
    p.start(QStringLiteral("gdbus"), Arguments);
    // Waiting this way keeps the event loop running; a blocking wait would stop objects on this
    // thread from answering the call.
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, TimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {false, QStringLiteral("gdbus did not end")};
    }
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return {ok,
            QString::fromUtf8(ok ? p.readAllStandardOutput() : p.readAllStandardError()).trimmed()};
}

TGdbus GdbusCall(const QString &Service, const QString &Path, const QString &Interface,
                 const QString &Member, const QStringList &Args)
{
    // With Interface "a.b", Member "Get" becomes "a.b.Get", while "c.d.Get" is passed as it is.
    return Gdbus(
        QStringList{"call", "--session", "--dest", Service, "--object-path", Path, "--method",
                    Member.contains(QLatin1Char('.')) ? Member : Interface + "." + Member} +
        Args);
}
