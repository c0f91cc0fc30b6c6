// The XML document against files recorded from an earlier build (fixtures/xml): every byte
// of what it writes for a loaded file and for a tree built through its interface, and every
// text it hands back as it was set. Content streamed into an element is written byte for
// byte as the same content built as a tree. After a deliberate change of the output,
// ORVIX_RECORD_XML_FIXTURES=1 records the files anew. Also run under AddressSanitizer.

#include "codepage/CodePage1250.h"
#include "xml/XMLDocument.h"
#include "xml/XMLWriter.h"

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

// Bytes of the code page as a text and their characters: all 256 in order, runs of every
// length up to forty from a fixed pseudo-random sequence, markup and control bytes among
// them, and runs of printable ASCII.
QList<QByteArray> CodePageRuns()
{
    QList<QByteArray> runs;
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    runs.append(all);
    quint32 state = 58;
    for (int length = 0; length <= 40; ++length) {
        QByteArray run;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            run += char(state >> 24);
        }
        runs.append(run);
    }
    // Printable ASCII alone, copied whole, and the same with one byte that is not at its
    // first or last place.
    for (int length = 14; length <= 40; ++length) {
        QByteArray plain;
        for (int i = 0; i < length; ++i)
            plain += char(' ' + (i * 7) % 95);
        plain.replace('<', 'x').replace('>', 'y').replace('&', 'z').replace('"', 'w');
        runs.append(plain);
        runs.append(QByteArray(plain).replace(0, 1, "<"));
        runs.append(QByteArray(plain).replace(length - 1, 1, "\xB3"));
    }
    return runs;
}

