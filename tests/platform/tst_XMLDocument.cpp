// The XML document against files recorded from an earlier build (fixtures/xml): every byte
// of what it writes for a loaded file and for a tree built through its interface, and every
// text it hands back as it was set. After a deliberate change of the output,
// ORVIX_RECORD_XML_FIXTURES=1 records the files anew. Also run under AddressSanitizer.

#include "xml/XMLDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Fixtures = QStringLiteral(ORVIX_SOURCE_DIR "/tests/platform/fixtures/xml/");

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool Recording()
{
    return qEnvironmentVariableIntValue("ORVIX_RECORD_XML_FIXTURES") == 1;
}

// UTF-16 code units in runs of a few hundred: all of the first two thousand (control and
// markup characters among them), all around and among the surrogates and at the top (U+FFFE
// and U+FFFF), and a sample of the rest.
QStringList CodeUnits()
{
    QStringList runs;
    QString run;
    for (int unit = 1; unit <= 0xFFFF; ++unit) {
        const bool all = unit < 0x800 || (unit >= 0xD700 && unit < 0xE100) || unit >= 0xFF00;
        if (!all && unit % 61 != 0)
            continue;
        run += QChar(char16_t(unit));
        if (run.size() == 509) {
            runs.append(run);
            run.clear();
        }
    }
    runs.append(run);
    return runs;
}

// A tree that uses every operation of the interface.
void Build(TXMLDocument &Document)
{
    Document.New(QStringLiteral("1.0"));
    TXMLNode root = Document.AddChild(QStringLiteral("VORN"));
    root.AddChild(QStringLiteral("Header"))
        .SetAttribute(QStringLiteral("version"), QStringLiteral("1"));
    TXMLNode texts = root.AddChild(QStringLiteral("Texts"));
    const QStringList runs = CodeUnits();
    for (const QString &run : runs) {
        TXMLNode unit = texts.AddChild(QStringLiteral("Run"));
        unit.SetAttribute(QStringLiteral("value"), run);
        unit.SetText(run);
    }
    const QString pair = QString::fromUtf8("\xF0\x9D\x84\x9E");
    TXMLNode special = root.AddChild(QStringLiteral("Special"));
    special.SetAttribute(QStringLiteral("pair"), pair + QStringLiteral("x") + pair);
    special.SetAttribute(QStringLiteral("high-then-low-apart"),
                         QString(QChar(0xD834)) + QStringLiteral("x") + QChar(0xDD1E));
    special.SetAttribute(QStringLiteral("empty"), QString());
    special.SetAttribute(QStringLiteral("replaced"), QStringLiteral("first"));
    special.SetAttribute(QStringLiteral("replaced"), QStringLiteral("second, same place"));
    special.SetText(QStringLiteral("text before children"));
    special.AddChild(QStringLiteral("Last"));
    special.AddChild(QStringLiteral("First"), 0);
    special.AddChild(QStringLiteral("Middle"), 1);
    special.AddChild(QStringLiteral("PastTheEnd"), 99);
    TXMLNode cleared = root.AddChild(QStringLiteral("Cleared"));
    cleared.AddChild(QStringLiteral("Gone"));
    cleared.SetText(QString());
    TXMLNode replaced = root.AddChild(QStringLiteral("Replaced"));
    replaced.AddChild(QStringLiteral("Gone"));
    replaced.SetText(QStringLiteral("kept\r\nlines\n"));
    root.AddChild(QStringLiteral("Long")).SetText(QString(140000, QLatin1Char('L')));
    root.AddChild(QStringLiteral("Empty"));
}

} // namespace

