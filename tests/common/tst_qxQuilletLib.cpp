#include "qxQuilletLib.h"

#include "support/ScriptedQuillet.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

namespace {

// Runs the wrapper named by the row with the row's arguments.
int CallWrapper(const QString &wrapper, const QVariantList &in)
{
    // The values are read by position, so a row has to list them in the wrapper's parameter order
    // and in a type that converts.
    if (wrapper == QLatin1String("ShowInfoBox"))
        return ShowInfoBox(in[0].toStringList(), in[1].toString(), in[2].toString(),
                           in[3].toString(), in[4].toInt(), in[5].toChar());
    if (wrapper == QLatin1String("ShowMessageBox"))
        return ShowMessageBox(in[0].toString(), in[1].toString(), in[2].toInt());
    if (wrapper == QLatin1String("ShowDialBox"))
        return ShowDialBox(in[0].toString(), in[1].toString(), in[2].toBool(), in[3].toBool(),
                           in[4].toInt());
    if (wrapper == QLatin1String("ShowSynchroBox"))
        return ShowSynchroBox(in[0].toString());
    // The password and the remember choice are dropped here, as this branch serves the failure
    // rows; loginDialog() checks what comes back in them.
    if (wrapper == QLatin1String("ShowLoginDialog")) {
        QString password;
        bool remember = false;
        return ShowLoginDialog(in[0].toString(), in[1].toString(), password, true, remember);
    }
    // qFatal ends the program, so a misspelt wrapper name in a row cannot pass for an answer.
    qFatal("no wrapper %s", qPrintable(wrapper));
}

// Collects every message the program logs meanwhile.
class MessageLog {
public:
    // A message handler is a plain function without an object, so the lines and the previous
    // handler are static. Two logs must therefore not overlap: the second would save Handle as its
    // own predecessor, and Handle would then call itself without end.
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::Handle); }
    ~MessageLog() { qInstallMessageHandler(s_previous); }
    // Not emptied between logs, so a later row looks through the lines of earlier ones too.
    static inline QStringList Lines;

private:
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        Lines.append(text);
        // Passed on so that the test's own output still shows the message.
        s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestQuilletLib : public QObject {
    Q_OBJECT

private slots:
    void wrapperPassesCallAndReturnsAnswer_data();
    void wrapperPassesCallAndReturnsAnswer();
    void loginDialog_data();
    void loginDialog();
    void failuresReachCaller_data();
    void failuresReachCaller();
    void minimisedProgramComesForwardFirst();
    void scriptedAnswersAsTheRealDialogs();
};

void TestQuilletLib::wrapperPassesCallAndReturnsAnswer_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<QVariantList>("in");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QVariantList>("expected");
    QTest::addColumn<int>("answer");

    const QString info = QStringLiteral("ShowInfoBox");
    // Two rows go over as one string with a line end after each, the last included, and the
    // separator goes as its character code, 124 for '|'.
    QTest::newRow("info box, rows")
        << info
        << QVariantList{QStringList{QStringLiteral("a.DEU|1.0|1.1"), QStringLiteral("b|2|")},
                        QStringLiteral("File name|Version|Required version"),
                        QStringLiteral("WARNING"),
                        QStringLiteral("Continue ?"),
                        52,
                        QChar(u'|')}
        << QStringLiteral("IInfoBox")
        << QVariantList{QStringLiteral("a.DEU|1.0|1.1\r\nb|2|\r\n"),
                        QStringLiteral("File name|Version|Required version"),
                        QStringLiteral("WARNING"),
                        QStringLiteral("Continue ?"),
                        52,
                        int(u'|')}
        << 7;
    // An empty list has to give an empty string, not a lone line end.
    QTest::newRow("info box, empty list and message")
        << info << QVariantList{QStringList{},
                                QStringLiteral("Nazwa"),
                                QStringLiteral("Lista"),
                                QString(),
                                64,
                                QChar(u';')}
        << QStringLiteral("IInfoBox")
        << QVariantList{QString(), QStringLiteral("Nazwa"), QStringLiteral("Lista"), QString(), 64,
                        int(u';')}
        << 1;
    for (const int flags : {16, 48, 64, 35, 36, 308}) {
        const int answer = flags == 35 ? 2 : flags == 36 ? 7 : flags == 308 ? 6 : 1;
        QTest::addRow("message box %d", flags)
            << QStringLiteral("ShowMessageBox")
            << QVariantList{QStringLiteral(u"Zapisać zmiany?"), QStringLiteral("Orvix"), flags}
            << QStringLiteral("IMessageBox")
            << QVariantList{QStringLiteral(u"Zapisać zmiany?"), QStringLiteral("Orvix"), flags}
            << answer;
    }
    // The two booleans arrive as COM has them, true as -1 and false as 0.
    QTest::newRow("dial box") << QStringLiteral("ShowDialBox")
                              << QVariantList{QStringLiteral(u"Orvix; Połączenie modemowe"),
                                              QStringLiteral("0221234"), true, false, 1500}
                              << QStringLiteral("IDialBox")
                              << QVariantList{QStringLiteral(u"Orvix; Połączenie modemowe"),
                                              QStringLiteral("0221234"), -1, 0, 1500}
                              << 2;
    QTest::newRow("synchro box") << QStringLiteral("ShowSynchroBox")
                                 << QVariantList{QStringLiteral("Stacja 1")}
                                 << QStringLiteral("ISynchroBox")
                                 << QVariantList{QStringLiteral("Stacja 1")} << 1;
}

