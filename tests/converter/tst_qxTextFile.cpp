// The line reader over real mapped files: terminators, the last line, NUL bytes, huge lines,
// searching at the end of the text, and a file cut short by another program.

#include "qxTextFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each test writes a fixture, opens a TqxTextFile on it and drives it by its Position. ReadLine
// and ReadBlock move the position on until Eof, while Find starts from it and leaves it alone.
// Mapping errors, on opening or in the middle of reading, arrive as EMMFError and are compared by
// text.
class tst_qxTextFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // All fixtures share one file name, so a reader has to be finished with before the next call
    // replaces the content.
    QString Write(const QByteArray &Bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("t.log"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Bytes) != Bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    void readLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("lines");
        // The 17 extra bytes put the end of the line off a page boundary, at offset 3145745.
        const QByteArray huge(3 * 1024 * 1024 + 17, 'x');
        QTest::newRow("one line, no terminator") << QByteArray("abc") << QList<QByteArray>{"abc"};
        QTest::newRow("empty line between")
            << QByteArray("A\r\n\r\nB") << QList<QByteArray>{"A", "", "B"};
        QTest::newRow("final terminator gives no empty line")
            << QByteArray("A\r\nB\r\n") << QList<QByteArray>{"A", "B"};
        QTest::newRow("terminator only") << QByteArray("\r\n") << QList<QByteArray>{""};
        // Only a CR directly followed by LF splits. Here that happens once, after "c"; the closing
        // LF CR is in the wrong order and stays in the second line.
        QTest::newRow("lone CR and LF stay in the line")
            << QByteArray("a\rb\nc\r\nd\n\r") << QList<QByteArray>{"a\rb\nc", "d\n\r"};
        // A CR in the last byte has no following byte to be paired with, so it counts as text.
        QTest::newRow("CR as the last byte")
            << QByteArray("a\r\nb\r") << QList<QByteArray>{"a", "b\r"};
        QTest::newRow("LF line ends only") << QByteArray("a\nb\n") << QList<QByteArray>{"a\nb\n"};
        // The length 9 keeps the literal from ending at its NUL. The text stops at "ab", yet the
        // reader still moves past "cd" to the CR LF, so the next line is "ef".
        QTest::newRow("NUL ends the line's text")
            << QByteArray("ab\0cd\r\nef", 9) << QList<QByteArray>{"ab", "ef"};
        QTest::newRow("huge line") << huge + "\r\ntail" << QList<QByteArray>{huge, "tail"};
        QTest::newRow("8-bit bytes untouched")
            << QByteArray("\xB3\xB9\xEA\r\n\xFF") << QList<QByteArray>{"\xB3\xB9\xEA", "\xFF"};
    }

    void readLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, lines);
        TqxTextFile reader(Write(content), fmOpenRead | fmShareDenyNone);
        QList<QByteArray> read;
        QByteArray line;
        // The size check lets through one line more than expected and then stops, so a reader that
        // never reaches its end fails the comparison instead of looping forever.
        while (!reader.Eof() && read.size() <= lines.size()) {
            reader.ReadLine(line);
            read.append(line);
        }
        QCOMPARE(read, lines);
        QVERIFY(reader.Eof());
        // At the end the position equals the content length in bytes, terminators included.
        QCOMPARE(reader.Position, reader.ContentLength());
        QCOMPARE(reader.ContentLength(), content.size());
    }

    void find_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("found");
        QTest::newRow("starts in the last byte") << 0 << QByteArray("f") << 5;
        QTest::newRow("would run past the end") << 0 << QByteArray("fg") << -1;
        QTest::newRow("before the position is not seen") << 3 << QByteArray("cd") << -1;
        QTest::newRow("at the position") << 2 << QByteArray("cd") << 2;
        QTest::newRow("case matters") << 0 << QByteArray("CD") << -1;
        QTest::newRow("empty text at the position") << 4 << QByteArray() << 4;
        // Position 6 is just behind the last byte and still valid for an empty text; position 7 is
        // outside and gives -1.
        QTest::newRow("empty text at the end") << 6 << QByteArray() << 6;
        QTest::newRow("position past the end") << 7 << QByteArray() << -1;
    }

    void find()
    {
        QFETCH(int, position);
        QFETCH(QByteArray, text);
        QFETCH(int, found);
        TqxTextFile reader(Write("abcdef"), fmOpenRead | fmShareDenyNone);
        reader.SetPosition(position);
        QCOMPARE(reader.Find(text), found);
        // Searching must not move the reader, whether or not the text was found.
        QCOMPARE(reader.Position, position);
    }

    void copyTextStaysInside()
    {
        TqxTextFile reader(Write("abcdef"), fmOpenRead);
        // The first argument is the start and the second the offset just behind the end, so 1 and
        // 4 give the bytes at 1, 2 and 3.
        QCOMPARE(reader.CopyText(1, 4), QByteArray("bcd"));
        QCOMPARE(reader.CopyText(4, 4), QByteArray());
        QCOMPARE(reader.CopyText(4, 1), QByteArray());
        // Bounds outside the text are cut to it, here to 0 and 6, while an end at or before the
        // start gives nothing.
        QCOMPARE(reader.CopyText(-5, 100), QByteArray("abcdef"));
    }

    void errorsOfTheMapping_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << true << QStringLiteral("Plik %1 ma zerową długość");
        QTest::newRow("missing file")
            << false << QStringLiteral("Niemożliwe otwarcie/utworzenie pliku %1");
    }

    void errorsOfTheMapping()
    {
        QFETCH(bool, exists);
        QFETCH(QString, message);
        const QString path = exists ? Write(QByteArray()) : m_dir.filePath(QStringLiteral("none"));
        try {
            TqxTextFile reader(path, fmOpenRead | fmShareDenyNone);
            QFAIL("no error");
        } catch (const EMMFError &e) {
            QCOMPARE(e.Message, message.arg(path));
        }
    }

    // Another program cuts the file while it is mapped: the next read reports it instead of
    // the process dying of SIGBUS, whether the cut leaves whole pages or part of one.
    void fileCutShortWhileMapped_data()
    {
        QTest::addColumn<qint64>("newLength");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("emptied, lines") << qint64(0) << false;
        // With 4096-byte pages, 70000 bytes fill 17 pages and 368 bytes of the next. The rest of
        // that page reads as zeros without any signal, so this cut has to be noticed in another
        // way than one that removes whole pages.
        QTest::newRow("cut inside a page, lines") << qint64(70000) << false;
        QTest::newRow("emptied, blocks") << qint64(0) << true;
        QTest::newRow("cut inside a page, blocks") << qint64(70000) << true;
    }

    void fileCutShortWhileMapped()
    {
        QFETCH(qint64, newLength);
        QFETCH(bool, blocks);
        // 64 lines of 4002 bytes make 256128 bytes, so much is left to read after either cut.
        QByteArray content;
        for (int i = 0; i < 64; ++i)
            content += QByteArray(4000, char('a' + i % 26)) + "\r\n";
        const QString path = Write(content);
        TqxTextFile reader(path, fmOpenRead | fmShareDenyNone);
        QByteArray line;
        // One line is read before the cut, which shows that the mapping worked while the file was
        // whole.
        reader.ReadLine(line);
        QCOMPARE(line, QByteArray(4000, 'a'));
        QVERIFY(QFile::resize(path, newLength));
        QByteArray block(30000, Qt::Uninitialized);
        try {
            while (!reader.Eof()) {
                if (blocks)
                    reader.ReadBlock(block.data(), std::int32_t(block.size()));
                else
                    reader.ReadLine(line);
            }
            // Reaching the end without an exception would mean that lost bytes were passed off as
            // content.
            QFAIL("no error");
        } catch (const EMMFError &e) {
            QCOMPARE(e.Message, QStringLiteral("Błąd odczytu pliku %1").arg(path));
        }
    }

    // Reading in blocks gives every byte once, NUL bytes included; the pages handed back on
    // the way come back from the file when they are read again.
    void readBlockReadsEveryByte()
    {
        QByteArray content;
        // Since 7 is odd, any 256 neighbouring bytes hold each value once, so a skipped or
        // repeated stretch shows up unless it is a multiple of 256 long.
        for (int i = 0; i < 300000; ++i)
            content += char(i * 7 % 256);
        const QString path = Write(content);
        TqxTextFile reader(path, fmOpenRead | fmShareDenyNone);
        reader.SetPosition(5);
        QByteArray read;
        // One byte more than 64 KiB makes each block start at a different offset within a page.
        QByteArray block(65537, Qt::Uninitialized);
        // A count of 0 ends the loop. From position 5 there are 299995 bytes: four full blocks and
        // a last one of 37847.
        while (const std::int32_t count =
                   reader.ReadBlock(block.data(), std::int32_t(block.size())))
            read += block.left(count);
        QVERIFY(reader.Eof());
        QCOMPARE(reader.Position, std::int32_t(content.size()));
        QCOMPARE(read, content.mid(5));
        QCOMPARE(reader.ReadBlock(block.data(), std::int32_t(block.size())), 0);
        // The bytes repeat every 256: searched for from a little before, they are found there.
        reader.SetPosition(199990);
        // The 64 bytes sought occur only at offsets that leave 64 when divided by 256, and 200000
        // is the first of these from 199990 on.
        QCOMPARE(reader.Find(content.mid(200000, 64)), 200000);
    }

    void noFileModeReadsNothing()
    {
        // Mode 0xFFFF with no path throws nothing; the reader simply starts at its end.
        TqxTextFile reader(QString(), 0xFFFF);
        QVERIFY(reader.Eof());
        // The starting "x" shows that ReadLine clears the line at the end rather than leaving the
        // caller's old text in it.
        QByteArray line = "x";
        reader.ReadLine(line);
        QCOMPARE(line, QByteArray());
        QCOMPARE(reader.Find("a"), -1);
    }
};

QTEST_GUILESS_MAIN(tst_qxTextFile)
#include "tst_qxTextFile.moc"
