/*
 * Tests the language set-up by running it in a fresh process for each row of a table and comparing
 * the printed lines with the expected ones. One executable plays both parts: main looks at the
 * first argument and becomes either the test runner or the program being started. The parent lays
 * out a folder, the library files and the Locale value in the registry, then starts the copy and
 * reads its standard output. Folder and registry are what the two processes share, so both have to
 * be ready before the start.
 */
#include "qxLocale.h"

#include "CommonNetUnit.h"
#include "support/ScriptedQuillet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// Each case copies this program into a folder of its own as "maldren", with the resource
// files the case needs beside it, and runs the copy as
//   maldren --startup <site|server> <answer>
// which runs the language set-up with a scripted dialog server answering <answer>, and prints
// every dialog call ("call IInfoBox [arg] [arg]..."), then "result <true|false>", the test
// text "Nagłówek" as the chosen language has it, and Qt's own "Cancel" and colour dialog's
// "Hu&e:" as the standard dialogs then show them. A program ended by the set-up prints
// nothing after its dialog call.

namespace {

int RunStartup(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    TScriptedQuillet script;
    // value() gives an empty string past the end of the list, so a missing answer reads as 0.
    script.Result = args.value(3).toInt();
    script.OnCall = [&out](const TScriptedCall &call) {
        out << "call " << call.Interface;
        // The info box joins its rows with CR LF. Written out as visible characters, they leave
        // each call on one output line, which the parent's split at line ends relies on.
        for (const QVariant &arg : call.Args)
            out << " [" << arg.toString().replace(QLatin1String("\r\n"), QLatin1String("\\r\\n"))
                << ']';
        // Qt::endl also flushes, so the call is already in the pipe if the set-up ends the process
        // before returning.
        out << Qt::endl;
    };
    const bool result = LoadLocaleFromRegistry(
        args.value(2) == QLatin1String("site") ? lsCheckResourceFiles : lsSwitchOnly);
    out << "result " << (result ? "true" : "false") << Qt::endl;
    out << "text " << QCoreApplication::translate("TTestBaseForm", "Nagłówek") << Qt::endl;
    out << "qt " << QCoreApplication::translate("QPlatformTheme", "Cancel") << " "
        << QCoreApplication::translate("QColorDialog", "Hu&e:") << Qt::endl;
    // A false result still exits with 0; the parent learns the result from the printed line and
    // takes another exit code as a failure.
    return 0;
}

// A negative locale removes the value, so that a row without a setting does not see what an
// earlier row wrote.
void SetLocale(int locale)
{
    if (locale >= 0) {
        QVERIFY(RegWriteInteger(OrvixRegistryKey, QStringLiteral("Locale"), locale));
        return;
    }
    TRegistry registry;
    if (registry.OpenKey(OrvixRegistryKey, false))
        registry.DeleteValue(QStringLiteral("Locale"));
}

} // namespace

class TestLocale : public QObject {
    Q_OBJECT

private slots:
    // QTemporaryDir does not create missing parent folders, so the home folder has to exist before
    // the first row.
    void initTestCase() { QVERIFY(QDir().mkpath(QDir::homePath())); }
    void startup_data();
    void startup();
};

