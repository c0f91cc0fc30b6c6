/*
 * Sends jobs to a running CUPS server and checks what arrives, what is reported and what stays
 * queued. SpoolJob hands over the data and returns the job's id, WatchJob follows that id and
 * reports a failure through a callback, and CheckQueue throws for a queue that takes no jobs. The
 * tests that need a failing or stopped printer make their own queue.
 */
#include "printing/PrintSpooler.h"
#include "support/CupsFixture.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

class tst_PrintSpooler : public QObject {
    Q_OBJECT

private slots:
    void documentArrivesAsSent()
    {
        // Bytes that are no valid UTF-8 and a NUL: the raw queue hands on what it got.
        const QByteArray data("Zaż\xF3\xB3\xE6\r\n\0end\r\n", 14);
        // Marks where the new job begins: SpoolJob must return a greater id, and the wait below
        // starts from this one, so a job of the same title from an earlier run is not mistaken for
        // it.
        const int before = LastServerJobId();
        const int job = SpoolJob(QStringLiteral("orvix_raw"), QStringLiteral("Surowe bajty"), data,
                                 SpoolFormatText);
        QVERIFY(job > before);
        const auto captured = WaitForCapturedJob(QStringLiteral("Surowe bajty"), before);
        QVERIFY(captured);
        QCOMPARE(captured->Id, job);
        QCOMPARE(captured->Data, data);
    }

    void missingQueueRaisesWithServerText()
    {
        try {
            SpoolJob(QStringLiteral("no_such_queue"), QStringLiteral("x"), "x", SpoolFormatText);
            QFAIL("no error");
        } catch (const ESpoolerError &e) {
            QVERIFY2(e.Message.contains(QStringLiteral("no_such_queue")), qPrintable(e.Message));
            // The server's own words follow the colon.
            QVERIFY2(e.Message.section(QStringLiteral(": "), 1).size() > 0, qPrintable(e.Message));
        }
        // The failed call must leave no job of that title on the server.
        QVERIFY(ServerJobsTitled(QStringLiteral("x")).isEmpty());
    }

    void watchTellsOfAJobNotPrinted_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("printed") << false;
        QTest::newRow("backend failing") << true;
    }
    void watchTellsOfAJobNotPrinted()
    {
        // The job is followed to its end: printed, nothing is said; not printed, the failure
        // is told once on this thread and the job is taken back.
        QFETCH(bool, fails);
        // The flag is part of the name, so the two rows work on different queues.
        TTestQueue test(QStringLiteral("orvix_watch_%1").arg(fails), fails);
        QVERIFY2(test.Made, qPrintable(test.Error));
        const QString &queue = test.Name;
        CheckQueue(queue);
        const QString title = QStringLiteral("Obserwowane %1").arg(queue);
        const int job = SpoolJob(queue, title, "tekst\r\n", SpoolFormatText);
        QStringList told;
        const QThread *gui = QThread::currentThread();
        // Starts true and can only turn false, so one call on another thread is enough to fail the
        // check at the end.
        bool onThisThread = true;
        // The callback holds references to local variables, so it must not be called once this
        // function has returned.
        WatchJob(queue, job, [&](const QString &Message) {
            told << Message;
            onThisThread = onThisThread && QThread::currentThread() == gui;
        });
        if (fails) {
            // Waits with the event loop running, which a message passed to this thread may need to
            // arrive.
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 60000);
            QVERIFY2(told[0].startsWith(
                         QStringLiteral("Drukarka %1 nie przyjęła zadania wydruku: ").arg(queue)),
                     qPrintable(told[0]));
            QVERIFY2(told[0].contains(QStringLiteral("Drukarka nie odpowiada")),
                     qPrintable(told[0]));
            // The queue becomes idle once the failed job has been withdrawn.
            QTRY_VERIFY_WITH_TIMEOUT(test.Idle(), 30000);
        } else {
            QVERIFY(WaitForCapturedJob(title, job - 1, 60000));
            // The job has been captured by now. One more second of event handling gives a wrongly
            // sent message time to show up.
            QTest::qWait(1000);
            QVERIFY2(told.isEmpty(), qPrintable(told.join(u'\n')));
        }
        QVERIFY(onThisThread);
    }

    void refusingAndStoppedQueues_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cupsreject") << "cupsreject"
                                    << "kolejka drukarki nie przyjmuje zadań";
        QTest::newRow("cupsdisable") << "cupsdisable"
                                     << "drukarka jest zatrzymana";
    }
    void refusingAndStoppedQueues()
    {
        QFETCH(QString, tool);
        QFETCH(QString, reason);
        TTestQueue test(QStringLiteral("orvix_%1").arg(tool), false);
        QVERIFY2(test.Made, qPrintable(test.Error));
        const QString &queue = test.Name;
        // Both tools take the reason after -r, and the server keeps it with the queue.
        QVERIFY2(test.Run(tool, {"-r", "Serwis", queue}), qPrintable(test.Error));
        try {
            CheckQueue(queue);
            QFAIL("no error");
        } catch (const ESpoolerError &e) {
            // The whole message is compared: the cause in words, then the reason given to the tool
            // in brackets.
            QCOMPARE(e.Message,
                     QStringLiteral("Drukarka %1 nie przyjęła zadania wydruku: %2 (Serwis)")
                         .arg(queue, reason));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PrintSpooler)
#include "tst_PrintSpooler.moc"
