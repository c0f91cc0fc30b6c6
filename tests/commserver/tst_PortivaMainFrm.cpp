// The tray form with a fake tray and a fake server: the tray images, the log window following
// modem dials, the traffic log file, the error log, and the orderly end.

#include "CommonNetUnit.h"
#include "DiagnosticFrm.h"
#include "ModbusDiagnostic.h"
#include "ModbusIntf.h"
#include "ModbusOnTCPObj.h"
#include "PortivaMainFrm.h"
#include "ReInit.h"
#include "TestFrm.h"
#include "desktop/ApplicationWindow.h"
#include "locale/Locales.h"
#include "quillet/QuilletServer.h"
#include "qxLocale.h"
#include "qxThreadStringList.h"
#include "registry/Registry.h"
#include "support/ModalDialog.h"
#include "support/SimulatedRelay.h"
#include "vcl/AppException.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <thread>

namespace {

// Drives a TMainForm against a fake tray and a fake server that record what the form asks of them.
// For each test init() builds a new server, tray and form, then calls StartUp() and
// CreateLogWindow(); cleanup() destroys the form before the server it was started with. Tests act
// on the form through its actions or through WM_USER messages, then compare the recorded lists,
// the state of the log and diagnostics windows, and the files in the app data folder. Tests that
// need another tray or language build the form again with Restart().
class TFakeTray : public TTrayIcon {
public:
    bool IsAvailable() const override { return Available; }
    bool SupportsBalloons() const override { return BalloonsSupported; }
    void SetImageIndex(int Index) override
    {
        // A repeat of the last image is dropped, so the list holds changes and not calls: 0, 1, 1,
        // 0 is kept as 0, 1, 0.
        if (Images.isEmpty() || Images.last() != Index)
            Images << Index;
    }
    int ImageIndex() const override { return Images.isEmpty() ? 0 : Images.last(); }
    void SetHint(const QString &Value) override { Hint = Value; }
    void SetPopupMenu(QMenu *) override {}
    void ShowBalloon(const QString &Title, const QString &Text, int Seconds) override
    {
        // One string per balloon, with the seconds last, so about() can check the title as a
        // prefix and the duration as the ending "|10".
        Balloons << QStringLiteral("%1|%2|%3").arg(Title, Text).arg(Seconds);
    }
    void Show() override {}

    bool Available = true;
    bool BalloonsSupported = true;
    QList<int> Images;
    QString Hint;
    QStringList Balloons;
};

// Notes the calls as short texts in the order they arrive. Tests compare the whole of Steps, so a
// call that is missing, added or out of order fails them.
class TFakeServer : public TMainFormServer {
public:
    void SetLogWindow(HWND Window, UINT Message) override
    {
        Steps << QStringLiteral("log %1").arg(Message);
        LogWindow = Window;
    }
    void SetBusyWindow(HWND, UINT Start, UINT End) override
    {
        Steps << QStringLiteral("busy %1 %2").arg(Start).arg(End);
    }
    void SetDiagnosticWindow(HWND) override { Steps << QStringLiteral("diagnostic"); }
    // Hands out the member itself, so the counters that exitInOrder() puts into Diag are the ones
    // the form's windows work on.
    TModbusDiagnostic *Diagnostic() override { return &Diag; }
    // Only keeps the handler; lastRelease() calls it later from a thread of its own.
    void SetOnLastRelease(std::function<void()> Handler) override { LastRelease = Handler; }
    void StopNewCalls() override { Steps << QStringLiteral("stop calls"); }
    void StopUpdates() override
    {
        Steps << QStringLiteral("stop updates");
        // Taken at the moment of the call, because the state after the exit would not show whether
        // the echo test ended before or after this step.
        EchoAtStopUpdates = DiagnosticForm && DiagnosticForm->EchoRunning();
    }
    bool WaitRequests(int) override
    {
        Steps << QStringLiteral("wait");
        return true;
    }

