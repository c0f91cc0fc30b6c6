/*
 * Recognises a registration run from the raw arguments, before any application object exists, and
 * later registers the classes ahead of handling the command line.
 */
#include "com/ComRegistration.h"

#include "com/ComServer.h"

#include <QCoreApplication>
#include <cstdio>

bool RegistrationRun(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const TStartMode mode = StartModeOfSwitch(QString::fromLocal8Bit(argv[i]));
        if (mode == smRegServer || mode == smUnregServer)
            return true;
    }
    return false;
}

bool InitializeServer(const char *Program, const std::function<void()> &RegisterClasses)
{
    try {
        if (RegisterClasses)
            RegisterClasses();
        // Needs a living QCoreApplication for its arguments and path; mid(1) drops the program's
        // name.
        ComServer().ProcessCommandLine(QCoreApplication::arguments().mid(1),
                                       QCoreApplication::applicationFilePath());
        return true;
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s: %s\n", Program, e.Message.toLocal8Bit().constData());
        std::fflush(stderr);
        return false;
    }
}
