// The converter end to end: the built remold run on real folders of logs, with a registry of
// its own naming the folder, and xmllint as an independent reader of what it wrote. Its output
// is also compared byte for byte with files recorded from an earlier build (fixtures/remold):
// after a deliberate change of the output, ORVIX_RECORD_REMOLD_FIXTURES=1 records them anew.

#include "registry/Registry.h"
#include "support/EventLogs.h"
#include "support/OutsideTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One event as it reads back from the XML, with its markup decoded. AttributeOrder holds the
// attribute names as written, so it alone tells a missing attribute from one with an empty value:
// an event with an empty name still has "name" here.
struct Event {
    QString Time;
    QString Id; // empty: no "id" attribute
    QString Name;
    QString Comment;
    QString Debug; // empty: no "Debug" element
    QStringList AttributeOrder;
    bool operator==(const Event &) const = default;
};

// A file that can't be opened gives "<missing>", not an empty array, so a comparison with empty
// bytes still tells a deleted file from an empty one. Read as XML it has no VORN root, so
// ReadEvents returns no events for it.
QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY and QCOMPARE return only from the function they stand in. A failure here marks the
// running test as failed, but the caller goes on unless it asks QTest::currentTestFailed().
void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

// Windows-1250 bytes: ł B3, ą B9, ę EA, ś 9C, ć E6, ż BF, ź 9F, ó F3, ń F1, Ł A3, Ś 8C, Ż AF.
const QByteArray PolishLog = "2008.03.15 12:34:56,789|[00A1]Start|Comment text|[LRCErr]\r\n"
                             "2008.03.15 12:35:00|[0000]Start|Zadzia\xB3"
                             "anie cz\xB3"
                             "onu \xB9\xEA\x9C\xE6\xBF\x9F\xF3\xF1 \xA3\x8C\xAF|[lrcerr]\r\n"
                             "bez znacznika czasu|[0001]X|y|\r\n"
                             "2008.02.30 10:00:00|[0002]Bad date|y|\r\n"
                             "2008.03.16 01:02:03,5|[zz12]Start|  spaced  |[MSecErr]\r\n"
                             "2008.03.16|[00A1 Start||[LRCErr] more\r\n"
                             "2008.03.17 10:00:00|[00A1] St\ta\rrt|a\x01"
                             "b\rc|\r\n"
                             "2008.03.18 23:59:59,999|| ostatnia linia bez CR LF ";

// The eight lines of PolishLog give six events: the one without a time stamp and the one dated 30
// February drop out. "[0000]" and "[zz12]" vanish from the name yet give no id, while "[00A1
// Start", with no closing bracket, stays in the name. The fraction ",5" is read as 5 milliseconds,
// not half a second. A marker with more text after it, as in "[LRCErr] more", gives no Debug
// element.
QList<Event> PolishEvents()
{
    const QStringList full{"time", "id", "name"};
    const QStringList noId{"time", "name"};
    // The tab and the CRs read back unchanged only if the file holds them as character references:
    // an XML reader turns a literal tab in an attribute into a blank and a literal CR into LF. The
    // byte 01 can't stand in XML 1.0 at all, so U+FFFD takes its place.
    return {
        {"2008-03-15T12:34:56.789", "00A1", "Start", "Comment text", "1", full},
        {"2008-03-15T12:35:00.000", "", "Start",
         QString::fromUtf8("Zadziałanie członu ąęśćżźóń ŁŚŻ"), "1", noId},
        {"2008-03-16T01:02:03.005", "", "Start", "spaced", "2", noId},
        {"2008-03-16T00:00:00.000", "", "[00A1 Start", "", "", noId},
        {"2008-03-17T10:00:00.000", "00A1", " St\ta\rrt", QString::fromUtf8("a\uFFFDb\rc"), "",
         full},
        {"2008-03-18T23:59:59.999", "", "", "ostatnia linia bez CR LF", "", noId},
    };
}