    TModbusDiagnostic Diag;
    QStringList Steps;
    HWND LogWindow = 0;
    std::function<void()> LastRelease;
    // Starts as true so that exitInOrder() also fails when StopUpdates() is not called at all.
    bool EchoAtStopUpdates = true;
};

// XDG_DOCUMENTS_DIR must be set to a scratch folder before the program starts, since init()
// deletes this path with everything in it.
QString AppData()
{
    return qEnvironmentVariable("XDG_DOCUMENTS_DIR") + QStringLiteral("/Orvix/app_data");
}

// Separators become "-", so one list comparison covers the texts, their order and the grouping.
QStringList MenuTexts(const QMenu *Menu)
{
    QStringList texts;
    for (QAction *a : Menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// A file that cannot be opened reads as empty. It is opened without text translation, so the
// "\r\n" line ends reach the comparisons unchanged.
QByteArray ReadFile(const QString &Name)
{
    QFile file(Name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, with init() and cleanup()
// around each test function and each row of its _data slot.
class tst_PortivaMainFrm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUp();
    void logWindowAtStart_data();
    void logWindowAtStart();
    void images_data();
    void images();
    void modemShowsLog_data();
    void modemShowsLog();
    void trafficLogFile();
    void trafficLogFailure();
    void logActionDialog();
    void errorLogFromThreads();
    void errorLogWithoutFolder_data();
    void errorLogWithoutFolder();
    void about();
    void aboutWithoutBalloons_data();
    void aboutWithoutBalloons();
    void menuWithoutTray_data();
    void menuWithoutTray();
    void englishTexts();
    void diagnosticListAfterNewTraffic();
    void closeWithoutTrayMinimizes();
    // These two end the event loops for good: an ended loop cannot run again, so they come
    // last, and the one that waits for its loop to end comes first.
    void lastRelease();
    void exitInOrder();

private:
    // The form again, with a tray that has or lacks a tray area and balloons.
    void Restart(bool TrayAvailable, bool Balloons)
    {
        // The old form must be gone before the new one is built. A plain assignment would
        // construct the second form while the first still lives, and both use the globals TestForm
        // and DiagnosticForm.
        form.reset();
        tray = new TFakeTray;
        // Set before the form exists, because CreateLogWindow() shows or hides the window
        // according to the tray's answer.
        tray->Available = TrayAvailable;
        tray->BalloonsSupported = Balloons;
        form = std::make_unique<TMainForm>(tray);
        form->StartUp(server.get());
        form->CreateLogWindow();
    }
    void Post(UINT Msg, WPARAM W, LPARAM L)
    {
        // Goes straight to Dispatch() on this thread, so the message has been handled when Post()
        // returns and a plain QCOMPARE can follow. Messages sent with PostMessage() need the event
        // loop, hence QTRY_COMPARE there.
        TMessage m{Msg, W, L, 0};
        form->Dispatch(m);
    }
    // What the log window shows once it has drawn the lines queued for it.
    QStringList LogLines() const
    {
        TestForm->DrawQueuedLines();
        const QString text = TestForm->Memo->toPlainText();
        // Splitting an empty string would give a list with one empty entry, which would count as
        // one line.
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    // Replaced with a new tray for each form; the fixture itself never deletes one.
    TFakeTray *tray = nullptr;
    std::unique_ptr<TFakeServer> server;
    std::unique_ptr<TMainForm> form;
    // Texts of the error boxes, collected by the handler that init() installs so that no modal box
    // stops a test.
    QStringList boxes;
};

void tst_PortivaMainFrm::initTestCase()
{
    // As the program does before its first window.
    RegisterQuilletServer();
}

void tst_PortivaMainFrm::init()
{
    // Files of an earlier test would spoil the checks: errorLogFromThreads() counts the lines of
    // error.log, and exitInOrder() takes diagnostic.xml as proof of its own exit.
    QDir(AppData()).removeRecursively();
    QVERIFY(QDir().mkpath(AppData()));
    boxes.clear();
    // Installed before the form is built, so an error during StartUp() is collected too. The
    // handler captures this, and cleanup() takes it out again.
    SetApplicationErrorBox([this](const QString &Text) { boxes << Text; });
    server = std::make_unique<TFakeServer>();
    tray = new TFakeTray;
    form = std::make_unique<TMainForm>(tray);
    form->StartUp(server.get());
    form->CreateLogWindow();
}

void tst_PortivaMainFrm::cleanup()
{
    // The form goes first because it was given a raw pointer to the server. Its destruction must
    // also clear both window globals, which the checks below confirm.
    form.reset();
    server.reset();
    QVERIFY(!TestForm);
    QVERIFY(!DiagnosticForm);
    SetApplicationErrorBox({});
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    // Tests write Locale and AppDataPath under this key. If it stayed, the empty AppDataPath from
    // errorLogWithoutFolder() would leave the next test without an error log.
    reg.DeleteKey(OrvixRegistryKey);
}

void tst_PortivaMainFrm::startUp()
{
    QCOMPARE(ApplicationTitle(), QStringLiteral("Serwer komunikacyjny PORTIVA"));
    // Qt's display name would end every other window's caption with the title.
    QVERIFY(!QApplication::applicationDisplayName().contains(QStringLiteral("PORTIVA")));
    QCOMPARE(tray->Hint, QStringLiteral("Serwer komunikacyjny PORTIVA"));
    // WM_USER is 1024, so 1069 is WM_USER + 45, the notice of new log lines, and 1070 and 1071 are
    // WM_USER + 46 and + 47, the start and end of a request. The tests below send the same
    // numbers.
    QCOMPARE(server->Steps, (QStringList{"log 1069", "busy 1070 1071", "diagnostic"}));
    QVERIFY(DiagnosticForm && !DiagnosticForm->isVisible());
    QVERIFY(TestForm && !TestForm->isVisible());
    QCOMPARE(TestForm->windowTitle(), QStringLiteral("Serwer komunikacyjny PORTIVA"));
    QVERIFY(form->actAutoShowHide->isChecked());
    QVERIFY(!form->actLog->isChecked());
    QVERIFY(!form->actTransparent->isChecked());
    // The program's name may follow the slash directly or come after a prefix that ends in an
    // underscore.
    QVERIFY(form->LogFileName().endsWith(QStringLiteral("/tst_PortivaMainFrm.log.txt")) ||
            form->LogFileName().endsWith(QStringLiteral("_tst_PortivaMainFrm.log.txt")));
    QVERIFY(form->LogFileName().startsWith(qEnvironmentVariable("XDG_DOCUMENTS_DIR") + '/'));
    QStringList menu;
    for (QAction *a : form->Popup()->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(menu, (QStringList{"Informacje...", "Komunikaty modemu", "Diagnostyka...",
                                "Pokaż komunikaty", "Zapisuj komunikaty", "Okna transparentne", "-",
                                "Zakończ"}));

    // The stored setting wins; unchecking writes it back.
    form->actAutoShowHide->trigger();
    // Begins as the opposite of the expected value, so the check cannot pass without a real read.
    bool stored = true;
    QVERIFY(RegReadBool(PortivaRegistryKey, QStringLiteral("AutoShowHideLogs"), stored));
    QVERIFY(!stored);

    // Transparency reaches both windows.
    form->actTransparent->trigger();
    // Both windows are still hidden here, so the setting must reach them without waiting for them
    // to be shown.
    QCOMPARE(TestForm->windowOpacity(), 220 / 255.0);
    QCOMPARE(DiagnosticForm->windowOpacity(), 220 / 255.0);
    form->actShowDiagnostic->trigger();
    QVERIFY(DiagnosticForm->isVisible());
    tray->Click();
    QVERIFY(TestForm->isVisible());
}

void tst_PortivaMainFrm::logWindowAtStart_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

void tst_PortivaMainFrm::logWindowAtStart()
{
    // Without a tray the window is the only way to reach the program.
    QFETCH(bool, trayAvailable);
    // init() has already made a log window under an available tray. It is removed so that
    // CreateLogWindow() decides afresh with the tray state of this row.
    delete TestForm;
    tray->Available = trayAvailable;
    form->CreateLogWindow();
    QVERIFY(TestForm);
    QCOMPARE(TestForm->isVisible(), !trayAvailable);
}

void tst_PortivaMainFrm::images_data()
{
    QTest::addColumn<QList<int>>("messages"); // 46, 47, 490 (none) or 491 (connected)
    QTest::addColumn<QList<int>>("images");
    QTest::newRow("request, no modem") << QList<int>{46, 47} << QList<int>{0, 1, 0};
    // Image 2 is a connected modem at rest and 3 the same modem during a request; without a modem
    // the pair is 0 and 1. So 491 gives 2, 46 gives 3, 47 gives 2 again and 490 gives 0.
    QTest::newRow("request, modem") << QList<int>{491, 46, 47, 490} << QList<int>{0, 2, 3, 2, 0};
    // The connection switches from 1 straight to 2 although the request still runs. The end of the
    // request sets 2 once more, which the fake tray does not record.
    QTest::newRow("modem comes during a request") << QList<int>{46, 491, 47} << QList<int>{0, 1, 2};
}

void tst_PortivaMainFrm::images()
{
    QFETCH(QList<int>, messages);
    QFETCH(QList<int>, images);
    // Starts the record from a known entry, whatever the form set while it was being built.
    tray->Images = {0};
    for (int m : messages) {
        // 490 and 491 are codes of this table only: both send WM_USER + 49, with the state in
        // lParam, so 491 - 490 = 1 means connected. Smaller values are offsets from WM_USER.
        if (m >= 490)
            PostMessage(form->Handle(), WM_USER + 49, 0, m - 490);
        else
            PostMessage(form->Handle(), WM_USER + m, 0, 0);
    }
    QTRY_COMPARE(tray->Images, images);
}

void tst_PortivaMainFrm::modemShowsLog_data()
{
    QTest::addColumn<bool>("autoShow");
    QTest::addColumn<bool>("visibleBefore");
    QTest::addColumn<bool>("visibleWhileDialling");
    QTest::addColumn<bool>("visibleAfter");
    // The end of the dial hides the window only if the dial brought it up. In the next row it was
    // open before, so it must stay open.
    QTest::newRow("hidden, shown for the dial") << true << false << true << false;
    QTest::newRow("visible stays visible") << true << true << true << true;
    QTest::newRow("off: hidden stays hidden") << false << false << false << false;
    QTest::newRow("off: visible stays visible") << false << true << true << true;
}

void tst_PortivaMainFrm::modemShowsLog()
{
    QFETCH(bool, autoShow);
    QFETCH(bool, visibleBefore);
    QFETCH(bool, visibleWhileDialling);
    QFETCH(bool, visibleAfter);
    form->actAutoShowHide->setChecked(autoShow);
    TestForm->setVisible(visibleBefore);
    TThreadStringList list;
    // The message carries only the address of the list, so the list has to live until the last
    // notice that names it has been handled.
    const WPARAM w = reinterpret_cast<WPARAM>(&list);
    list.Add(QStringLiteral("Orvix [MODEM]; Dzwonię"));
    // lParam 1 marks the start of a dial and 2 its end; the traffic tests send 0, which only
    // announces lines.
    Post(WM_USER + 45, w, 1);
    QCOMPARE(TestForm->isVisible(), visibleWhileDialling);
    // The notice of a line drained already still does its part.
    Post(WM_USER + 45, w, 2);
    QCOMPARE(TestForm->isVisible(), visibleAfter);
    QCOMPARE(LogLines(), QStringList{"Orvix [MODEM]; Dzwonię"});
    // A notice without a list must be harmless, and it must not bring up the window even with
    // lParam 1 and automatic showing switched on.
    Post(WM_USER + 45, 0, 1);
    QCOMPARE(TestForm->isVisible(), visibleAfter);
}

void tst_PortivaMainFrm::trafficLogFile()
{
    const QString name = AppData() + QStringLiteral("/traffic.txt");
    // Takes the place of the file dialog, so the test does not stop at a modal window.
    form->SaveDialog = [&](const QString &, const QString &, const QString &) { return name; };
    form->actLog->trigger();
    QVERIFY(form->actLog->isChecked());
    TThreadStringList list;
    // Two lines queued before the main thread drains them: one batch, in order.
    std::thread producer([&] {
        list.Add(QStringLiteral("Orvix [COM1]; Q:01 03 00 00 00 01"));
        list.Add(QStringLiteral("Orvix [COM1]; R:01 03 02 00 2A"));
        PostMessage(form->Handle(), WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
        PostMessage(form->Handle(), WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
    });
    // No event is handled before the join, so both lines are in the list when the first notice
    // arrives. That notice takes both, and the second finds the list empty.
    producer.join();
    QTRY_COMPARE(LogLines().size(), 2);
    // The second notice may still be queued once both lines are visible. It is delivered now, so
    // that it cannot take the line added further down or outlive the list it points to.
    QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
    const QByteArray expected = "Orvix [COM1]; Q:01 03 00 00 00 01\r\n"
                                "Orvix [COM1]; R:01 03 02 00 2A\r\n";
    QCOMPARE(ReadFile(name), expected);
    form->actLog->trigger(); // stops writing, keeps the name
    QVERIFY(!form->actLog->isChecked());
    QCOMPARE(form->LogFileName(), name);
    list.Add(QStringLiteral("not written"));
    // With writing off the line still reaches the window: three lines there, two in the file.
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
    QCOMPARE(ReadFile(name), expected);
    QCOMPARE(LogLines().size(), 3);
}

void tst_PortivaMainFrm::trafficLogFailure()
{
    // A folder in place of the file: it cannot be opened for appending.
    const QString name = AppData() + QStringLiteral("/folder.txt");
    QVERIFY(QDir().mkpath(name));
    form->SaveDialog = [&](const QString &, const QString &, const QString &) { return name; };
    form->actLog->trigger();
    // Choosing the name raises no error yet; the action is unchecked only once a line has to be
    // written.
    QVERIFY(form->actLog->isChecked());
    TThreadStringList list;
    list.Add(QStringLiteral("first"));
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
    list.Add(QStringLiteral("second"));
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
    // Three notices for two lines: the first meets the failure and switches writing off, the
    // second brings a line that is only shown, and the third finds nothing. Hence one box and one
    // entry in error.log.
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&list), 0);
    QCOMPARE(LogLines(), (QStringList{"first", "second"}));
    QVERIFY(!form->actLog->isChecked());
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().contains(QStringLiteral("folder.txt")));
    const QByteArray errorLog = ReadFile(AppData() + QStringLiteral("/error.log"));
    QCOMPARE(errorLog.count("\r\n"), 1);
    QVERIFY(errorLog.contains("ClassName:[TMainForm]"));
    QVERIFY(errorLog.contains("folder.txt"));
}

void tst_PortivaMainFrm::logActionDialog()
{
    QStringList calls;
    form->SaveDialog = [&](const QString &Title, const QString &Name, const QString &Folder) {
        calls << Title << Name << Folder;
        return QString();
    };
    form->actLog->trigger();
    QVERIFY(!form->actLog->isChecked());
    const QString name = form->LogFileName();
    // The dialog is offered the current log file as its suggestion, and that file's folder to
    // start in. The empty string returned above counts as a cancel and leaves the action
    // unchecked.
    QCOMPARE(calls, (QStringList{"Wybierz nazwę pliku...", name, QFileInfo(name).absolutePath()}));
    form->SaveDialog = [&](const QString &, const QString &, const QString &) {
        return AppData() + QStringLiteral("/x.txt");
    };
    form->actLog->trigger();
    QVERIFY(form->actLog->isChecked());
    calls.clear();
    // Switching the log off must not ask for a name, so this dialog would betray itself by filling
    // calls.
    form->SaveDialog = [&](const QString &, const QString &, const QString &) {
        calls << "asked";
        return QString();
    };
    form->actLog->trigger();
    QVERIFY(!form->actLog->isChecked());
    QVERIFY(calls.isEmpty());
}

void tst_PortivaMainFrm::errorLogFromThreads()
{
    constexpr int threads = 4, perThread = 50;
    std::vector<std::thread> workers;
    // t is captured by value because the loop goes on changing it while the threads run; perThread
    // is a constant and needs no capture.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                ApplicationHandleException(
                    QStringLiteral("TModbusOnModem"),
                    EInOutError(QStringLiteral("thread %1 error %2").arg(t).arg(i)));
        });
    for (auto &w : workers)
        w.join();
    // The boxes are shown on this thread, after the threads went on.
    QVERIFY(boxes.isEmpty());
    QTRY_COMPARE(boxes.size(), threads * perThread);
    const QList<QByteArray> lines = ReadFile(AppData() + QStringLiteral("/error.log")).split('\n');
    // Each entry ends in a line feed, so the split leaves one empty piece after the last: 4 * 50 +
    // 1 = 201.
    QCOMPARE(lines.size(), threads * perThread + 1);
    // Anchored at both ends, so entries of two threads mixed within one line would not match. The
    // "\r" is still there because the split was at "\n" alone.
    const QRegularExpression shape(
        QStringLiteral(R"(^.+ - Msg:\[thread \d error \d+\], ClassName:\[TModbusOnModem\], )"
                       R"(ActiveForm:\[\], ActiveControl:\[\]\r$)"));
    for (int i = 0; i < threads * perThread; ++i)
        QVERIFY2(shape.match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
}

void tst_PortivaMainFrm::errorLogWithoutFolder_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("empty") << QString();
    QTest::newRow("root alone") << QStringLiteral("/");
}

void tst_PortivaMainFrm::errorLogWithoutFolder()
{
    QFETCH(QString, setting);
    {
        // The block ends the life of the registry object before the error log looks up its folder.
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(OrvixRegistryKey, true));
        reg.WriteString(QStringLiteral("AppDataPath"), setting);
    }
    // Without a usable folder the function reports failure instead of throwing, and the box must
    // still appear. This runs on the main thread, so the box comes at once and needs no waiting.
    QVERIFY(!AppendErrorLog(QString(), EInOutError(QStringLiteral("x"))));
    ApplicationHandleException(QString(), EInOutError(QStringLiteral("shown anyway")));
    QCOMPARE(boxes, QStringList{"shown anyway"});
    // An empty folder joined to the file name could end up in the root, and a bare file name in
    // the current folder. Neither file may appear.
    QVERIFY(!QFile::exists(QStringLiteral("/error.log")));
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("error.log"))));
}

