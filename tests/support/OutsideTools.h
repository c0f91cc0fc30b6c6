#pragma once
// The outside programs and Python modules that tests start. A missing one fails the test at
// once with the Debian package that brings it, instead of a wait for output that never comes.

#include <QString>
#include <QStringList>
#include <QTest>

// Empty when every program and /usr/bin/python3 module named is there; else one line for each
// missing one, with its Debian package.
QString MissingOutsideTools(const QStringList &Programs, const QStringList &PythonModules = {});

// The Debian package of a program or module of the tests' table, or empty.
QString OutsideToolPackage(const QString &Name);

#define QVERIFY_OUTSIDE_TOOLS(...)                                                                 \
    do {                                                                                           \
        const QString missingTools = MissingOutsideTools(__VA_ARGS__);                             \
        if (!missingTools.isEmpty())                                                               \
            QFAIL(qPrintable(missingTools));                                                       \
    } while (false)