// The events of a converted file, after checking the frame around them element by element.
QList<Event> ReadEvents(const QString &Path)
{
    // An empty list stands for two things: a frame that is not as expected, and a file without
    // events. A caller that expects no events needs a further check, as convertsFolder has for
    // h.quen.
    QList<Event> events;
    QXmlStreamReader xml(ReadAll(Path));
    // On to the next start or end of an element.
    auto next = [&xml]() {
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
                return;
        }
    };
    // Moves on before it looks, so the reader has to stand at the end of the element before:
    // readElementText() and skip() both leave it there. A mismatch is printed here because the
    // caller only returns an empty list.
    auto expect = [&](const char *name) {
        next();
        if (!xml.isStartElement() || xml.name() != QLatin1String(name))
            qWarning("expected <%s>, got %s <%s>", name, qPrintable(xml.tokenString()),
                     qPrintable(xml.name().toString()));
        return xml.isStartElement() && xml.name() == QLatin1String(name);
    };
    auto skip = [&]() { xml.skipCurrentElement(); };
    if (!expect("VORN") || !expect("Header"))
        return {};
    if (xml.attributes().value("version") != QLatin1String("1") ||
        xml.attributes().value("revision") != QLatin1String("0"))
        return {};
    // The value changes from run to run, so only its form is checked: three digits of
    // milliseconds, then Z or an offset, as in 2008-03-15T12:34:56.789+01:00.
    if (!expect("SaveTime") ||
        !QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)")
             .match(xml.readElementText())
             .hasMatch())
        return {};
    if (!expect("Application") || xml.attributes().value("version") != QLatin1String("1") ||
        xml.attributes().value("revision") != QLatin1String("0") ||
        xml.attributes().value("build") != QLatin1String("0"))
        return {};
    skip();
    next(); // </Header>
    if (!expect("Device"))
        return {};
    // All five must be there, in this order and empty.
    for (const char *name :
         {"Product", "SerialNumber", "DeviceName", "DeviceLocation", "Description"}) {
        if (!expect(name) || !xml.readElementText().isEmpty())
            return {};
    }
    if (!expect("Events"))
        return {};
    // Each turn starts between two events, where next() gives either the start of an Event or the
    // end of Events. An empty <Events/> is also reported as a start and an end, so it ends the
    // loop at once.
    while (true) {
        next();
        if (xml.isEndElement())
            break;
        if (xml.name() != QLatin1String("Event"))
            return {};
        Event e;
        for (const QXmlStreamAttribute &a : xml.attributes())
            e.AttributeOrder.append(a.name().toString());
        e.Time = xml.attributes().value("time").toString();
        e.Id = xml.attributes().value("id").toString();
        e.Name = xml.attributes().value("name").toString();
        if (!expect("Comment"))
            return {};
        e.Comment = xml.readElementText();
        // After Comment comes either Debug or the end of Event. With Debug present, skip() goes to
        // its end and one more next() to the end of Event, so both ways leave the reader at the
        // same place.
        next();
        if (xml.isStartElement()) {
            if (xml.name() != QLatin1String("Debug"))
                return {};
            e.Debug = xml.attributes().value("intErr").toString();
            skip();
            next();
        }
        events.append(e);
    }
    // Reading stops at the end of Events; the closing tags after it are left to XmllintAccepts. An
    // error met on the way discards the events gathered so far, so a broken file isn't taken for a
    // short one.
    return xml.hasError() ? QList<Event>{} : events;
}

// The sizes come first because a failed QCOMPARE returns, which keeps Expected[i] in range.
// Comparing field by field makes a failure name the field and show both values.
void CompareEvents(const QList<Event> &Actual, const QList<Event> &Expected)
{
    QCOMPARE(Actual.size(), Expected.size());
    for (qsizetype i = 0; i < Actual.size(); ++i) {
        QCOMPARE(Actual[i].Time, Expected[i].Time);
        QCOMPARE(Actual[i].Id, Expected[i].Id);
        QCOMPARE(Actual[i].Name, Expected[i].Name);
        QCOMPARE(Actual[i].Comment, Expected[i].Comment);
        QCOMPARE(Actual[i].Debug, Expected[i].Debug);
        QCOMPARE(Actual[i].AttributeOrder, Expected[i].AttributeOrder);
    }
}

