/*
 * Tests ModbusCRC16 with fixed values, with data handed over in pieces, and against pymodbus on
 * random data. The function takes a running value and returns the new one, so a calculation begins
 * with 0xFFFF and a later piece begins with the previous result.
 */
#include "CRCUnit.h"
#include "support/OutsideTools.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

class tst_CRCUnit : public QObject {
    Q_OBJECT

private slots:
    void knownValues_data();
    void knownValues();
    void continuesOverPieces();
    void matchesPymodbus();
};

void tst_CRCUnit::knownValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // The customary check value 0x4B37 with its bytes exchanged: the low byte travels first and so
    // becomes the high half here.
    QTest::newRow("check string") << QByteArray("123456789") << 0x374B;
    QTest::newRow("abc") << QByteArray("abc") << 0x4957;
    QTest::newRow("no data") << QByteArray() << 0xFFFF;
    // A read request to slave 1: 01 03 00 00 00 0A travels with C5 CD.
    QTest::newRow("RTU read request") << QByteArray::fromHex("01030000000A") << 0xC5CD;
}

void tst_CRCUnit::knownValues()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(ModbusCRC16(data.constData(), std::uint32_t(data.size()), 0xFFFF)), crc);
    // With length zero the running value comes back unchanged, and a null pointer is accepted.
    QCOMPARE(int(ModbusCRC16(nullptr, 0, 0x1234)), 0x1234);
}

void tst_CRCUnit::continuesOverPieces()
{
    const std::uint16_t first = ModbusCRC16("1234", 4, 0xFFFF);
    QCOMPARE(int(ModbusCRC16("56789", 5, first)), 0x374B);
}

void tst_CRCUnit::matchesPymodbus()
{
    // pymodbus computes the CRC of its RTU frames the same way round: the value whose
    // big-endian bytes are the frame's last two bytes.
    QRandomGenerator random(0x4B37);
    // The fixed seed yields the same samples on each run, so a mismatch can be repeated.
    QList<QByteArray> samples;
    for (int i = 0; i < 300; ++i) {
        // The upper bound is excluded: lengths run from 1 to 599.
        QByteArray data(random.bounded(1, 600), Qt::Uninitialized);
        for (char &c : data)
            c = char(random.bounded(256));
        samples << data;
    }
    QByteArray input;
    for (const QByteArray &data : samples)
        input += data.toHex() + '\n';

    QVERIFY_OUTSIDE_TOOLS({}, {QStringLiteral("pymodbus.utilities")});
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\n"
                                 "from pymodbus.utilities import computeCRC\n"
                                 "for line in sys.stdin:\n"
                                 "    print(computeCRC(bytes.fromhex(line.strip())))\n")});
    QVERIFY(python.waitForStarted(60000));
    python.write(input);
    // The script reads until its input ends; without this it would wait for more and the test
    // would time out.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(120000));
    QCOMPARE(python.exitCode(), 0);
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    // The final newline leaves an empty last item, so 300 samples normally give 301 entries.
    QVERIFY(lines.size() >= samples.size());
    for (int i = 0; i < samples.size(); ++i) {
        const QByteArray &data = samples[i];
        QCOMPARE(int(ModbusCRC16(data.constData(), std::uint32_t(data.size()), 0xFFFF)),
                 lines[i].toInt());
    }
}

QTEST_GUILESS_MAIN(tst_CRCUnit)
#include "tst_CRCUnit.moc"
