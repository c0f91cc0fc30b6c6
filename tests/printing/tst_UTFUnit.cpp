/*
 * Checks the conversion of "$" markup, where letters after "$~" stand for symbols, into wide text
 * and UTF-8. Each row of conversions_data goes through both routes in conversions(), and the last
 * test covers the theta replacement and the difference between letters and bytes.
 */
#include "printing/UTFUnit.h"

#include <QTest>

class tst_UTFUnit : public QObject {
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void thetaAndLengths();
};

void tst_UTFUnit::conversions_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("withBom");
    QTest::addColumn<QString>("wide");
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("omega after R")
        << "R$~W$" << false << QStringLiteral("R\u03A9") << QByteArray("R\xCE\xA9");
    // One "~" covers the letters up to the closing dollar: "D" becomes U+0394 and "j" becomes
    // U+03C6, two bytes each in UTF-8.
    QTest::newRow("two letters") << "$~Dj$" << false << QStringLiteral("\u0394\u03C6")
                                 << QByteArray("\xCE\x94\xCF\x86");
    QTest::newRow("letter outside the table") << "$~b$" << false << "?" << QByteArray("?");
    QTest::newRow("lone dollar") << "a$b" << false << "ab" << QByteArray("ab");
    QTest::newRow("index keeps its mark") << "x$<2$" << false << "x<2" << QByteArray("x<2");
    // A tilde that opens the whole text switches to symbols without any dollar; the five
    // characters after it have no symbol and give five "?". In the next row the byte order mark
    // stands in front, and the tilde is then plain text.
    QTest::newRow("tilde without dollar") << "~230 V" << false << "?????" << QByteArray("?????");
    QTest::newRow("tilde behind the mark")
        << "~230 V" << true << QStringLiteral("\uFEFF~230 V") << QByteArray("\xEF\xBB\xBF~230 V");
    QTest::newRow("empty with mark")
        << "" << true << QStringLiteral("\uFEFF") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("empty") << "" << false << "" << QByteArray();
    QTest::newRow("unterminated symbol")
        << "U$~W" << false << QStringLiteral("U\u03A9") << QByteArray("U\xCE\xA9");
    QTest::newRow("doubled dollars") << "$$5$$" << false << "5" << QByteArray("5");
    QTest::newRow("polish letter") << QStringLiteral("ł$~m$") << false << QStringLiteral("ł\u03BC")
                                   << QByteArray("\xC5\x82\xCE\xBC");
    QTest::newRow("tick of the tree printer")
        << QStringLiteral("$~\u00D6$") << false << "?" << QByteArray("?");
}

void tst_UTFUnit::conversions()
{
    QFETCH(QString, markup);
    QFETCH(bool, withBom);
    QFETCH(QString, wide);
    QFETCH(QByteArray, utf8);

    QCOMPARE(SymbolMarkupToWide(AnsiToWide(markup, withBom)), wide);
    QCOMPARE(MarkupToUTF8(markup, withBom), utf8);
    // MarkupWideLength takes no mark argument, while "wide" is one character longer when the mark
    // is asked for.
    if (!withBom)
        QCOMPARE(MarkupWideLength(markup), int(wide.size()));
}

void tst_UTFUnit::thetaAndLengths()
{
    // The theta symbol reaches a text file as the ordinary small theta, the only letter of the
    // two that every reader's font has.
    const QString text = QStringLiteral("$~J$1 + $~J$2, $~Q$");
    QCOMPARE(ReplaceThetaSymbol(text), QStringLiteral("$~q$1 + $~q$2, $~Q$"));
    QCOMPARE(MarkupToUTF8(ReplaceThetaSymbol(QStringLiteral("$~J$")), false),
             QByteArray("\xCE\xB8"));
    QCOMPARE(MarkupToUTF8(QStringLiteral("$~W$"), false).size(), 2);
    QCOMPARE(MarkupWideLength(QStringLiteral("$~W$")), 1);
}

// No application object is created, as the conversions need none.
QTEST_APPLESS_MAIN(tst_UTFUnit)
#include "tst_UTFUnit.moc"
