// The Windows-1250 table against glibc's iconv as the independent reference, byte by byte,
// both ways.

#include "codepage/CodePage1250.h"

#include <QtTest>
#include <iconv.h>

// The decoder is checked against iconv first; the encoder tests then take decoded bytes as their
// input. The five bytes that iconv refuses are covered by the fixed list and by the round trip.
class tst_CodePage1250 : public QObject {
    Q_OBJECT

private slots:
    void everyByteAsIconvDecodesIt()
    {
        // With the byte order in the name iconv writes no byte-order mark, so the first unit of
        // the output is the character itself.
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1250");
        QVERIFY(cd != iconv_t(-1));
        // Left unassigned by the code page; Windows decodes them to the C1 controls.
        const QList<int> unassigned{0x81, 0x83, 0x88, 0x90, 0x98};
        for (int byte = 0; byte < 256; ++byte) {
            char in = char(byte);
            char16_t out[2] = {0, 0};
            char *inPtr = &in;
            char *outPtr = reinterpret_cast<char *>(out);
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            // iconv returns -1 for a byte that it has no character for.
            const bool known = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1);
            const QString ours = Windows1250ToUnicode(&in, 1);
            QCOMPARE(ours.size(), 1);
            if (unassigned.contains(byte)) {
                // iconv must refuse these bytes too, so a listed byte that it can decode fails
                // here. The decoder itself gives the byte's own value: 0x81 becomes U+0081.
                QVERIFY2(!known, qPrintable(QString::number(byte, 16)));
                QCOMPARE(int(ours[0].unicode()), byte);
            } else {
                QVERIFY2(known, qPrintable(QString::number(byte, 16)));
                // Compared as hexadecimal text, so that a failure shows the code points in
                // readable form.
                QCOMPARE(QString::number(ours[0].unicode(), 16), QString::number(out[0], 16));
            }
        }
        iconv_close(cd);
    }

    void polishLetters()
    {
        QCOMPARE(Windows1250ToUnicode(QByteArray("\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"
                                                 "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF")),
                 QString::fromUtf8("ĄĆĘŁŃÓŚŹŻąćęłńóśźż"));
        // The length is given because the array would otherwise end at the zero. Here a zero is a
        // character like the others, while the block text below stops at it.
        QCOMPARE(Windows1250ToUnicode(QByteArray("a\0b", 3)),
                 QString(QStringLiteral("a") + QChar(0) + "b"));
    }

    void blockText_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("text");
        // Nine letters and signs, one Polish byte and three zeros make the 13 bytes; the padding
        // is dropped.
        QTest::newRow("padded with zeros")
            << QByteArray("NIE-CZYTA\xC6\0\0\0", 13) << QString::fromUtf8("NIE-CZYTAĆ");
        // The literal is split before the d, which would otherwise be read as a further digit of
        // the escape \xF3. What follows the zero is ignored, even bytes that are not zero.
        QTest::newRow("bytes after the zero") << QByteArray("\xA3\xF3"
                                                            "d\0\xFF\xFF",
                                                            6)
                                              << QString::fromUtf8("Łód");
        QTest::newRow("no zero: the whole block")
            << QByteArray("\x8C\x9F") << QString::fromUtf8("Śź");
        QTest::newRow("zero first") << QByteArray("\0abc", 4) << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void blockText()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, text);
        QCOMPARE(Windows1250BlockText(block), text);
    }

    void everyCharacterEncodesAsIconvDoes()
    {
        iconv_t cd = iconv_open("WINDOWS-1250", "UTF-16LE");
        QVERIFY(cd != iconv_t(-1));
        for (int byte = 0; byte < 256; ++byte) {
            const QString decoded = Windows1250ToUnicode(QByteArray(1, char(byte)));
            char16_t in = decoded[0].unicode();
            char out = 0;
            char *inPtr = reinterpret_cast<char *>(&in);
            char *outPtr = &out;
            size_t inLeft = sizeof in;
            size_t outLeft = 1;
            // Where iconv has no byte for the character, there is nothing to compare with, and the
            // byte is passed over.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1))
                QCOMPARE(int(uchar(UnicodeToWindows1250(decoded).at(0))), int(uchar(out)));
        }
        iconv_close(cd);
    }

    // The unassigned bytes included: a file read and written again keeps every byte.
    void everyByteRoundTrips()
    {
        QByteArray all;
        for (int byte = 0; byte < 256; ++byte)
            all.append(char(byte));
        const QString text = Windows1250ToUnicode(all);
        // One character for each byte, so positions in the text and in the file agree.
        QCOMPARE(text.size(), 256);
        QCOMPARE(UnicodeToWindows1250(text), all);
    }

    void charactersOutsideTheCodePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cyrillic") << QString::fromUtf8("Ж") << QByteArray("?");
        QTest::newRow("arrow") << QString::fromUtf8("a→b") << QByteArray("a?b");
        // Its code point is 0xF1, but that byte means ń in this code page: passing the value
        // through would change the letter.
        QTest::newRow("latin-1 not in 1250") << QString::fromUtf8("ñ") << QByteArray("?");
        // Two UTF-16 units make up this one character, so it becomes one question mark, not two.
        QTest::newRow("outside the basic plane")
            << QString::fromUtf8("x\U0001F600y") << QByteArray("x?y");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
        QTest::newRow("polish") << QString::fromUtf8("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")
                                << QByteArray("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"
                                              "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF");
        // Both have bytes between 0x80 and 0x9F that differ from their code points, so they come
        // from the table.
        QTest::newRow("euro and dash") << QString::fromUtf8("€–") << QByteArray("\x80\x96");
    }

    // A file without a byte-order mark counts as UTF-8 when it is valid UTF-8 with characters
    // beyond ASCII, as iconv finds it; the code page's own text with Polish letters is not.
    void utf8BeyondAscii_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        // Valid UTF-8 as well, but pure ASCII reads the same in both encodings and so gives no
        // sign of UTF-8.
        QTest::newRow("ASCII") << QByteArray("Name=Pole 1\r\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("Polish in UTF-8") << QString::fromUtf8("Łódź Główna").toUtf8() << true;
        // Ł is the byte 0xA3 here, which in UTF-8 can only continue a character, never start one.
        QTest::newRow("Polish in Windows-1250")
            << UnicodeToWindows1250(QString::fromUtf8("Łódź Główna ĘŃ")) << false;
        // The first two bytes are a whole Ł; the last one announces a second byte that never
        // comes, and that spoils the entire text.
        QTest::newRow("Ł and a cut sequence") << QByteArray("\xC5\x81\xC5") << false;
        // U+0000 written in two bytes where one is enough, a form that UTF-8 forbids.
        QTest::newRow("overlong") << QByteArray("\xC0\x80") << false;
        // These bytes would decode to U+D800, half of a UTF-16 pair and not a character.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        // These bytes would decode to U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("outside the basic plane") << QByteArray("x\xF0\x9F\x98\x80") << true;
        QTest::newRow("Cyrillic and Greek") << QString::fromUtf8("Київ Ω-1").toUtf8() << true;
    }
    void utf8BeyondAscii()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QCOMPARE(IsUtf8BeyondAscii(bytes), utf8);
        iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
        QVERIFY(cd != iconv_t(-1));
        // UTF-16 needs at most two bytes for each byte of UTF-8, so iconv cannot fail here for
        // want of room.
        QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
        char *in = bytes.data();
        char *to = out.data();
        size_t inLeft = size_t(bytes.size());
        size_t outLeft = size_t(out.size());
        // A bad sequence and one cut short at the end both give -1, so valid means that the whole
        // input was converted.
        const bool valid = iconv(cd, &in, &inLeft, &to, &outLeft) != size_t(-1) && inLeft == 0;
        iconv_close(cd);
        const bool beyond = std::any_of(bytes.cbegin(), bytes.cend(),
                                        [](char b) { return (uchar(b) & 0x80) != 0; });
        // The table's own expectation is held against iconv too, so a wrong row cannot pass
        // unnoticed.
        QCOMPARE(valid && beyond, utf8);
    }

    void charactersOutsideTheCodePage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(UnicodeToWindows1250(text), bytes);
    }
};

QTEST_GUILESS_MAIN(tst_CodePage1250)
#include "tst_CodePage1250.moc"