// Logs with every form of time stamp, name, marker and byte value the converter meets.
QList<QPair<QString, QByteArray>> RecordedLogs()
{
    QByteArray bytes; // every byte value but NUL and the field separator
    // 1 to 255 without the separator makes 254 bytes. In rising order LF (10) and CR (13) are
    // never next to each other, so the run holds no CR LF pair that could end a line inside a
    // field.
    for (int b = 1; b < 256; ++b)
        if (b != '|')
            bytes += char(b);
    const QByteArray stamps = "2008.03.15|date only|c|\r\n"
                              "2008.3.5|short date|c|\r\n"
                              " 2008.3.5 |blanks around the date|c|\r\n"
                              "2008.03.15 1:2|short time|c|\r\n"
                              "2008.03.15 12:34|no seconds|c|\r\n"
                              "2008.03.15 12:34:56,7891|four digits|c|\r\n"
                              "2008.03.15 12:34:56,-5|negative|c|\r\n"
                              "2008.03.15 12:34:56,+5|plus|c|\r\n"
                              "2008.03.15 12:34:56,|no digits|c|\r\n"
                              "2008.03.15 12:34:56,x|not digits|c|\r\n"
                              "2008.03.15 12:34:56,05|two digits|c|\r\n"
                              "2008.03.15 12:34:56,789 |blank after|c|\r\n"
                              "2008.03.15 12:34:56 ,5|blank before the mark|c|\r\n"
                              "2008.03.15  12:34:56|two blanks|c|\r\n"
                              "2008.03.15\t12:34:56|tab|c|\r\n"
                              "2008.03.15 24:00:00|hour 24|c|\r\n"
                              "2008.03.15 23:60:00|minute 60|c|\r\n"
                              "2008.03.15T12:34:56|letter T|c|\r\n"
                              "0001.01.01 00:00:00,001|year 1|c|\r\n"
                              "9999.12.31 23:59:59,999|year 9999|c|\r\n"
                              "0000.01.01 00:00:00|year 0|c|\r\n"
                              "1899.12.29 06:00:00,250|before 1899-12-30|c|\r\n"
                              "1600.02.29 12:00:00,5|leap 1600|c|\r\n"
                              "2100.02.29 12:00:00|no leap 2100|c|\r\n"
                              "2008.02.29|leap 2008|c|\r\n"
                              "2008.13.01|month 13|c|\r\n"
                              "20080315|no points|c|\r\n"
                              "2008.03.15 10:00:00\r\n"
                              "\r\n"
                              "2008.03.15 10:00:00|Na\0me|com\0ment|\r\n"
                              "2008.03.15 10:00:00|a\nb|c\rd\n\r|\r\n"
                              "2008.03.15 10:00:00|x| [lrcerr] |\r\n"
                              "2008.03.15 10:00:00|x|y| [lrcerr] \r\n"
                              "2008.03.15 10:00:00|x|y|[MSECERR]\r\n"
                              "2008.03.15 10:00:00|x|y|[LRCErr]x\r\n"
                              "2008.03.15 10:00:00|x|y|[LRCErr]|[MSecErr]\r\n"
                              "2008.03.15 10:00:00|[00a1]lower|c|\r\n"
                              "2008.03.15 10:00:00|[ 0A1]blank|c|\r\n"
                              "2008.03.15 10:00:00|  [00A1]  spaced  |  c  |\r\n"
                              "2008.03.15 10:00:00|[00A1]|only the identifier|\r\n"
                              "2008.03.15 10:00:00|[FFFF]top|c|\r\n"
                              "2008.03.15 10:00:00|[12345]five|c|\r\n"
                              "2008.03.15 10:00:00|[0x1F]hex prefix|c|\r\n"
                              "2008.03.15 10:00:00|<a href=\"x\">&amp;'</a>|]]> <!-- -->|\r\n";
    // In the log with a byte order mark the literal is split after \xBF, because a hex escape
    // takes in every hex digit that follows and would swallow 2008. The log none.quen records the
    // output for a file without events.
    return {
        {QStringLiteral("polish.quen"), PolishLog},
        {QStringLiteral("stamps.quen"), stamps + "2008.03.18 23:59:59,999|last|without CR LF"},
        {QStringLiteral("bytes.plim"), "2008.03.15 10:00:00|" + bytes + "|" + bytes +
                                           "|\r\n2008.03.15 10:00:01|" + bytes + "|" + bytes + "|" +
                                           bytes + "\r\n"},
        {QStringLiteral("bom.quen"), "\xEF\xBB\xBF"
                                     "2008.03.15 10:00:00|after a mark|c|\r\n"},
        {QStringLiteral("none.quen"), "no time stamp|x|y|\r\n"},
    };
}

