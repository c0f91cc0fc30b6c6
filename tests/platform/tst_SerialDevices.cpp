// Port names and the listing of the machine's serial devices, on pseudo-terminals standing in
// for the devices below a folder laid out as the kernel lays out its own.

#include "XComDrv.h"
#include "serial/SerialDevices.h"
#include "support/PseudoTerminal.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class tst_SerialDevices : public QObject {
    Q_OBJECT

private slots:
    // COM ports count from 1 and the ttyS devices from 0, so COM12 becomes /dev/ttyS11. A name
    // that is not such a port has to come back unchanged.
    void devicePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("lower case") << "com12"
                                    << "/dev/ttyS11";
        QTest::newRow("device prefix") << "\\\\.\\COM3"
                                       << "/dev/ttyS2";
        // Subtracting one would give a negative device number.
        QTest::newRow("COM0 is no port number") << "COM0"
                                                << "COM0";
        QTest::newRow("COMX") << "COMX"
                              << "COMX";
        // Nine digits always fit a 32-bit integer, while ten may not, so the limit lies between
        // this row and the next.
        QTest::newRow("nine digits") << "COM123456789"
                                     << "/dev/ttyS123456788";
        QTest::newRow("ten digits") << "COM1234567890"
                                    << "COM1234567890";
        QTest::newRow("text after the number") << "COM1a"
                                               << "COM1a";
        QTest::newRow("a path") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
    }

    void devicePath()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(SerialDevicePath(name), path);
    }

    // The names are compared as device paths and without regard to case, so COM1 equals /dev/ttyS0
    // but not /dev/ttyS1.
    void samePort()
    {
        QVERIFY(SameSerialPort("COM1", "/dev/ttyS0"));
        QVERIFY(SameSerialPort("com1", "COM1"));
        QVERIFY(SameSerialPort("/dev/ttyUSB0", "/dev/ttyusb0"));
        QVERIFY(!SameSerialPort("COM1", "COM2"));
        QVERIFY(!SameSerialPort("COM1", "/dev/ttyS1"));
    }

    // Listing and availability are separate steps: candidates come from the folder layout alone,
    // and only then is each device tried.
    void listing()
    {
        QTemporaryDir dir;
        QDir root(dir.path());
        for (const char *entry : {"ttyS0", "ttyS2", "ttyS10", "ttyUSB0"})
            QVERIFY(root.mkpath(QStringLiteral("sys/%1/device").arg(entry)));
        // This entry has no device folder below it, so it must not become a candidate.
        QVERIFY(root.mkpath("sys/tty1"));
        QVERIFY(root.mkpath("dev"));
        // ttyS0 free, ttyS2 held by another driver, ttyS10 no device at all, ttyUSB0 gone.
        TPseudoTerminal free, held;
        QVERIFY(QFile::link(free.SlavePath(), root.filePath("dev/ttyS0")));
        QVERIFY(QFile::link(held.SlavePath(), root.filePath("dev/ttyS2")));
        QFile plain(root.filePath("dev/ttyS10"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Stays open to the end of the test, which keeps ttyS2 taken while the candidates are
        // tried.
        TXCustomComm holder;
        holder.SetDeviceName(held.SlavePath());
        holder.Open();

        const QStringList candidates =
            SerialDeviceCandidates(root.filePath("sys"), root.filePath("dev"));
        // ttyS10 comes after ttyS2, in the order of the numbers and not of the text. ttyUSB0 is
        // listed even though nothing in dev carries its name.
        QCOMPARE(candidates,
                 (QStringList{root.filePath("dev/ttyS0"), root.filePath("dev/ttyS2"),
                              root.filePath("dev/ttyS10"), root.filePath("dev/ttyUSB0")}));
        QStringList available;
        for (const QString &path : candidates)
            if (SerialDeviceAvailable(path))
                available.append(path);
        // Of the four only ttyS0 is left: the others are held, a plain file and missing.
        QCOMPARE(available, QStringList{root.filePath("dev/ttyS0")});
        // Looking did not take the device: it opens at once after.
        TXCustomComm user;
        user.SetDeviceName(root.filePath("dev/ttyS0"));
        user.Open();
    }
};

QTEST_GUILESS_MAIN(tst_SerialDevices)
#include "tst_SerialDevices.moc"