void tst_PortivaMainFrm::about()
{
    form->actAbout->trigger();
    QCOMPARE(tray->Balloons.size(), 1);
    QVERIFY(tray->Balloons.first().startsWith(
        QStringLiteral("PORTIVA|Serwer komunikacyjny dla obsługi\n")));
    QVERIFY(tray->Balloons.first().contains(QStringLiteral("\nver.")));
    QVERIFY(tray->Balloons.first().endsWith(QStringLiteral("|10")));
}

void tst_PortivaMainFrm::aboutWithoutBalloons_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("tray without balloons") << true;
    QTest::newRow("no tray") << false;
}

void tst_PortivaMainFrm::aboutWithoutBalloons()
{
    // The dialog server's message box, with the about text and one OK button.
    QFETCH(bool, trayAvailable);
    Restart(trayAvailable, false);
    QString title, text;
    QStringList buttons;
    // Set up before the trigger, because trigger() returns only after the modal dialog has closed,
    // and accept() inside the handler is what closes it.
    OnModal([&](QDialog *dialog) {
        title = dialog->windowTitle();
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("text")))
            text = label->text();
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            buttons << button->text();
        dialog->accept();
    });
    form->actAbout->trigger();
    // Checked first and printed, so that an error on the way to the dialog shows its own text
    // rather than just an empty title.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    QVERIFY(tray->Balloons.isEmpty());
    QCOMPARE(title, QStringLiteral("Serwer komunikacyjny PORTIVA"));
    QVERIFY2(text.startsWith(QStringLiteral("Serwer komunikacyjny dla obsługi\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nver.")));
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
}

