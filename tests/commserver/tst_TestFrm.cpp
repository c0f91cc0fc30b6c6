// The log window: trimming to 500 lines, clearing, hiding on close, and its placement on the
// monitor under the cursor, here one configured offscreen screen of 1280 by 984 pixels.

#include "TestFrm.h"
#include "registry/Registry.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

// Feeds numbered lines to the form, through AddLines, which shows them at once, or through
// QueueLines, which holds them until DrawQueuedLines or the shown window draws them. The memo's
// first and last numbers then tell what trimming removed. The placement tests write registry
// values before they build the form, because it takes its bounds from them as it is built. The
// registry key and the counts function outlive a single test, so cleanup resets both. The expected
// rectangles hold only on the screen that main configures before the application object exists.
class tst_TestFrm : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void trimming_data();
    void trimming();
    // Qt Test finds a table by the test's name plus _data, so this hands the trimming table to
    // queuedBatches and holds both ways of adding lines to the same results.
    void queuedBatches_data() { trimming_data(); }
    void queuedBatches();
    void queuedLinesDrawnByTheWindow();
    void noUndoHistory();
    void closeMinimizesWithoutTray();
    void doubleClickClears();
    void closeHides();
    void placement_data();
    void placement();
    void placementSaved();
    void listChangedRefreshesCounts();

private:
    // From may be negative: Lines(-450, 450) ends at "line -1", so a batch that starts at 0
    // carries on the numbering without a gap.
    static QStringList Lines(int From, int Count)
    {
        QStringList lines;
        for (int i = 0; i < Count; ++i)
            lines << QStringLiteral("line %1").arg(From + i);
        return lines;
    }
    static QStringList MemoLines(const TTestForm &Form)
    {
        const QString text = Form.Memo->toPlainText();
        // Splitting an empty string gives a list with one empty entry, so without this case an
        // empty memo would count as one line.
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
};

void tst_TestFrm::cleanup()
{
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    reg.DeleteKey(PortivaRegistryKey);
    // The function installed by listChangedRefreshesCounts refers to a local variable of that
    // test, so it must not stay installed once the test has returned.
    SetServerCountsFunction({});
}

void tst_TestFrm::trimming_data()
{
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("first");
    QTest::newRow("empty memo") << QList<int>{1} << 1 << 0;
    QTest::newRow("under the limit") << QList<int>{200, 300} << 500 << 0;
    // Trimming looks at the memo before a batch goes in. 500 lines are not over the limit, so the
    // next 3 make 503 and nothing is lost.
    QTest::newRow("500 then 3") << QList<int>{500, 3} << 503 << 0;
    QTest::newRow("503 then 1 trims first") << QList<int>{500, 3, 1} << 501 << 3;
    QTest::newRow("600 trims to 500") << QList<int>{300, 300, 1} << 501 << 100;
    // The memo was empty when this batch came, so there was nothing to trim, and the batch itself
    // is not cut.
    QTest::newRow("one large batch stays whole") << QList<int>{1200} << 1200 << 0;
}

void tst_TestFrm::trimming()
{
    QFETCH(QList<int>, batches);
    QFETCH(int, lines);
    QFETCH(int, first);
    TTestForm form;
    int next = 0;
    for (int count : batches) {
        form.AddLines(Lines(next, count));
        next += count;
    }
    const QStringList shown = MemoLines(form);
    QCOMPARE(shown.size(), lines);
    QCOMPARE(shown.first(), QStringLiteral("line %1").arg(first));
    QCOMPARE(shown.last(), QStringLiteral("line %1").arg(next - 1));
}

void tst_TestFrm::queuedBatches()
{
    // Batches queued between two drawings leave what they would have left one by one.
    QFETCH(QList<int>, batches);
    QFETCH(int, lines);
    QFETCH(int, first);
    TTestForm form;
    // Lines shown before, all trimmed away by the queued batches or kept before them.
    form.AddLines(Lines(-450, 450));
    TTestForm byOne;
    // The reference form takes the same batches one at a time. For 500, 3 and 1 it goes from 450
    // to 950, then 500 + 3, then 500 + 1, so the old lines are gone in the end.
    byOne.AddLines(Lines(-450, 450));
    int next = 0;
    for (int count : batches) {
        form.QueueLines(Lines(next, count));
        byOne.AddLines(Lines(next, count));
        next += count;
    }
    // The form was never shown and no event loop has run since the batches were queued, so the
    // memo must still hold just the earlier 450 lines.
    QCOMPARE(MemoLines(form).size(), 450);
    form.DrawQueuedLines();
    QCOMPARE(MemoLines(form), MemoLines(byOne));
    // Without the lines shown before, as the table has it.
    TTestForm fresh;
    next = 0;
    for (int count : batches) {
        fresh.QueueLines(Lines(next, count));
        next += count;
    }
    fresh.DrawQueuedLines();
    const QStringList shown = MemoLines(fresh);
    QCOMPARE(shown.size(), lines);
    QCOMPARE(shown.first(), QStringLiteral("line %1").arg(first));
    QCOMPARE(shown.last(), QStringLiteral("line %1").arg(next - 1));
}