void TestLocale::startup_data()
{
    QTest::addColumn<int>("locale");        // -1: no setting
    QTest::addColumn<QStringList>("files"); // "fixture>name beside the program"
    QTest::addColumn<QString>("startup");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("longPath");
    QTest::addColumn<QStringList>("output");

    const QString english = QStringLiteral("english.ENU>maldren.ENU");
    const QString oldGerman = QStringLiteral("german_old.DEU>maldren.DEU");
    const QString oldGermanTwoLetters = QStringLiteral("german_old.DEU>maldren.DE");
    // 52 is 48 + 4, a warning icon with Yes and No, and 124 is the code of the separator '|'. The
    // required version comes from the build's macro, so the expected text follows the program's
    // version.
    const QString question =
        QStringLiteral("call IInfoBox [maldren.DEU|0.9.0.0|" ORVIX_PROGRAM_VERSION "\\r\\n] "
                       "[File name|Version|Required version] [WARNING] "
                       "[Incorrect version of resource files, continue ?] [52] [124]");
    const QString polish = QStringLiteral(u"text Nagłówek");
    const QString german = QStringLiteral(u"text Überschrift");
    const QString yes = QStringLiteral("result true");
    const QString qtPolish = QStringLiteral(u"qt Anuluj &Barwa:");
    const QString qtGerman = QStringLiteral(u"qt Abbrechen Farb&ton:");
    const QString qtEnglish = QStringLiteral(u"qt Cancel Hu&e:");

    QTest::newRow("no setting") << -1 << QStringList{english} << "site" << 0 << false
                                << QStringList{QStringLiteral("result false"), polish, qtPolish};
    QTest::newRow("Polish without library")
        << 1045 << QStringList{} << "site" << 0 << false << QStringList{yes, polish, qtPolish};
    // The program's texts stay Polish without a library, and so do Qt's.
    QTest::newRow("German without library") << 1031 << QStringList{english} << "server" << 0
                                            << false << QStringList{yes, polish, qtPolish};
    QTest::newRow("English of the program's version")
        << 1033 << QStringList{english} << "site" << 0 << false
        << QStringList{yes, QStringLiteral("text Heading"), qtEnglish};
    // The same old fixture as in the rows below, but under the two-letter name: it is loaded
    // without a question.
    QTest::newRow("two-letter library is not compared")
        << 1031 << QStringList{oldGermanTwoLetters} << "site" << 0 << false
        << QStringList{yes, german, qtGerman};
    // 7 is No. The question has to be the last line printed, since a result line would show that
    // the set-up had returned.
    QTest::newRow("old library, answer No ends the program")
        << 1031 << QStringList{oldGerman} << "site" << 7 << false << QStringList{question};
    QTest::newRow("old library, answer Yes goes on")
        << 1031 << QStringList{oldGerman} << "site" << 6 << false
        << QStringList{question, yes, german, qtGerman};
    // The scripted No would end the program if the question were asked, so the full output proves
    // that it was not.
    QTest::newRow("communication server does not ask")
        << 1031 << QStringList{oldGerman} << "server" << 7 << false
        << QStringList{yes, german, qtGerman};
    QTest::newRow("program path over 260 characters")
        << 1033 << QStringList{english} << "server" << 0 << true
        << QStringList{yes, QStringLiteral("text Heading"), qtEnglish};
}

void TestLocale::startup()
{
    QFETCH(int, locale);
    QFETCH(QStringList, files);
    QFETCH(QString, startup);
    QFETCH(int, answer);
    QFETCH(bool, longPath);
    QFETCH(QStringList, output);

    QTemporaryDir temporary(QDir::homePath() + QStringLiteral("/startup-XXXXXX"));
    QVERIFY(temporary.isValid());
    QString folder = temporary.path();
    if (longPath) {
        // Five levels of a slash and 60 letters add 305 characters, enough to pass 260 on their
        // own, while each folder name stays short enough for the file system.
        for (int i = 0; i < 5; ++i)
            folder += u'/' + QString(60, QChar(u'a' + i));
        QVERIFY(QDir().mkpath(folder));
    }
    const QString program = folder + QStringLiteral("/maldren");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The 4 stands for a library extension such as ".ENU".
    if (longPath)
        QVERIFY(program.size() + 4 > 260);
    for (const QString &file : std::as_const(files)) {
        const QStringList parts = file.split(u'>');
        QVERIFY(QFile::copy(QStringLiteral(ORVIX_LOCALE_FIXTURES "/") + parts[0],
                            folder + u'/' + parts[1]));
    }
    SetLocale(locale);

    QProcess process;
    // The child's warnings go to the test's own error output and stay out of the compared text.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {QStringLiteral("--startup"), startup, QString::number(answer)});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    // The whole list is compared, so an extra line fails as well; the empty piece after the last
    // line end is skipped.
    QCOMPARE(printed.split(u'\n', Qt::SkipEmptyParts), output);
}

int main(int argc, char *argv[])
{
    // Decided before any QApplication exists, because RunStartup creates its own and a process can
    // have just one at a time.
    if (argc > 1 && qstrcmp(argv[1], "--startup") == 0)
        return RunStartup(argc, argv);
    QApplication app(argc, argv);
    TestLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qxLocale.moc"