void tst_PortivaMainFrm::menuWithoutTray_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("memo") << "memo";
    QTest::newRow("status bar") << "status bar";
    QTest::newRow("status panel") << "panel";
}

void tst_PortivaMainFrm::menuWithoutTray()
{
    // Without a tray the log window is shown at start and carries the tray's menu.
    QFETCH(QString, target);
    Restart(false, false);
    QVERIFY(TestForm && TestForm->isVisible());
    // The memo is a scroll area, whose context menu events arrive at its viewport and not at the
    // outer widget. The cast gives the branches of the conditional a common type.
    QWidget *widget = target == "memo"         ? TestForm->Memo->viewport()
                      : target == "status bar" ? static_cast<QWidget *>(TestForm->StatusBar)
                                               : TestForm->Panels[1];
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    QMenu *popup = form->Popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(MenuTexts(popup), (QStringList{"Informacje...", "Komunikaty modemu", "Diagnostyka...",
                                            "Pokaż komunikaty", "Zapisuj komunikaty",
                                            "Okna transparentne", "-", "Zakończ"}));
    // Closed before Restart() destroys the form it came from.
    popup->hide();
    // With a tray the window keeps its own menus.
    Restart(true, true);
    QContextMenuEvent again(QContextMenuEvent::Mouse, at, at);
    QApplication::sendEvent(TestForm->StatusBar, &again);
    QVERIFY(!form->Popup()->isVisible());
}