void tst_TestFrm::queuedLinesDrawnByTheWindow()
{
    // Queued lines come in order after the ones added at once; the window draws them itself,
    // and a clear drops what waits.
    TTestForm form;
    form.show();
    form.AddLines(Lines(0, 2));
    form.QueueLines(Lines(2, 2));
    form.QueueLines(Lines(4, 1));
    QCOMPARE(MemoLines(form), Lines(0, 2));
    // The retrying compare runs the event loop, which gives the window its chance to draw. The
    // plain compare before it does not, so there the queued lines are still missing.
    QTRY_COMPARE(MemoLines(form), Lines(0, 5));
    form.QueueLines(Lines(5, 1));
    form.AddLines(Lines(6, 1));
    QCOMPARE(MemoLines(form), Lines(0, 7));
    form.QueueLines(Lines(7, 3));
    QTest::mouseDClick(form.StatusBar, Qt::LeftButton, {}, QPoint(2, 2));
    form.DrawQueuedLines();
    QVERIFY(MemoLines(form).isEmpty());
}

void tst_TestFrm::noUndoHistory()
{
    // A day of traffic must not pile up in the memo's undo history, before a clear or after.
    TTestForm form;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 30; ++i)
            form.AddLines(Lines(i * 40, 40));
        // Each batch of 40 is added after a cut to 500, so the memo settles at 540 lines. The
        // second round repeats this on a memo that was cleared.
        QCOMPARE(MemoLines(form).size(), 540);
        QCOMPARE(form.Memo->document()->availableUndoSteps(), 0);
        QVERIFY(!form.Memo->document()->isUndoRedoEnabled());
        QTest::mouseDClick(form.StatusBar, Qt::LeftButton, {}, QPoint(2, 2));
    }
}

void tst_TestFrm::closeMinimizesWithoutTray()
{
    // Where the window is all that keeps the program within reach, closing minimises it.
    TTestForm form;
    form.MinimizeOnClose = true;
    form.show();
    form.AddLines(Lines(0, 2));
    // close() returns false when the window refuses the close event. A minimised window still
    // counts as visible in Qt, so both checks hold together.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QTRY_VERIFY(form.isMinimized());
    QCOMPARE(MemoLines(form), Lines(0, 2));
}

void tst_TestFrm::doubleClickClears()
{
    SetServerCountsFunction([] { return TServerCounts{3, 2, 1}; });
    TTestForm form;
    form.show();
    form.AddLines(Lines(0, 5));
    QCOMPARE(form.Panels[0]->text(), QStringLiteral("O:3/I:2/C:1"));
    QCOMPARE(form.Panels[1]->text(), QStringLiteral("Clear - DoubleClick"));
    // The click must clear the memo whether it lands on a label in the status bar or on the bar
    // itself. The memo is refilled before each click so that an empty one proves something.
    for (QWidget *target :
         {static_cast<QWidget *>(form.Panels[2]), static_cast<QWidget *>(form.StatusBar)}) {
        form.AddLines(Lines(0, 2));
        QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(MemoLines(form).isEmpty());
    }
    QCOMPARE(form.Panels[0]->text(), QStringLiteral("O:3/I:2/C:1"));
}

void tst_TestFrm::closeHides()
{
    auto *form = new TTestForm;
    QPointer<TTestForm> alive(form);
    form->show();
    form->AddLines(Lines(0, 2));
    QVERIFY(form->close());
    // Had closing asked for deletion, the deletion would wait as a posted event. Delivering such
    // events now would empty the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
    QVERIFY(!form->isVisible());
    QCOMPARE(TestForm, form);
    form->show();
    QCOMPARE(MemoLines(*form), Lines(0, 2));
    delete form;
    QCOMPARE(TestForm, nullptr);
}

