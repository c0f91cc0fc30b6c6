#include "printing/PrintSpooler.h"
#include "support/CupsFixture.h"

#include <QTest>

class tst_PrintSpooler : public QObject {
    Q_OBJECT

private slots:
    void documentArrivesAsSent()
    {
        // Bytes that are no valid UTF-8 and a NUL: the raw queue hands on what it got.
        const QByteArray data("Zaż\xF3\xB3\xE6\r\n\0end\r\n", 14);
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
        QVERIFY(ServerJobsTitled(QStringLiteral("x")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_PrintSpooler)
#include "tst_PrintSpooler.moc"