// A log of Size bytes in lines of LineBytes (the last one takes what is left), each an event
// whose comment fills the line with 'x'; the last line has no CR LF when Terminated is false.
QByteArray LogOfSize(qsizetype Size, qsizetype LineBytes, bool Terminated)
{
    const QByteArray head = "2008.03.15 10:00:00|E|";
    QByteArray log;
    log.reserve(Size);
    while (log.size() < Size) {
        // With Size 250 and LineBytes 100, the first rest is 250 and gives a line of 100. The next
        // rest is 150, and as 150 - 100 is less than 100, the second line takes all of it. The
        // total is therefore exactly Size.
        const qsizetype rest = Size - log.size();
        // A rest too short for a line of its own goes to this one.
        const qsizetype line = rest - LineBytes < LineBytes ? rest : LineBytes;
        // Only the last line has line == rest, so only it can go without CR LF. The two bytes
        // saved go to its comment, which keeps the total.
        const qsizetype end = line == rest && !Terminated ? 1 : 3;
        log += head + QByteArray(line - head.size() - end, 'x') + (end == 1 ? "|" : "|\r\n");
    }
    return log;
}

// The save time is the only part of a converted file that differs from run to run.
QByteArray MaskSaveTime(QByteArray Xml)
{
    // The offset 10 is the length of "<SaveTime>", so both tags stay and only the text between
    // them becomes "*". Without the tags the XML comes back unchanged.
    const qsizetype from = Xml.indexOf("<SaveTime>");
    const qsizetype to = Xml.indexOf("</SaveTime>");
    if (from >= 0 && to > from)
        Xml.replace(from + 10, to - from - 10, "*");
    return Xml;
}

// Ends in a slash because file names are appended directly. It lies in the source tree, so a
// recording run changes the fixtures there.
const QString RecordedFolder = QStringLiteral(ORVIX_SOURCE_DIR "/tests/converter/fixtures/remold/");

bool Recording()
{
    return qEnvironmentVariableIntValue("ORVIX_RECORD_REMOLD_FIXTURES") == 1;
}

// Without xmllint the answer is false, so a test fails instead of passing unchecked. A timeout, a
// crash and any exit code but 0 count as a refusal too.
bool XmllintAccepts(const QString &Path)
{
    if (const QString missing = MissingOutsideTools({QStringLiteral("xmllint")});
        !missing.isEmpty()) {
        qWarning("%s", qPrintable(missing));
        return false;
    }
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), Path});
    return lint.waitForFinished(120000) && lint.exitStatus() == QProcess::NormalExit &&
           lint.exitCode() == 0;
}

} // namespace

class tst_ConvertUnit : public QObject {
    Q_OBJECT

private:
    // One registry folder serves the whole class, while m_work is replaced before each test.
    // QTemporaryDir removes its folder when it is destroyed.
    QTemporaryDir m_registry;
    QScopedPointer<QTemporaryDir> m_work;
    QString m_data;

    // The setting reaches remold through the registry folder named in ORVIX_REGISTRY_DIR, so it
    // has to be written before Remold() starts the program. A later call in the same test replaces
    // the folder that init() set.
    void SetFolder(const QString &Folder)
    {
        TRegistry registry;
        registry.RootKey = HKEY_CURRENT_USER;
        QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\Kolmar\\Orvix"), true));
        registry.WriteString(QStringLiteral("AppDataPath"), Folder);
    }

    struct Run {
        QProcess::ExitStatus Status;
        int Code;
        QByteArray Out;
        QByteArray Err;
    };

    // remold gets no arguments and finds its folder through the registry. ChildSetup runs in the
    // child between fork and exec, so a limit or signal setting made there holds for remold and
    // leaves the test process alone. It should make only async-signal-safe calls.
    Run Remold(std::function<void()> ChildSetup = {})
    {
        QProcess process;
        process.setProgram(QStringLiteral(ORVIX_BINARY_DIR "/bin/remold"));
        if (ChildSetup)
            process.setChildProcessModifier(ChildSetup);
        process.start();
        if (!process.waitForFinished(240000))
            qWarning("remold did not finish");
        return {process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_registry.isValid());
        // Set before the registry is first used here; remold inherits it.
        qputenv("ORVIX_REGISTRY_DIR", m_registry.path().toLocal8Bit());
    }

    void init()
    {
        // Deletes the folder of the test before, so each test and each data row starts with an
        // empty app_data.
        m_work.reset(new QTemporaryDir);
        QVERIFY(m_work->isValid());
        m_data = m_work->filePath(QStringLiteral("app_data"));
        QVERIFY(QDir().mkpath(m_data));
        SetFolder(m_data);
    }

