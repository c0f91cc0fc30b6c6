// Comma text both ways: the split as the site manager reads the channels' lists (whole, the
// one item chosen, or the item that matches a value), and the join Portiva writes them with.

#include "vcl/CommaText.h"

#include <QtTest>

class tst_CommaText : public QObject {
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("commas") << "a,b" << QStringList{"a", "b"};
        QTest::newRow("blank separates") << "a b" << QStringList{"a", "b"};
        QTest::newRow("quoted blank") << "\"a b\"" << QStringList{"a b"};
        QTest::newRow("quoted comma") << "\"a,b\"" << QStringList{"a,b"};
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << QStringList{"a\"b"};
        QTest::newRow("one empty item") << "\"\"" << QStringList{""};
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("only blanks") << "  \t " << QStringList{};
        QTest::newRow("two commas") << "a,,b" << QStringList{"a", "", "b"};
        QTest::newRow("blanks around") << " a , b " << QStringList{"a", "b"};
        QTest::newRow("trailing comma") << "a," << QStringList{"a", ""};
        QTest::newRow("leading comma") << ",a" << QStringList{"", "a"};
        QTest::newRow("tab and line break") << "a\tb\r\nc" << QStringList{"a", "b", "c"};
        QTest::newRow("quoted then plain") << "\"x y\",z" << QStringList{"x y", "z"};
        QTest::newRow("unclosed quote") << "a,\"b c" << QStringList{"a", "b c"};
        QTest::newRow("unclosed after a doubled quote") << "\"a\"\"" << QStringList{"a\""};
        QTest::newRow("text right after a quote") << "\"a\"b" << QStringList{"a", "b"};
        QTest::newRow("port list")
            << "/dev/ttyS0,/dev/ttyUSB0" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"};
        QTest::newRow("polish") << "\"Łódź Fabryczna\",Kraków"
                                << QStringList{"Łódź Fabryczna", "Kraków"};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(CommaTextToStrings(text), items);
        // One item alone reads as in the whole list, and beyond the list as none.
        for (qsizetype i = -1; i <= items.size(); ++i) {
            QString item = QStringLiteral("untouched");
            QCOMPARE(CommaTextItemAt(text, i, item), i >= 0 && i < items.size());
            QCOMPARE(item, i >= 0 && i < items.size() ? items[i] : QStringLiteral("untouched"));
        }
        // Each item is found, in any case, where it first stands, spelled as the list has it.
        for (const QString &item : items) {
            QString spelled = QStringLiteral("untouched");
            const qsizetype at = CommaTextIndexOf(text, item.toUpper(), spelled);
            QCOMPARE(at, items.indexOf(item));
            QCOMPARE(spelled, item);
        }
        QString spelled = QStringLiteral("untouched");
        QCOMPARE(CommaTextIndexOf(text, u"none of them", spelled), -1);
        QCOMPARE(spelled, QStringLiteral("untouched"));
    }

    void join_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringList{"a", "b"} << "a,b";
        QTest::newRow("blank") << QStringList{"a b"} << "\"a b\"";
        QTest::newRow("comma") << QStringList{"a,b"} << "\"a,b\"";
        QTest::newRow("quote") << QStringList{"a\"b"} << "\"a\"\"b\"";
        QTest::newRow("one empty item") << QStringList{""} << "\"\"";
        QTest::newRow("no item") << QStringList{} << "";
        QTest::newRow("empty between") << QStringList{"a", "", "b"} << "a,,b";
        QTest::newRow("empty last") << QStringList{"a", ""} << "a,";
        QTest::newRow("control character") << QStringList{"a\tb"} << "\"a\tb\"";
        QTest::newRow("host name") << QStringList{"station-7.local"} << "station-7.local";
    }

    // Every list the join makes splits back into itself, the site manager's reading of what
    // Portiva writes.
    void join()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QCOMPARE(StringsToCommaText(items), text);
        QCOMPARE(CommaTextToStrings(text), items);
    }
};

QTEST_GUILESS_MAIN(tst_CommaText)
#include "tst_CommaText.moc"
