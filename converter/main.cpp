// remold: rewrites the old text event logs of the application-data folder as XML event files.
// It takes no arguments and asks nothing; any error ends the run with exit code 1 and a report
// on standard error, leaving the logs not reached yet as they are.

#include "ConvertUnit.h"
#include "vcl/SysUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

static void ReportUnhandled(const QString &ClassName, const QString &Message)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString report =
        QStringLiteral("Exception %1 in module %2.\n%3\n").arg(ClassName, module, Message);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

static QString TypeName(const std::exception &E)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && name ? name : typeid(E).name());
    std::free(name);
    return text;
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    try {
        ConvertDataFolder();
    } catch (const Exception &E) {
        ReportUnhandled(E.ClassName(), E.Message);
        return 1;
    } catch (const std::exception &E) {
        ReportUnhandled(TypeName(E), QString::fromLocal8Bit(E.what()));
        return 1;
    }
    return 0;
}