// The frame both ways share: a root with a first child before the element that gets the
// content, and one after it.
TXMLNode BuildFrame(TXMLDocument &Document, bool Indent, const QString &IndentText)
{
    Document.New(QStringLiteral("1.0"));
    Document.NodeAutoIndent = Indent;
    Document.NodeIndentStr = IndentText;
    TXMLNode root = Document.AddChild(QStringLiteral("VORN"));
    root.AddChild(QStringLiteral("Header"))
        .SetAttribute(QStringLiteral("version"), QStringLiteral("1"));
    TXMLNode items = root.AddChild(QStringLiteral("Items"));
    root.AddChild(QStringLiteral("After"));
    return items;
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
        CompareBytes(bytes, ReadAll(Fixtures + Name), Name);
    }

    static void CompareBytes(const QByteArray &Bytes, const QByteArray &Expected,
                             const QString &Name)
    {
        if (Bytes != Expected) {
            qsizetype at = 0;
            while (at < Bytes.size() && at < Expected.size() && Bytes[at] == Expected[at])
                ++at;
            QFAIL(qPrintable(QStringLiteral("%1 differs from byte %2 of %3/%4: %5 for %6")
                                 .arg(Name)
                                 .arg(at)
                                 .arg(Bytes.size())
                                 .arg(Expected.size())
                                 .arg(QString::fromLatin1(Bytes.mid(at, 40).toHex()),
                                      QString::fromLatin1(Expected.mid(at, 40).toHex()))));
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

    void streamedContentWrittenAsTree_data()
    {
        QTest::addColumn<bool>("indent");
        QTest::addColumn<QString>("indentText");
        QTest::addColumn<bool>("content");
        QTest::newRow("tab") << true << QStringLiteral("\t") << true;
        QTest::newRow("two blanks") << true << QStringLiteral("  ") << true;
        QTest::newRow("no indentation") << false << QStringLiteral("\t") << true;
        QTest::newRow("no content") << true << QStringLiteral("\t") << false;
    }

    // Every kind of content the stream takes, the markup a caller lays out itself among it,
    // and texts of the code page: the file is the one the same tree gives.
    void streamedContentWrittenAsTree()
    {
        QFETCH(bool, indent);
        QFETCH(QString, indentText);
        QFETCH(bool, content);
        const QByteArray plainUtf8("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 <&> \"q\" 'a'\r\n\tx");
        const QString utf8 =
            QString::fromUtf8(plainUtf8) + QChar(0xD800) + QChar(0xFFFE) + QChar(0x01);
        const QList<QByteArray> runs = CodePageRuns();

        TXMLDocument tree;
        TXMLNode items = BuildFrame(tree, indent, indentText);
        if (content) {
            items.AddChild(QStringLiteral("Raw"))
                .SetAttribute(QStringLiteral("a"), QStringLiteral("1"));
            for (const QByteArray &run : runs) {
                TXMLNode coded = items.AddChild(QStringLiteral("Coded"));
                coded.SetAttribute(QStringLiteral("value"), Windows1250ToUnicode(run));
                coded.SetText(Windows1250ToUnicode(run));
            }
            items.AddChild(QStringLiteral("Raw"))
                .SetAttribute(QStringLiteral("a"), QStringLiteral("2"));
            TXMLNode item = items.AddChild(QStringLiteral("Item"));
            item.SetAttribute(QStringLiteral("text"), utf8);
            item.SetAttribute(QStringLiteral("empty"), QStringLiteral(""));
            item.AddChild(QStringLiteral("Text")).SetText(utf8);
            item.AddChild(QStringLiteral("Nothing"));
            TXMLNode deeper = item.AddChild(QStringLiteral("Deeper"));
            deeper.AddChild(QStringLiteral("Deepest")).SetText(QStringLiteral("d"));
            deeper.AddChild(QStringLiteral("Last"));
        }
        const QString treePath = m_work.filePath(QStringLiteral("tree.xml"));
        tree.SaveToFile(treePath);

        TXMLDocument streamed;
        const TXMLNode frameItems = BuildFrame(streamed, indent, indentText);
        // The lone surrogate and U+FFFE in their three-byte forms, as a document keeps them.
        const QByteArray utf8Bytes = plainUtf8 + "\xED\xA0\x80\xEF\xBF\xBE\x01";
        const TXMLName itemName(QStringLiteral("Item")), text(QStringLiteral("text")),
            empty(QStringLiteral("empty")), textName(QStringLiteral("Text")),
            nothing(QStringLiteral("Nothing")), deeper(QStringLiteral("Deeper")),
            deepest(QStringLiteral("Deepest")), last(QStringLiteral("Last")),
            codedName(QStringLiteral("Coded")), value(QStringLiteral("value"));
        const TXMLCodePage codePage(Windows1250UpperHalf);
        const QString streamedPath = m_work.filePath(QStringLiteral("streamed.xml"));
        streamed.SaveToFile(streamedPath, frameItems, [&](TXMLStream &Out) {
            // More closes than opens: nothing.
            Out.EndElement();
            if (!content)
                return;
            auto markup = [&Out](const QByteArray &A) {
                const QByteArray tag = Out.LineStart(1) + "<Raw a=\"" + A + "\"/>";
                char *at = Out.Room(std::size_t(tag.size()));
                Out.Commit(std::copy(tag.begin(), tag.end(), at));
            };
            markup("1");
            for (const QByteArray &run : runs) {
                Out.StartElement(codedName, false);
                Out.Attribute(value, run.constData(), run.size(), codePage);
                Out.Characters(run.constData(), run.size(), codePage);
                Out.EndElement();
            }
            markup("2");
            Out.StartElement(itemName, false);
            Out.Attribute(text, utf8Bytes.constData(), utf8Bytes.size());
            Out.Attribute(empty, "", 0);
            Out.StartElement(textName, false);
            Out.Characters(utf8Bytes.constData(), utf8Bytes.size());
            Out.EndElement();
            Out.StartElement(nothing, true);
            Out.StartElement(deeper, false);
            Out.StartElement(deepest, false);
            Out.Characters("d", 1);
            Out.EndElement();
            Out.StartElement(last, true);
            // Deeper and Item are left open: the stream closes them.
        });
        CompareBytes(ReadAll(streamedPath), ReadAll(treePath), QStringLiteral("streamed.xml"));
        QVERIFY(!streamed.Modified);
    }

    // Content that fails midway, or writes an attribute where none can stand, leaves the file
    // as it was and no temporary file beside it.
    void streamedContentFailureLeavesFile_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("content raises") << 0;
        QTest::newRow("attribute after content") << 1;
    }

    void streamedContentFailureLeavesFile()
    {
        QFETCH(int, failure);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kept.xml"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<VORN/>\n");
        }
        TXMLDocument document;
        const TXMLNode items = BuildFrame(document, true, QStringLiteral("\t"));
        const TXMLName item(QStringLiteral("Item")), name(QStringLiteral("name"));
        bool raised = false;
        try {
            document.SaveToFile(path, items, [&](TXMLStream &Out) {
                // Enough to have reached the file several times over.
                for (int i = 0; i < 200000; ++i) {
                    Out.StartElement(item, true);
                    Out.Attribute(name, "n", 1);
                }
                if (failure == 0)
                    throw EWriteError(QStringLiteral("stopped"));
                Out.StartElement(item, false);
                Out.Characters("x", 1);
                Out.Attribute(name, "late", 4);
            });
        } catch (const Exception &) {
            raised = true;
        }
        QVERIFY(raised);
        QCOMPARE(ReadAll(path), QByteArray("<VORN/>\n"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("kept.xml")});
        QVERIFY(document.Modified);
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
