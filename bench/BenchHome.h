#pragma once
// Settings, documents and the runtime folder of a benchmark's own, so that a run neither reads
// nor disturbs the user's; the windows offscreen unless the caller chose a platform.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Before the application object.
inline void UseBenchHome(const QTemporaryDir &Home)
{
    qputenv("ORVIX_REGISTRY_DIR", QFile::encodeName(Home.filePath(QStringLiteral("registry"))));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(Home.filePath(QStringLiteral("Documents"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