void TestQuilletLib::wrapperPassesCallAndReturnsAnswer()
{
    QFETCH(QString, wrapper);
    QFETCH(QVariantList, in);
    QFETCH(QString, interfaceName);
    QFETCH(QVariantList, expected);
    QFETCH(int, answer);

    // A visible window of the program gives the wrapper a parent to pass on, which HasParent
    // checks below.
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TScriptedQuillet script;
    script.Result = answer;
    QCOMPARE(CallWrapper(wrapper, in), answer);
    // Has to come before Calls[0] is read: a mismatch leaves the test here, before an empty list
    // is indexed.
    QCOMPARE(script.Calls.size(), 1);
    QCOMPARE(script.Calls[0].Interface, interfaceName);
    QCOMPARE(script.Calls[0].Args, expected);
    QVERIFY(script.Calls[0].HasParent);
    // The wrapper has released its dialog object by the time it returns.
    QCOMPARE(script.LiveObjects, 0);
}

void TestQuilletLib::loginDialog_data()
{
    QTest::addColumn<bool>("callerRemember");
    QTest::addColumn<int>("dialogResult");
    QTest::addColumn<int>("dialogRemember");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QString>("expectedPassword");
    QTest::addColumn<bool>("expectedRemember");

    QTest::newRow("confirmed, remember chosen") << false << -1 << -1 << true << "4711" << true;
    QTest::newRow("confirmed, remember dropped") << true << -1 << 0 << true << "4711" << false;
    // COM's true is -1, but 1 counts as true as well, for the result and for the remember choice.
    QTest::newRow("confirmed, any non-zero is true") << false << 1 << 1 << true << "4711" << true;
    // The dialog hands back 0 for remember, yet the caller's true stays, because a cancelled
    // dialog changes nothing but the password, which comes back empty.
    QTest::newRow("cancelled keeps caller's choice") << true << 0 << 0 << false << "" << true;
    QTest::newRow("cancelled, remember ignored") << false << 0 << -1 << false << "" << false;
}

void TestQuilletLib::loginDialog()
{
    QFETCH(bool, callerRemember);
    QFETCH(int, dialogResult);
    QFETCH(int, dialogRemember);
    QFETCH(bool, expectedResult);
    QFETCH(QString, expectedPassword);
    QFETCH(bool, expectedRemember);

    TScriptedQuillet script;
    script.LoginResult = WordBool(dialogResult);
    script.LoginRemember = WordBool(dialogRemember);
    script.LoginPassword = QStringLiteral("4711");
    // Starting with text shows two things: the dialog must not receive it, as the recorded
    // argument is empty, and a cancelled prompt must not leave it with the caller.
    QString password = QStringLiteral("left over from before");
    bool remember = callerRemember;
    // Installed before the call, so that whatever the wrapper logs during it is searched for the
    // password.
    MessageLog log;
    const bool result = ShowLoginDialog(QStringLiteral(u"Zabezpieczenie 1; Weryfikacja uprawnień"),
                                        QStringLiteral("Podaj hasło"), password, true, remember);

    QCOMPARE(result, expectedResult);
    QCOMPARE(password, expectedPassword);
    QCOMPARE(remember, expectedRemember);
    QCOMPARE(script.Calls.size(), 1);
    // The dialog gets no password in, the option and the caller's choice as -1 or 0.
    QCOMPARE(script.Calls[0].Args,
             (QVariantList{QStringLiteral(u"Zabezpieczenie 1; Weryfikacja uprawnień"),
                           QStringLiteral("Podaj hasło"), QString(), -1, callerRemember ? -1 : 0}));
    for (const QString &line : std::as_const(MessageLog::Lines))
        QVERIFY2(!line.contains(QLatin1String("4711")), qPrintable(line));
}