    // The extension is matched without regard to case (b.PLIM, d.Quen). Files that already start
    // as XML, with or without a byte order mark, a folder named like a log, a symbolic link and a
    // file with another extension must all be left alone.
    void convertsFolder()
    {
        const QString d = m_data + QLatin1Char('/');
        WriteAll(d + "a.quen", PolishLog);
        WriteAll(d + "b.PLIM", "2009.01.02 03:04:05,006|[FFFF]Koniec|k|\r\n");
        const QByteArray xmlAlready = "<?xml version=\"1.0\"?>\nnot even well-formed";
        WriteAll(d + "c.quen", xmlAlready);
        const QByteArray bomXml = "\xEF\xBB\xBF<?xml version=\"1.0\"?><VORN/>";
        WriteAll(d + "d.Quen", bomXml);
        // XML is told by how a file starts: "<?xml version" further on, in a log's comment, must
        // not keep the log from being converted.
        WriteAll(d + "e.quen", "2010.05.06 07:08:09|Later|<?xml version|\r\n");
        QVERIFY(QDir().mkpath(d + "f.quen"));
        const QString target = m_work->filePath(QStringLiteral("outside.quen"));
        WriteAll(target, PolishLog);
        QVERIFY(QFile::link(target, d + "g.quen"));
        WriteAll(d + "h.quen", "no time stamp|x|y|\r\nalso none\r\n");
        WriteAll(d + "notes.txt", PolishLog);

        // The XML file takes over the log's permissions, and its owner where remold may give it.
        QVERIFY(QFile::setPermissions(d + "a.quen",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Giving a file to another owner takes root, so without it the owner checks are left out
        // and only the permissions are tested.
        const bool privileged = ::geteuid() == 0;
        if (privileged)
            QCOMPARE(::chown(QFile::encodeName(d + "a.quen").constData(), 1234, 1234), 0);

        const Run first = Remold();
        QCOMPARE(first.Status, QProcess::NormalExit);
        QCOMPARE(first.Code, 0);
        QCOMPARE(first.Err, QByteArray());
        // A dot stands for each name that matched, not for each conversion: a, b, e and h are
        // converted, while c, d, f and g are passed over yet counted. notes.txt gives none.
        QCOMPARE(first.Out, QByteArray("........")); // a c d e f g h, then b

        CompareEvents(ReadEvents(d + "a.quen"), PolishEvents());
        CompareEvents(
            ReadEvents(d + "b.PLIM"),
            {{"2009-01-02T03:04:05.006", "FFFF", "Koniec", "k", "", {"time", "id", "name"}}});
        CompareEvents(
            ReadEvents(d + "e.quen"),
            {{"2010-05-06T07:08:09.000", "", "Later", "<?xml version", "", {"time", "name"}}});
        CompareEvents(ReadEvents(d + "h.quen"), {});
        // A mismatch inside CompareEvents returns only from there, so it is picked up here before
        // the checks that follow.
        if (QTest::currentTestFailed())
            return;
        // ReadEvents returns an empty list for a bad frame too, so this check is what proves that
        // h.quen became a file with an empty Events element.
        QVERIFY(ReadAll(d + "h.quen").contains("\t\t<Events/>\n"));
        struct stat converted;
        QCOMPARE(::stat(QFile::encodeName(d + "a.quen").constData(), &converted), 0);
        QCOMPARE(converted.st_mode & 0777, mode_t(0640));
        if (privileged)
            QCOMPARE(QFileInfo(d + "a.quen").ownerId(), 1234u);
        QCOMPARE(ReadAll(d + "c.quen"), xmlAlready);
        QCOMPARE(ReadAll(d + "d.Quen"), bomXml);
        // The link must neither be followed, which would convert its target, nor be replaced by a
        // regular file.
        QCOMPARE(ReadAll(target), PolishLog);
        QVERIFY(QFileInfo(d + "g.quen").isSymLink());
        QCOMPARE(ReadAll(d + "notes.txt"), PolishLog);

        for (const char *name : {"a.quen", "b.PLIM", "e.quen", "h.quen"}) {
            const QByteArray bytes = ReadAll(d + name);
            QVERIFY2(
                bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VORN>\n\t<Header"),
                name);
            QVERIFY2(XmllintAccepts(d + name), name);
        }
        // Fixes what an XML reader doesn't show: the tabs, the line breaks and the exact spelling
        // of the attributes.
        QVERIFY(ReadAll(d + "a.quen")
                    .contains("\n\t\t\t<Event time=\"2008-03-15T12:34:56.789\" "
                              "id=\"00A1\" name=\"Start\">\n\t\t\t\t<Comment>"));

        // A second run finds only XML and leaves every file as it is.
        QMap<QString, QByteArray> before;
        // QDir::Files leaves out the folder f.quen but takes in the link g.quen and notes.txt, so
        // the 8 entries here are not the same 8 names as those behind the dots.
        for (const QString &name : QDir(d).entryList(QDir::Files))
            before[name] = ReadAll(d + name);
        const Run second = Remold();
        QCOMPARE(second.Code, 0);
        QCOMPARE(second.Out, QByteArray("........"));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(ReadAll(d + it.key()), it.value());
    }

    // Logs whose length or lines meet the edges of the reader's steps: each is read to its
    // last byte, and no byte past it.
    void logsAtTheReadersEdges_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("lastComment");
        QTest::addColumn<QString>("time");
        // A step is 1048576 bytes. The expected numbers follow from LogOfSize: 1048575 bytes in
        // lines of 1000 make 1047 lines of 1000 and a last one of 1575, so 1048 events, and the
        // last comment has 1575 - 22 - 3 = 1550 characters.
        constexpr qsizetype step = qsizetype(1) << 20;
        const QString time = QStringLiteral("2008-03-15T10:00:00.000");
        // Ten bytes with no separator and no CR LF still make an event, at midnight and with an
        // empty comment.
        QTest::newRow("shorter than its start looked at")
            << QByteArray("2008.03.15") << 1 << 0 << QStringLiteral("2008-03-15T00:00:00.000");
        QTest::newRow("half a step and a byte")
            << LogOfSize(step / 2 + 1, 100, false) << 5242 << 166 << time;
        QTest::newRow("a step less a byte")
            << LogOfSize(step - 1, 1000, true) << 1048 << 1550 << time;
        QTest::newRow("a step") << LogOfSize(step, 1000, false) << 1048 << 1553 << time;
        QTest::newRow("a step and a byte")
            << LogOfSize(step + 1, 1000, true) << 1048 << 1552 << time;
        // The first line ends 7 bytes before the first step does. The second, of step + 10 bytes,
        // crosses that edge and ends 3 bytes past the next one.
        QTest::newRow("a line across the first step")
            << LogOfSize(2 * step + 3, step - 7, true) << 2 << int(step + 10 - 22 - 3) << time;
        QTest::newRow("one line longer than a step")
            << LogOfSize(step + step / 2, step + step / 2, false) << 1
            << int(step + step / 2 - 22 - 1) << time;
    }

    void logsAtTheReadersEdges()
    {
        QFETCH(QByteArray, log);
        QFETCH(int, events);
        QFETCH(int, lastComment);
        QFETCH(QString, time);
        const QString path = m_data + QStringLiteral("/edge.quen");
        WriteAll(path, log);
        const Run run = Remold();
        QCOMPARE(run.Code, 0);
        QCOMPARE(run.Err, QByteArray());
        const QList<Event> converted = ReadEvents(path);
        QCOMPARE(converted.size(), events);
        for (const Event &event : converted)
            QCOMPARE(event.Time, time);
        // Every row expects at least one event, so last() is valid once the size has been checked.
        QCOMPARE(converted.last().Comment.size(), lastComment);
        QCOMPARE(converted.last().Comment, QString(lastComment, u'x'));
    }

    // Events of any size among small ones: the large ones leave the markup made for the
    // event's shape for the element calls, and every event reads back whole either way.
    void eventsOfEverySize_data()
    {
        // The repeated piece is 8 bytes, so 5000 repeats and the closing letter make a name of
        // 40001 bytes, and 30000 repeats one of 240001. With 0 repeats the name is still "z" and
        // the comment "k".
        QTest::addColumn<int>("nameRepeats");
        QTest::addColumn<int>("commentRepeats");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("a few dozen bytes") << 5 << 3;
        QTest::newRow("forty kilobytes of name") << 5000 << 1;
        QTest::newRow("a name too large for one look") << 8000 << 0;
        QTest::newRow("both hundreds of kilobytes") << 30000 << 30000;
    }

    void eventsOfEverySize()
    {
        QFETCH(int, nameRepeats);
        QFETCH(int, commentRepeats);
        // Windows-1250 with markup among it: "ł<&>"a" once decoded.
        const QByteArray piece = "\xB3<&>\"a  ";
        const QString decoded = QString::fromUtf8("\xC5\x82<&>\"a  ");
        // The piece ends in two blanks, and blanks at the end of a comment are dropped, as
        // PolishEvents shows. A closing letter keeps them inside the field, so every repeat must
        // come back in full.
        const QByteArray name = piece.repeated(nameRepeats) + "z";
        const QByteArray comment = piece.repeated(commentRepeats) + "k";
        // The small events on both sides show that a large one spoils neither what was written
        // before it nor what follows.
        const QByteArray log = "2008.03.15 12:00:00|[0001]small|c|\r\n"
                               "2008.03.15 12:00:01,5|[00A1]" +
                               name + "|" + comment +
                               "|[LRCErr]\r\n"
                               "2008.03.15 12:00:02|small||\r\n";
        const QString path = m_data + QStringLiteral("/sizes.quen");
        WriteAll(path, log);
        const Run run = Remold();
        QCOMPARE(run.Code, 0);
        QCOMPARE(run.Err, QByteArray());
        QVERIFY(XmllintAccepts(path));
        const QStringList full{"time", "id", "name"};
        CompareEvents(ReadEvents(path),
                      {{"2008-03-15T12:00:00.000", "0001", "small", "c", "", full},
                       {"2008-03-15T12:00:01.005", "00A1", decoded.repeated(nameRepeats) + "z",
                        decoded.repeated(commentRepeats) + "k", "1", full},
                       {"2008-03-15T12:00:02.000", "", "small", "", "", {"time", "name"}}});
    }

    void errorEndsRun_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty log") << false << QByteArray("ma zerową długość");
        QTest::newRow("log held exclusively")
            << true << QByteArray("Niemożliwe otwarcie/utworzenie pliku");
    }

