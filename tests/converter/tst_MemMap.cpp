// The file mapping on real files: open modes and sharing, the failures and their texts, the
// NUL byte behind the file, and the mode that creates the file.

#include "MemMap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

// Each test writes a small fixture into one temporary directory, maps it through TMemMapFile and
// compares the mapped bytes, the sizes or the error text. Refused openings go through ErrorOf,
// which turns a thrown EMMFError into a string that can be compared like any other value. Tests
// that read the file back afterwards keep the mapping in an inner block, because its destructor
// must run before the result on disk is final.
class tst_MemMap : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The default name is the same for each call, so a new fixture overwrites the one before it; a
    // test that needs a separate file passes its own name.
    QString Write(const QByteArray &Bytes, const QString &Name = QStringLiteral("m.bin"))
    {
        const QString path = m_dir.filePath(Name);
        QFile f(path);
        // Comparing the count returned by write with the size also catches a short write, and
        // qFatal then ends the whole run.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Bytes) != Bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

    // The mapping lives only inside the try block, so a successful opening is released again
    // before the function returns.
    static QString ErrorOf(const QString &Path, std::uint32_t Mode, std::int32_t Size,
                           bool MakeNull)
    {
        try {
            TMemMapFile map(Path, Mode, Size, MakeNull, true);
        } catch (const EMMFError &e) {
            return e.Message;
        }
        // An empty result means the opening succeeded, so it can never equal one of the expected
        // messages.
        return QString();
    }

private slots:
    void failures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("makeNull");
        QTest::addColumn<QString>("message");
        // The %1 stays open here because the path is known only in the test body. Messages without
        // a %1 come back from arg unchanged.
        const QString openFailed = QStringLiteral("Niemożliwe otwarcie/utworzenie pliku %1");
        QTest::newRow("empty file") << QByteArray() << uint(fmOpenRead) << 0 << false
                                    << QStringLiteral("Plik %1 ma zerową długość");
        QTest::newRow("MakeNull without read-write")
            << QByteArray("abc") << uint(fmOpenRead | fmShareDenyNone) << 0 << true
            << QStringLiteral("Gdy MakeNull, plik musi być otwarty w trybie fmOpenReadWrite");
        QTest::newRow("access 3 is invalid") << QByteArray("abc") << 3u << 0 << false << openFailed;
        QTest::newRow("sharing above 0x40 is invalid")
            << QByteArray("abc") << 0x50u << 0 << false << openFailed;
        // Ten bytes are asked of a three-byte file opened for reading. The opening itself
        // succeeds, so the error is the one of the mapping step.
        QTest::newRow("read-only view past the end")
            << QByteArray("abc") << uint(fmOpenRead) << 10 << false
            << QStringLiteral("Błąd tworzenia obiektu odwzorowującego");
        // A mapping needs read access to the file even when it is meant for writing, so this too
        // fails only after the opening.
        QTest::newRow("writable view of a write-only file")
            << QByteArray("abc") << uint(fmOpenWrite) << 0 << false
            << QStringLiteral("Błąd tworzenia obiektu odwzorowującego");
    }

    void failures()
    {
        QFETCH(QByteArray, content);
        QFETCH(uint, mode);
        QFETCH(int, size);
        QFETCH(bool, makeNull);
        QFETCH(QString, message);
        const QString path = Write(content);
        QCOMPARE(ErrorOf(path, mode, size, makeNull), message.arg(path));
        QCOMPARE(ErrorOf(m_dir.filePath(QStringLiteral("missing")), fmOpenRead, 0, false),
                 QStringLiteral("Niemożliwe otwarcie/utworzenie pliku %1")
                     .arg(m_dir.filePath(QStringLiteral("missing"))));
    }

    // Readers that let others read and write share the file; an exclusive opener is refused
    // while any of them holds it, and keeps every other opener out while it holds it.
    void sharing()
    {
        const QString path = Write("abc");
        const QString refused = QStringLiteral("Niemożliwe otwarcie/utworzenie pliku %1").arg(path);
        {
            TMemMapFile first(path, fmOpenRead | fmShareDenyNone, 0, false, true);
            TMemMapFile second(path, fmOpenRead | fmShareDenyNone, 0, false, true);
            QCOMPARE(ErrorOf(path, fmOpenRead | fmShareExclusive, 0, false), refused);
        }
        // The inner block has ended both readers by now; with either still alive this opening
        // would throw.
        TMemMapFile exclusive(path, fmOpenRead | fmShareExclusive, 0, false, true);
        QCOMPARE(ErrorOf(path, fmOpenRead | fmShareDenyNone, 0, false), refused);
    }

    void viewOfTheFile()
    {
        const QString path = Write("hello");
        TMemMapFile map(path, fmOpenRead | fmShareDenyNone, 0, false, true);
        QCOMPARE(map.FileSize, 5);
        QCOMPARE(map.MappedSize(), 5);
        QCOMPARE(QByteArray(map.Data, 5), QByteArray("hello"));
        // Unmapping clears Data but keeps the object usable, so MapView can bring the same bytes
        // back without a new opening.
        map.UnmapView();
        QVERIFY(!map.Data);
        map.MapView();
        QCOMPARE(QByteArray(map.Data, 5), QByteArray("hello"));
    }

    // The NUL byte lengthens the file while it is mapped; the file gets its length back.
    void makeNullAddsOneByte()
    {
        const QString path = Write("abc");
        {
            TMemMapFile map(path, fmOpenReadWrite, 0, true, true);
            QCOMPARE(map.FileSize, 3);
            QCOMPARE(map.MappedSize(), 4);
            // The length is given because a QByteArray built from the literal alone would stop at
            // the NUL and hold 3 bytes.
            QCOMPARE(QByteArray(map.Data, 4), QByteArray("abc\0", 4));
            QCOMPARE(QFileInfo(path).size(), 4);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("abc"));
    }

    void createModeMakesTheFile()
    {
        const QString path = Write("old content", QStringLiteral("c.bin"));
        {
            // Creating discards the 11 old bytes, so FileSize is 0 while the view is 8 bytes long,
            // as asked.
            TMemMapFile map(path, fmCreate, 8, false, true);
            QCOMPARE(map.FileSize, 0);
            std::memcpy(map.Data, "12345678", 8);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("12345678"));
        // Without a size there is nothing to map in a new, empty file.
        QCOMPARE(ErrorOf(path, fmCreate, 0, false),
                 QStringLiteral("Błąd tworzenia obiektu odwzorowującego"));
    }
};

QTEST_GUILESS_MAIN(tst_MemMap)
#include "tst_MemMap.moc"