void tst_PortivaMainFrm::englishTexts()
{
    // The fixed texts of the tray program come from the English resource library beside
    // this test program.
    form.reset();
    // 1033 is the Windows locale identifier for US English.
    QVERIFY(RegWriteInteger(OrvixRegistryKey, QStringLiteral("Locale"), 1033));
    QVERIFY(LoadLocaleFromRegistry(lsSwitchOnly));
    // The language applies to the whole process, and later tests expect Polish texts. The guard
    // also restores it when a failed check leaves the function early.
    const auto polish = qScopeGuard([] {
        QString fileName;
        SwitchLanguage(LOCALE_POLISH, fileName);
    });
    Restart(false, false);
    QCOMPARE(MenuTexts(form->Popup()),
             (QStringList{"About...", "Modem messages", "Diagnostics...", "Show messages",
                          "Log messages", "Transparent windows", "-", "Exit"}));
    QCOMPARE(tray->Hint, QStringLiteral("Communication server PORTIVA"));
    QCOMPARE(TestForm->Panels[1]->text(), QStringLiteral("Double-click to clear"));
    QString text;
    OnModal([&](QDialog *dialog) {
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("text")))
            text = label->text();
        dialog->accept();
    });
    form->actAbout->trigger();
    QVERIFY2(text.startsWith(QStringLiteral("Communication server for\n")), qPrintable(text));
    QString dialogTitle;
    QStringList filters;
    // SaveDialog is not replaced in this test, so the form opens a real dialog. Another kind of
    // dialog would leave filters empty and fail the comparison; reject() acts as the cancel that
    // keeps the action unchecked.
    OnModal([&](QDialog *dialog) {
        dialogTitle = dialog->windowTitle();
        if (auto *files = qobject_cast<QFileDialog *>(dialog))
            filters = files->nameFilters();
        dialog->reject();
    });
    form->actLog->trigger();
    QVERIFY(!form->actLog->isChecked());
    QVERIFY2(dialogTitle.startsWith(QStringLiteral("Choose a file name...")),
             qPrintable(dialogTitle));
    QCOMPARE(filters, QStringList{QStringLiteral("Text files (*.txt)")});
}