    // The first error ends the run: a.quen is converted and gives the one dot, b.quen fails, and
    // c.quen and z.plim are never converted. The message has to name the file that failed.
    void errorEndsRun()
    {
        QFETCH(bool, lock);
        QFETCH(QByteArray, message);
        const QString d = m_data + QLatin1Char('/');
        const QByteArray log = "2008.03.15 12:34:56|Start|x|\r\n";
        WriteAll(d + "a.quen", log);
        WriteAll(d + "b.quen", lock ? log : QByteArray());
        WriteAll(d + "c.quen", log);
        WriteAll(d + "z.plim", log);
        int holder = -1;
        if (lock) {
            // The lock belongs to this open file and lasts until holder is closed after the run.
            // It is advisory and doesn't hinder a plain open, so remold meets it only by asking
            // for a lock of its own.
            holder = ::open(QFile::encodeName(d + "b.quen").constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        const Run run = Remold();
        // Closed before the first check on the run, since a failed check returns at once and would
        // leave the file open and locked.
        if (holder >= 0)
            ::close(holder);
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.Code, 1);
        QCOMPARE(run.Out, QByteArray("."));
        QVERIFY2(run.Err.contains("EMMFError"), run.Err.constData());
        QVERIFY2(run.Err.contains(message), run.Err.constData());
        QVERIFY2(run.Err.contains(QFile::encodeName(d + "b.quen")), run.Err.constData());
        QCOMPARE(ReadEvents(d + "a.quen").size(), 1);
        // For the empty log this also proves that the file is still there, since ReadAll gives
        // "<missing>" for one that isn't.
        QCOMPARE(ReadAll(d + "b.quen"), lock ? log : QByteArray());
        QCOMPARE(ReadAll(d + "c.quen"), log);
        QCOMPARE(ReadAll(d + "z.plim"), log);
    }

    void noFolderConvertsNothing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty setting") << QString();
        QTest::newRow("a lone slash") << QStringLiteral("/");
    }