// The stand-in answers as the dialog server's boxes can: only with a button the box has (else
// its default button, as Enter), and a cancelled prompt gives no password and no remember.
void TestQuilletLib::scriptedAnswersAsTheRealDialogs()
{
    TScriptedQuillet script;
    const auto box = [&](int Flags, int Scripted) {
        script.Result = Scripted;
        int result = 0;
        CoMessageBox::Create()->Execute(QStringLiteral("Tekst"), QStringLiteral("Orvix"), Flags,
                                        nullptr, result);
        return result;
    };
    // A box with flags 64 or 16 has an OK button alone, so a scripted Yes or Cancel turns into 1.
    QCOMPARE(box(64, 6), 1);
    QCOMPARE(box(16, 2), 1);
    QCOMPARE(box(36, 7), 7);
    // Yes and No without OK: the scripted 1 falls back to the default button, Yes. With 0x100
    // added the second button is the default, and the same 1 gives 7.
    QCOMPARE(box(36, 1), 6);
    QCOMPARE(box(36 | 0x100, 1), 7);
    QCOMPARE(box(35, 2), 2);
    script.Result = 6;
    int result = 0;
    CoInfoBox::Create()->Execute(QString(), QString(), QString(), QString(), 64, '|', nullptr,
                                 result);
    QCOMPARE(result, 1);

    script.LoginResult = WordFalse;
    script.LoginRemember = WordTrue;
    script.LoginPassword = QStringLiteral("4711");
    QString password;
    WordBool remember = WordFalse;
    // Starts as true, the opposite of what is expected, so the check passes only if the call
    // writes it.
    WordBool confirmed = WordTrue;
    CoLoginDialogExt::Create()->Execute(QStringLiteral("Pole"), QStringLiteral("Hasło"), password,
                                        WordTrue, remember, nullptr, confirmed);
    QCOMPARE(confirmed, WordFalse);
    QCOMPARE(remember, WordFalse);
    QCOMPARE(password, QString());
}

void TestQuilletLib::failuresReachCaller_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<QVariantList>("in");
    QTest::addColumn<bool>("registered");

    const QVariantList infoArgs{QStringList{QStringLiteral("x")},
                                QStringLiteral("H"),
                                QStringLiteral("T"),
                                QString(),
                                64,
                                QChar(u'|')};
    const QVariantList messageArgs{QStringLiteral("Tekst"), QStringLiteral("Orvix"), 16};
    const QVariantList dialArgs{QStringLiteral("D"), QStringLiteral("1"), false, false, 0};
    const QVariantList loginArgs{QStringLiteral("L"), QStringLiteral("P")};
    const QVariantList synchroArgs{QStringLiteral("S")};
    // Every wrapper gets both failures: no server at all, and a server whose call fails.
    for (const bool registered : {false, true}) {
        const char *how = registered ? "failing call" : "not registered";
        QTest::addRow("info box, %s", how) << "ShowInfoBox" << infoArgs << registered;
        QTest::addRow("message box, %s", how) << "ShowMessageBox" << messageArgs << registered;
        QTest::addRow("login, %s", how) << "ShowLoginDialog" << loginArgs << registered;
        QTest::addRow("dial box, %s", how) << "ShowDialBox" << dialArgs << registered;
        QTest::addRow("synchro box, %s", how) << "ShowSynchroBox" << synchroArgs << registered;
    }
}

void TestQuilletLib::failuresReachCaller()
{
    QFETCH(QString, wrapper);
    QFETCH(QVariantList, in);
    QFETCH(bool, registered);

    // Filled just for the registered rows. Left empty, no server stands behind the class, which is
    // the other failure.
    std::optional<TScriptedQuillet> script;
    if (registered) {
        script.emplace();
        // The top bit marks an HRESULT as a failure. The value is too large for a signed int
        // literal, hence the unsigned one and the cast.
        script->Failure = HRESULT(0x80041234u);
    }
    try {
        CallWrapper(wrapper, in);
        // Reached when a wrapper swallows the failure and returns normally.
        QFAIL("no exception");
    } catch (const EOleException &error) {
        // Each handler first checks that its exception type belongs to this kind of row, so a
        // mix-up of the two fails even if the code were right.
        QVERIFY(registered);
        QCOMPARE(error.ErrorCode, HRESULT(0x80041234u));
        QCOMPARE(error.Source, QStringLiteral("ScriptedQuillet"));
    } catch (const EOleSysError &error) {
        QVERIFY(!registered);
        QCOMPARE(error.ErrorCode, REGDB_E_CLASSNOTREG);
        QCOMPARE(error.Message, QStringLiteral("Klasa nie jest zarejestrowana"));
    }
    // The failing call was made once, without a second try, and its dialog object is released
    // although an exception left the wrapper.
    if (script) {
        QCOMPARE(script->Calls.size(), 1);
        QCOMPARE(script->LiveObjects, 0);
    }
}

void TestQuilletLib::minimisedProgramComesForwardFirst()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    // The window system may minimise the window some time after the request, so the state is
    // polled before the call is made.
    QTRY_VERIFY(window.isMinimized());

    TScriptedQuillet script;
    script.Result = IDOK;
    QCOMPARE(ShowMessageBox(QStringLiteral("Tekst"), QStringLiteral("Orvix"), 64), IDOK);
    QCOMPARE(script.Calls.size(), 1);
    QVERIFY(script.Calls[0].HasParent);
    // The flag belongs to the recorded call: the window has to be in front when the dialog is
    // asked for, not just after it has closed.
    QVERIFY(script.Calls[0].ParentInFront);
}

QTEST_MAIN(TestQuilletLib)
#include "tst_qxQuilletLib.moc"