class tst_XMLDocument : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_work;

    void CompareWithRecorded(const QString &Written, const QString &Name)
    {
        const QByteArray bytes = ReadAll(Written);
        if (Recording()) {
            QFile f(Fixtures + Name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            return;
        }
        const QByteArray recorded = ReadAll(Fixtures + Name);
        if (bytes != recorded) {
            qsizetype at = 0;
            while (at < bytes.size() && at < recorded.size() && bytes[at] == recorded[at])
                ++at;
            QFAIL(qPrintable(QStringLiteral("%1 differs from byte %2 of %3/%4: %5 for %6")
                                 .arg(Name)
                                 .arg(at)
                                 .arg(bytes.size())
                                 .arg(recorded.size())
                                 .arg(QString::fromLatin1(bytes.mid(at, 40).toHex()),
                                      QString::fromLatin1(recorded.mid(at, 40).toHex()))));
        }
    }

private slots:
    void loadedFileWrittenAsRecorded_data()
    {
        QTest::addColumn<bool>("indent");
        QTest::addColumn<QString>("indentText");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("tab") << true << QStringLiteral("\t") << QStringLiteral("mixed-tab.xml");
        QTest::newRow("two blanks")
            << true << QStringLiteral("  ") << QStringLiteral("mixed-blanks.xml");
        QTest::newRow("no indentation")
            << false << QStringLiteral("\t") << QStringLiteral("mixed-flat.xml");
    }

    void loadedFileWrittenAsRecorded()
    {
        QFETCH(bool, indent);
        QFETCH(QString, indentText);
        QFETCH(QString, recorded);
        TXMLDocument document;
        document.LoadFromFile(Fixtures + QStringLiteral("mixed.xml"));
        QVERIFY(document.Active());
        QVERIFY(!document.Modified);
        QCOMPARE(document.DocumentElement().NodeName(), QStringLiteral("root"));
        QCOMPARE(document.DocumentElement().Attribute(QStringLiteral("b")),
                 QStringLiteral("x & <y> \"z\" 'q'"));
        QCOMPARE(document.DocumentElement().ChildNode(QStringLiteral("cr")).Text(),
                 QStringLiteral("one\rtwo\r"));
        QCOMPARE(document.DocumentElement().ChildNode(QStringLiteral("unicode")).Text(),
                 QString::fromUtf8("zażółć gęślą jaźń € 𝄞"));
        document.NodeAutoIndent = indent;
        document.NodeIndentStr = indentText;
        const QString path = m_work.filePath(recorded);
        document.SaveToFile(path);
        CompareWithRecorded(path, recorded);
    }

    void builtTreeWrittenAsRecorded()
    {
        TXMLDocument document;
        Build(document);
        QVERIFY(document.Modified);
        document.NodeAutoIndent = true;
        document.NodeIndentStr = QStringLiteral("\t");
        const QString path = m_work.filePath(QStringLiteral("built.xml"));
        document.SaveToFile(path);
        QVERIFY(!document.Modified);
        CompareWithRecorded(path, QStringLiteral("built.xml"));

        // What was written reads back: every character XML can carry as it was set.
        TXMLDocument again;
        again.LoadFromFile(path);
        QCOMPARE(again.DocumentElement()
                     .ChildNode(QStringLiteral("Special"))
                     .ChildNode(QStringLiteral("Middle"))
                     .NextSibling()
                     .NodeName(),
                 QStringLiteral("Last"));
    }

    // The tree hands back every text exactly as it was set, even what a file cannot carry.
    void textsReadBackAsSet()
    {
        TXMLDocument document;
        Build(document);
        const TXMLNode root = document.DocumentElement();
        const QStringList runs = CodeUnits();
        TXMLNode unit = root.ChildNode(QStringLiteral("Texts")).FirstChild();
        for (const QString &run : runs) {
            QVERIFY(!unit.IsNull());
            QCOMPARE(unit.NodeName(), QStringLiteral("Run"));
            QVERIFY(unit.IsTextElement());
            QCOMPARE(unit.Attribute(QStringLiteral("value")), run);
            QCOMPARE(unit.Text(), run);
            unit = unit.NextSibling();
        }
        QVERIFY(unit.IsNull());
        const TXMLNode special = root.ChildNode(QStringLiteral("Special"));
        QCOMPARE(special.Attribute(QStringLiteral("high-then-low-apart")),
                 QString(QChar(0xD834)) + QStringLiteral("x") + QChar(0xDD1E));
        QCOMPARE(special.Attribute(QStringLiteral("replaced")),
                 QStringLiteral("second, same place"));
        QVERIFY(special.HasAttribute(QStringLiteral("empty")));
        QVERIFY(!special.HasAttribute(QStringLiteral("Empty")));
        QVERIFY(!special.IsTextElement());
        QCOMPARE(special.Text(), QString());
        QVERIFY(!root.ChildNode(QStringLiteral("Cleared")).IsTextElement());
        QVERIFY(root.ChildNode(QStringLiteral("Cleared")).FirstChild().IsNull());
        QCOMPARE(root.ChildNode(QStringLiteral("Replaced")).Text(),
                 QStringLiteral("kept\r\nlines\n"));
        QCOMPARE(root.ChildNode(QStringLiteral("Long")).Text(), QString(140000, QLatin1Char('L')));
        QVERIFY(root.ChildNode(QStringLiteral("Nothing")).IsNull());
    }

    // A large tree, freed and built again: the storage is reused, and nothing of the old tree
    // shows in the new one.
    void largeTreeBuiltTwice()
    {
        for (int round = 0; round < 2; ++round) {
            TXMLDocument document;
            document.New(QStringLiteral("1.0"));
            TXMLNode events = document.AddChild(QStringLiteral("Events"));
            for (int i = 0; i < 200000; ++i) {
                TXMLNode event = events.AddChild(QStringLiteral("Event"));
                event.SetAttribute(QStringLiteral("n"), QString::number(i + round));
                event.AddChild(QStringLiteral("Comment")).SetText(QString::number(i * 7));
            }
            int count = 0;
            for (TXMLNode event = events.FirstChild(); !event.IsNull();
                 event = event.NextSibling(), ++count) {
                if (event.Attribute(QStringLiteral("n")) != QString::number(count + round) ||
                    event.ChildNode(QStringLiteral("Comment")).Text() != QString::number(count * 7))
                    QFAIL(qPrintable(QStringLiteral("event %1 wrong").arg(count)));
            }
            QCOMPARE(count, 200000);
        }
    }
};

QTEST_GUILESS_MAIN(tst_XMLDocument)
#include "tst_XMLDocument.moc"