    void noFolderConvertsNothing()
    {
        QFETCH(QString, folder);
        // Replaces the real folder that init() set. Neither value may be taken as a place to look
        // for logs; above all, a lone slash must not mean the root of the file system.
        SetFolder(folder);
        const Run run = Remold();
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.Code, 0);
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(run.Err, QByteArray());
    }

    // Every byte of every converted file is what the recorded build wrote (but the save time).
    void sameOutputAsRecorded()
    {
        const QString d = m_data + QLatin1Char('/');
        const auto logs = RecordedLogs();
        for (const auto &log : logs)
            WriteAll(d + log.first, log.second);
        const Run run = Remold();
        QCOMPARE(run.Code, 0);
        QCOMPARE(run.Err, QByteArray());
        for (const auto &log : logs) {
            const QByteArray xml = MaskSaveTime(ReadAll(d + log.first));
            if (Recording()) {
                QDir().mkpath(RecordedFolder);
                WriteAll(RecordedFolder + log.first + QStringLiteral(".xml"), xml);
                continue;
            }
            const QByteArray recorded =
                ReadAll(RecordedFolder + log.first + QStringLiteral(".xml"));
            // The files are too long to print, so the first byte that differs is found and 60
            // bytes from there are shown. If one is the beginning of the other, at is the shorter
            // length. An absent fixture reads as "<missing>" and differs from "<?xml" at byte 1.
            if (xml != recorded) {
                qsizetype at = 0;
                while (at < xml.size() && at < recorded.size() && xml[at] == recorded[at])
                    ++at;
                // Both excerpts go into one arg() call: with a call for each, a "%4" inside the
                // first excerpt would be filled in by the second.
                QFAIL(qPrintable(QStringLiteral("%1 differs from byte %2: \"%3\" for \"%4\"")
                                     .arg(log.first)
                                     .arg(at)
                                     .arg(QString::fromUtf8(xml.mid(at, 60)),
                                          QString::fromUtf8(recorded.mid(at, 60)))));
            }
        }
    }

    // A folder of the benchmark's logs, a few megabytes: the files are too large to keep, so
    // their checksums are kept.
    void sameOutputForGeneratedFolder()
    {
        const TEventLogFolder logs = WriteEventLogFolder(m_data, 4.0);
        const Run run = Remold();
        QCOMPARE(run.Code, 0);
        QCOMPARE(run.Out, QByteArray(logs.Files, '.'));
        QByteArray sums;
        // Sorted by name because the order of the list is part of the comparison. The count below
        // shows that remold left no extra file in the folder.
        const QStringList names = QDir(m_data).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names.size(), logs.Files);
        // Each line is 64 hex digits, two blanks and the name, the form that sha256sum writes. The
        // sums are of the masked text, so that tool gives another value for a converted file
        // itself.
        for (const QString &name : names)
            sums +=
                QCryptographicHash::hash(MaskSaveTime(ReadAll(m_data + QLatin1Char('/') + name)),
                                         QCryptographicHash::Sha256)
                    .toHex() +
                "  " + name.toUtf8() + "\n";
        // When recording, sameOutputAsRecorded makes the folder for this list. It runs earlier, as
        // Qt Test calls the slots in the order of their declaration.
        const QString list = RecordedFolder + QStringLiteral("generated.sha256");
        if (Recording())
            WriteAll(list, sums);
        else
            QCOMPARE(sums, ReadAll(list));
    }

    // The output is cut off by a file-size limit in the middle of the write: by default the
    // kernel kills the program there (a crash); with the signal ignored the write fails.
    void failedWriteKeepsLog_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("killed while writing") << true;
        QTest::newRow("write fails") << false;
    }

    void failedWriteKeepsLog()
    {
        QFETCH(bool, crash);
        QByteArray log;
        for (int i = 0; i < 4000; ++i)
            log += QString::asprintf("2008.03.15 12:%02d:%02d,%03d|[%04X]Zdarzenie|Opis %d|\r\n",
                                     i / 60 % 60, i % 60, i % 1000, i, i)
                       .toLatin1();
        const QString path = m_data + QStringLiteral("/a.quen");
        WriteAll(path, log);
        // The 4000 lines make 206890 bytes, so the limit is 103445. An event takes more room as
        // XML than as a log line, so the output is sure to pass the limit.
        const rlim_t limit = rlim_t(log.size()) / 2;
        // Both settings survive exec. SIG_DFL is set outright because an ignored signal is
        // inherited as well, so the way the tests were started can't change the outcome.
        const Run run = Remold([crash, limit]() {
            ::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
            const struct rlimit size = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        // The log must survive both ways, so the XML can't be written over it in place: it has to
        // be complete before it takes the log's name.
        QCOMPARE(ReadAll(path), log);
        if (crash) {
            QCOMPARE(run.Status, QProcess::CrashExit);
        } else {
            QCOMPARE(run.Status, QProcess::NormalExit);
            QCOMPARE(run.Code, 1);
            QVERIFY2(run.Err.contains("Błąd zapisu pliku"), run.Err.constData());
            // After a failed write remold is still running and can clear away its partial output,
            // so the log must be the only file left. A killed run has no such chance, so this is
            // checked in this branch alone.
            QCOMPARE(QDir(m_data).entryList(QDir::Files), QStringList{"a.quen"});
        }
        // Whatever a killed run left behind is never taken for a log by the next one.
        for (const QString &name : QDir(m_data).entryList(QDir::Files))
            QVERIFY(name == "a.quen" || !(name.endsWith(".quen") || name.endsWith(".plim")));
    }
};

QTEST_GUILESS_MAIN(tst_ConvertUnit)
#include "tst_ConvertUnit.moc"