void tst_TestFrm::placement_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QRect>("bounds");
    // The default is the right two thirds and the bottom third of the screen: 1280 - 853 = 427 and
    // 984 - 328 = 656. QRect takes left before top, while the registry lists below name the top
    // first.
    QTest::newRow("defaults") << QStringList() << QList<int>() << QRect(427, 656, 853, 328);
    QTest::newRow("width alone") << QStringList{"LogsWidth"} << QList<int>{400}
                                 << QRect(427, 656, 400, 328);
    QTest::newRow("all four") << QStringList{"LogsTop", "LogsLeft", "LogsWidth", "LogsHeight"}
                              << QList<int>{10, 20, 300, 200} << QRect(20, 10, 300, 200);
    // Stored on a larger screen, or on one that is gone: brought into view.
    QTest::newRow("below the bottom")
        << QStringList{"LogsTop", "LogsLeft", "LogsWidth", "LogsHeight"}
        << QList<int>{990, 1195, 853, 341} << QRect(427, 643, 853, 341);
    // A top that is on the screen stays and the height is cut: 984 - 700 = 284. In the row above,
    // top 990 lies below the screen, so the window moves up at full height: 984 - 341 = 643.
    QTest::newRow("beyond the right edge and the bottom")
        << QStringList{"LogsTop", "LogsLeft", "LogsWidth", "LogsHeight"}
        << QList<int>{700, 1195, 853, 341} << QRect(427, 700, 853, 284);
    // A position that touches no screen is given up for the defaults. It is not moved to the
    // nearest corner, which would be 0, 0.
    QTest::newRow("on no screen") << QStringList{"LogsTop", "LogsLeft"} << QList<int>{-5000, -5000}
                                  << QRect(427, 656, 853, 328);
}

void tst_TestFrm::placement()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, values);
    QFETCH(QRect, bounds);
    if (!names.isEmpty()) {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(PortivaRegistryKey, true));
        for (int i = 0; i < names.size(); ++i)
            reg.WriteInteger(names[i], values[i]);
    }
    // The cursor chooses the monitor, so it has to be in place before the form is built.
    QCursor::setPos(100, 100);
    TTestForm form;
    QCOMPARE(form.frameGeometry(), bounds);
}

void tst_TestFrm::placementSaved()
{
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(PortivaRegistryKey, true));
        // A value of the wrong type: the defaults stay for all four.
        reg.WriteInteger(QStringLiteral("LogsWidth"), 500);
        reg.WriteString(QStringLiteral("LogsTop"), QStringLiteral("top"));
    }
    {
        TTestForm form;
        // The stored width of 500 is valid by itself, yet the unreadable top makes the form drop
        // it too: the width is 853.
        QCOMPARE(form.frameGeometry(), QRect(427, 656, 853, 328));
        form.setGeometry(50, 60, 700, 300);
    }
    TRegistry reg(KEY_READ);
    reg.RootKey = HKEY_CURRENT_USER;
    QVERIFY(reg.OpenKeyReadOnly(PortivaRegistryKey));
    // Destroying the form saved its bounds. LogsTop held text before, so the save also had to
    // replace a value of another type.
    QCOMPARE(reg.ReadInteger(QStringLiteral("LogsTop")), 60);
    QCOMPARE(reg.ReadInteger(QStringLiteral("LogsLeft")), 50);
    QCOMPARE(reg.ReadInteger(QStringLiteral("LogsWidth")), 700);
    QCOMPARE(reg.ReadInteger(QStringLiteral("LogsHeight")), 300);
}

void tst_TestFrm::listChangedRefreshesCounts()
{
    TServerCounts counts{0, 0, 0};
    // The function captures counts by reference, so the assignment below shows at the form's next
    // refresh without installing it again.
    SetServerCountsFunction([&] { return counts; });
    TTestForm form;
    QCOMPARE(form.Panels[0]->text(), QStringLiteral("O:0/I:0/C:0"));
    counts = {1, 4, 2};
    // The message carries no numbers. It only tells the form to call the counts function again,
    // which may happen once the event loop runs.
    BroadcastToTopLevel(WM_USER + 48, 0, 0);
    QTRY_COMPARE(form.Panels[0]->text(), QStringLiteral("O:1/I:4/C:2"));
}

int main(int argc, char *argv[])
{
    // One screen whose work area is 1280 by 984 at the origin.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens":[{"name":"work","x":0,"y":0,"width":1280,"height":984,)"
               R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    // The file must be complete on disk before the application object is built, since the platform
    // plugin reads it during startup.
    file.close();
    // Qt picks its platform plugin while QApplication is being constructed, so setting the
    // variable later would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    tst_TestFrm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TestFrm.moc"