void tst_PortivaMainFrm::exitInOrder()
{
    // The diagnostics window runs its echo test over a port that never answers.
    server->Diag.GetCounters(QStringLiteral("NOWHERE"), 3, true);
    DiagnosticForm->RebuildLists();
    DiagnosticForm->cbPorts->setCurrentIndex(0);
    DiagnosticForm->cbAddress->setCurrentIndex(0);
    SetFindChannelPortFunction({});
    DiagnosticForm->btnStartQueryData->click();
    // Drops the entries from StartUp(), leaving only the calls made by the exit.
    server->Steps.clear();
    form->actExit->trigger();
    QCOMPARE(server->Steps, (QStringList{"stop calls", "stop updates", "wait"}));
    // The echo test must have ended before the server was told to stop its updates, not merely by
    // the end of the exit.
    QVERIFY(!server->EchoAtStopUpdates);
    QVERIFY(QFile::exists(AppData() + QStringLiteral("/diagnostic.xml")));
    // No request starts after the end began.
    DiagnosticForm->btnStartQueryData->click();
    QVERIFY(!DiagnosticForm->EchoRunning());
}

void tst_PortivaMainFrm::lastRelease()
{
    // The bus calls the handler on its own thread; the program's loop ends after it.
    QVERIFY(server->LastRelease);
    bool timedOut = false;
    QEventLoop loop;
    // The zero timer fires only once the loop below runs, so the handler meets a running loop.
    // Joining inside the slot ends the thread before its captured references can go stale.
    QTimer::singleShot(0, this, [&] { std::thread([&] { server->LastRelease(); }).join(); });
    // Turns a loop that does not end into a failure after 60 seconds instead of a hang. With the
    // loop as its context the timer cannot fire after the function's locals are gone.
    QTimer::singleShot(60000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    QVERIFY(!timedOut);
}

void tst_PortivaMainFrm::diagnosticListAfterNewTraffic()
{
    // The program's own channel list: every interface and address that the traffic uses for
    // the first time while the window runs is offered, the periodic notices between them.
    form.reset();
    TChannelListServer list(ListCOM());
    // Declared after the list, so it runs before the list is destroyed: first the form, then the
    // shared channel list, then the server object. It also runs when a check fails early.
    const auto end = qScopeGuard([this] {
        form.reset();
        FreeListCOM();
    });
    tray = new TFakeTray;
    form = std::make_unique<TMainForm>(tray);
    form->StartUp(&list);
    // Before any traffic the only entry is "All".
    QCOMPARE(DiagnosticForm->cbPorts->count(), 1);
    TSimulatedRelay first(TRelayFraming::MBAP, {1, 2}), second(TRelayFraming::MBAP, {5});
    first.SetRegister(0, 7);
    second.SetRegister(0, 9);
    const auto request = [](TSimulatedRelay &Relay, std::uint8_t Address) {
        TModbusOnTCP port(&ListCOM()->Diagnostic);
        port.SetHostOrAddress(QStringLiteral("127.0.0.1"));
        port.SetTCPPort(Relay.Port());
        // The data of a Modbus read without address and function code: start register 0, then a
        // count of 1. With function 3 that reads one holding register; the rest of the buffer
        // leaves room for the reply.
        std::uint8_t data[256] = {0x00, 0x00, 0x00, 0x01};
        int size = 4;
        QVERIFY(port.LockPort());
        const HRESULT r = port.SendPDU(QStringLiteral("test"), Address, 3, data, size, 1);
        // Unlocked before the comparison, because a failing QCOMPARE returns at once and would
        // leave the port locked.
        port.UnlockPort();
        QCOMPARE(r, HRESULT(0));
    };
    const auto name = [](const TSimulatedRelay &Relay) {
        return QStringLiteral("127.0.0.1:%1").arg(Relay.Port());
    };
    const auto items = [](const QComboBox *Box) {
        QStringList texts;
        for (int i = 0; i < Box->count(); ++i)
            texts << Box->itemText(i);
        return texts;
    };
    // The list's own notice between the requests, as its thread posts it every second.
    ListCOM()->Update();
    request(first, 1);
    ListCOM()->Update();
    QTRY_COMPARE(items(DiagnosticForm->cbPorts), (QStringList{name(first), "All"}));
    DiagnosticForm->cbPorts->setCurrentIndex(0);
    QCOMPARE(items(DiagnosticForm->cbAddress), (QStringList{"1", "All"}));
    // One new address on the known port and one on a new port, so both lists have to grow.
    request(first, 2);
    request(second, 5);
    ListCOM()->Update();
    QTRY_COMPARE(items(DiagnosticForm->cbPorts), (QStringList{name(first), name(second), "All"}));
    // The choice stays, its new address with it.
    QCOMPARE(DiagnosticForm->cbPorts->currentIndex(), 0);
    // Address 5 is not offered because it belongs to the second port while the first is still
    // selected.
    QCOMPARE(items(DiagnosticForm->cbAddress), (QStringList{"1", "2", "All"}));
}

void tst_PortivaMainFrm::closeWithoutTrayMinimizes()
{
    // Without a tray the log window is the way back to the program: closing it minimises it,
    // a later start of the program shows it again, and so does the modem's dialling.
    Restart(false, false);
    QVERIFY(TestForm->isVisible());
    // close() returns false because the window refuses to close. Qt still counts a minimised
    // window as visible, so isMinimized() has to be checked as well.
    QVERIFY(!TestForm->close());
    QTRY_VERIFY(TestForm->isMinimized());
    QVERIFY(TestForm->isVisible());
    form->Wake();
    QTRY_VERIFY(!TestForm->isMinimized());
    QVERIFY(TestForm->isVisible());
    // Put away as it was after the dialling: minimised, not hidden.
    TestForm->close();
    QTRY_VERIFY(TestForm->isMinimized());
    // The list stays empty: the notices of a dial must raise the window and put it away even when
    // there is no line to show.
    TThreadStringList lines;
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&lines), 1);
    QTRY_VERIFY(!TestForm->isMinimized());
    Post(WM_USER + 45, reinterpret_cast<WPARAM>(&lines), 2);
    QTRY_VERIFY(TestForm->isMinimized());
    QVERIFY(TestForm->isVisible());
    // With a tray a close hides the window, and a later start shows it all the same.
    Restart(true, true);
    form->actShow->trigger();
    QVERIFY(TestForm->close());
    QVERIFY(!TestForm->isVisible());
    form->Wake();
    QVERIFY(TestForm->isVisible());
}

// The moc output is included below because the class with Q_OBJECT is declared in this source file
// and not in a header; without it the program would not link.
QTEST_MAIN(tst_PortivaMainFrm)
#include "tst_PortivaMainFrm.moc"
