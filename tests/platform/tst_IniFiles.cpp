// The in-memory ini file of the site configuration: the forgiving reader, the byte-exact
// writer in code page 1250, and a failed write that must leave the old file whole.

#include "vcl/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An unreadable file yields the marker text instead of empty data, so a comparison tells a file
// that was never made from one that was saved empty.
QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// No text mode is asked for, so CR, LF and other bytes reach the disk as given. The file closes on
// return, and the content can then be read back by name.
bool WriteAll(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Polish letters as the code page stores them, with their Unicode text.
const QByteArray PolishBytes("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"
                             "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF");
// The letters stand in the same order as the bytes above. Tests read one and expect the other, so
// a change to either needs the same change in its partner.
const QString PolishText = QString::fromUtf8("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ");

} // namespace

// Reading is tested as a table of small files, writing by saving and comparing the raw bytes on
// disk. Expected values are always taken from the file or a fresh lookup, and names are often
// asked for in another case than stored, since lookups must ignore case.
class tst_IniFiles : public QObject {
    Q_OBJECT

private:
    // Shared by the test functions and removed with the test object. Tests that need a path of
    // their own pick a separate file name in it.
    QTemporaryDir m_dir;

    // Overwrites the same read.ini at each call, so only the latest fixture exists on disk. A
    // failed write aborts the run through qFatal, because QVERIFY would return without a value and
    // cannot be used in a function that returns a string.
    QString FixtureFile(const QByteArray &content)
    {
        const QString name = m_dir.filePath(QStringLiteral("read.ini"));
        if (!WriteAll(name, content))
            qFatal("cannot write %s", qPrintable(name));
        return name;
    }

private slots:
    // When this check fails, Qt Test runs none of the test functions, which would all lack a place
    // for their files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The kind column selects the method that read() calls: s for ReadString, i for ReadInteger, b
    // for ReadBool. Expected results travel as text so that the three kinds share one table.
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("value");
        // The narrow strings become QString as UTF-8, which lets the rows below give Polish
        // section and key names directly.
        const auto text = [](const char *name, const QByteArray &content, const char *section,
                             const char *ident, const QString &value) {
            QTest::newRow(name) << content << QStringLiteral("s") << QString(section)
                                << QString(ident) << value;
        };
        // Must equal the default that read() passes to ReadString. It keeps a key that is not
        // found apart from one found with an empty value.
        const QString none = QStringLiteral("<default>");

        text("CR LF", "[S]\r\nA=1\r\nB=2\r\n", "S", "B", "2");
        text("LF", "[S]\nA=1\nB=2\n", "S", "B", "2");
        // This row also ends without a line break, so the last line must count even when the file
        // stops right after it.
        text("lone CR", "[S]\rA=1\rB=2", "S", "B", "2");
        text("blanks around line and =", "  [S]  \r\n \t Key  =  some value \t\r\n", "S", "Key",
             "some value");
        text("blank in section header", "[ S ]\r\nA=x\r\n", "S", "A", "x");
        text("comment line", "[S]\r\n;A=1\r\nA=2\r\n", "S", "A", "2");
        text("indented comment", "[S]\r\n  ;A=1\r\n", "S", "A", none);
        // A=0 belongs to no section. It must not slip into the [S] that follows.
        text("lines before the first section", "A=0\r\n[S]\r\nB=1\r\n", "S", "A", none);
        text("empty lines", "\r\n\r\n[S]\r\n\r\nA=1\r\n\r\n", "S", "A", "1");
        // B stands only under the second [S]. The lookup stops at the first section of that name
        // and does not merge the two, so the default comes back.
        text("section twice", "[S]\r\nA=1\r\n[T]\r\n[S]\r\nA=2\r\nB=3\r\n", "S", "B", none);
        text("first of a section twice", "[S]\r\nA=1\r\n[S]\r\nA=2\r\n", "S", "A", "1");
        text("key twice", "[S]\r\nA=1\r\nA=2\r\n", "S", "A", "1");
        text("names in another case", "[NetConfiguration]\r\ncountdevice=3\r\n", "NETCONFIGURATION",
             "CountDevice", "3");
        // The header is split into two literals because D is a hex digit: written together, \xD3D
        // would be read as one escape.
        text("Polish names in another case",
             "[\xA3\xD3"
             "D\x8F]\r\n\xAF\xF3\xB3w=1\r\n",
             "łódź", "ŻÓŁW", "1");
        text("missing section", "[S]\r\nA=1\r\n", "T", "A", none);
        // The line is split at its first "=", and the blanks around that one are dropped: "A =
        // b=c" gives the name A and the value b=c.
        text("value holding =", "[S]\r\nA = b=c\r\n", "S", "A", "b=c");
        // An empty value is still a value, so the caller's default must not replace it.
        text("empty value", "[S]\r\nA=\r\n", "S", "A", "");
        text("line without =", "[S]\r\nA\r\n", "S", "A", none);
        text("code page 1250", "[S]\r\nName=" + PolishBytes + "\r\n", "S", "Name", PolishText);
        text("UTF-8 after a byte-order mark",
             "\xEF\xBB\xBF[S]\r\nName=" + PolishText.toUtf8() + "\r\n", "S", "Name", PolishText);
        // The mark alone does not settle the encoding: these bytes are not valid UTF-8, so the
        // text is taken as the code page. The mark itself must still go, or the [S] header would
        // not be recognised.
        text("code page 1250 after a byte-order mark",
             "\xEF\xBB\xBF[S]\r\nName=" + PolishBytes + "\r\n", "S", "Name", PolishText);
        // As many editors save it: valid UTF-8 without the mark, which text of the code page
        // with Polish letters almost never is.
        text("UTF-8 without a byte-order mark", "[S]\r\nName=" + PolishText.toUtf8() + "\r\n", "S",
             "Name", PolishText);

        // 99 is the default read() passes, so it marks the texts that are no number as a whole:
        // "1x" gives 99 and not 1, and a prefix without digits gives 99 too. Hex digits fill 32
        // bits and wrap, so $FFFFFFFF is -1, and a sign may precede the prefix, so -$10 is -16.
        const struct {
            const char *text;
            int value;
        } integers[] = {{"10", 10},   {"-7", -7},        {"$10", 16}, {"0x10", 16}, {"0X1f", 31},
                        {"$", 99},    {"0x", 99},        {"1x", 99},  {"", 99},     {"-$10", -16},
                        {"$ff", 255}, {"$FFFFFFFF", -1}, {"x", 99}};
        for (const auto &integer : integers)
            QTest::addRow("integer \"%s\"", integer.text)
                << QByteArray("[S]\r\nN=") + integer.text + "\r\n"
                << QStringLiteral("i") << QStringLiteral("S") << QStringLiteral("N")
                << QString::number(integer.value);
        QTest::newRow("integer missing")
            << QByteArray("[S]\r\n") << QStringLiteral("i") << QStringLiteral("S")
            << QStringLiteral("N") << QStringLiteral("99");

        // Read with either default: "default" is a value that gives the caller's own.
        const struct {
            // The text is read as an integer and anything but zero is true, hence "2" and "-1" are
            // true and "$0" is false. "yes" is no number and falls back to the default.
            const char *text;
            const char *value;
        } booleans[] = {{"1", "true"},      {"2", "true"},   {"0", "false"},
                        {"yes", "default"}, {"$0", "false"}, {"-1", "true"}};
        for (const auto &boolean : booleans)
            QTest::addRow("boolean \"%s\"", boolean.text)
                << QByteArray("[S]\r\nB=") + boolean.text + "\r\n"
                << QStringLiteral("b") << QStringLiteral("S") << QStringLiteral("B")
                << QString(boolean.value);
    }

    // Writes the row's content to disk and reads it through a new object, so no row sees what
    // another one loaded.
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, section);
        QFETCH(QString, ident);
        QFETCH(QString, value);
        const TMemIniFile ini(FixtureFile(content));
        if (kind == u"s")
            QCOMPARE(ini.ReadString(section, ident, QStringLiteral("<default>")), value);
        else if (kind == u"i")
            QCOMPARE(QString::number(ini.ReadInteger(section, ident, 99)), value);
        else if (value == u"default") {
            // Both defaults must come back as given. With one call alone, a fixed answer could
            // pass for the default.
            QCOMPARE(ini.ReadBool(section, ident, true), true);
            QCOMPARE(ini.ReadBool(section, ident, false), false);
        } else {
            // The stored value must win over either default. If the text were not understood, one
            // of the two calls would return the opposite value and fail.
            QCOMPARE(ini.ReadBool(section, ident, true), value == u"true");
            QCOMPARE(ini.ReadBool(section, ident, false), value == u"true");
        }
    }

    void missingOrUnnamedFileStartsEmpty()
    {
        // Starts with an entry so that the check below shows ReadSections clearing the list, not
        // merely adding nothing to it.
        QStringList sections{QStringLiteral("x")};
        TMemIniFile missing(m_dir.filePath(QStringLiteral("absent.ini")));
        missing.ReadSections(sections);
        QVERIFY(sections.isEmpty());
        // Opening an absent file for reading must not create it.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("absent.ini"))));
        // Braces are needed here: with round brackets the line would declare a function named
        // unnamed.
        TMemIniFile unnamed{QString()};
        unnamed.WriteString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("1"));
        QCOMPARE(unnamed.ReadString(QStringLiteral("s"), QStringLiteral("a"), QString()),
                 QStringLiteral("1"));
    }

    // The fixture has [A] with two keys and a plain line, an empty [b], and a second [a] whose key
    // z must stay out of what is listed for the first.
    void sectionListings()
    {
        const TMemIniFile ini(FixtureFile("[A]\r\nx = 1\r\nnote\r\ny=2\r\n[b]\r\n[a]\r\nz=3\r\n"));
        QStringList list;
        ini.ReadSections(list);
        // The repeated section is listed once, in the spelling of its first header.
        QCOMPARE(list, (QStringList{"A", "b"}));
        ini.ReadSection(QStringLiteral("a"), list);
        // The line "note" has no "=", so it is not a key, though the listing of values below keeps
        // it. The names of the sections are gone from the reused list.
        QCOMPARE(list, (QStringList{"x", "y"}));
        ini.ReadSectionValues(QStringLiteral("a"), list);
        // Lines come back with the blanks around "=" removed: "x = 1" becomes "x=1".
        QCOMPARE(list, (QStringList{"x=1", "note", "y=2"}));
        QVERIFY(ini.SectionExists(QStringLiteral("A")));
        QVERIFY(ini.ValueExists(QStringLiteral("a"), QStringLiteral("Y")));
        QVERIFY(!ini.ValueExists(QStringLiteral("a"), QStringLiteral("z")));
        QVERIFY(!ini.ValueExists(QStringLiteral("a"), QStringLiteral("note")));
        // [b] is in the file and in the list of sections, yet it holds no lines, and an empty
        // section does not count as existing.
        QVERIFY(!ini.SectionExists(QStringLiteral("B")));
        QVERIFY(!ini.SectionExists(QStringLiteral("C")));
    }

    // A section of a few lines is scanned, a long one looked up through its key index: both
    // find the first line of a key in any case, also as a section grows from one to the other.
    void shortAndLongSectionsFindTheSameKeys()
    {
        QByteArray content = "[Long]\r\n";
        // Key0 to Key39 hold their own number, so the KEY7 appended below is a duplicate that must
        // lose. In the escapes below, d is written as \x64 because it is a hex digit and would
        // otherwise lengthen the escape before it.
        for (int i = 0; i < 40; ++i)
            content += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
        // "Łódź", in a long section, a short one and a section's name.
        content += "KEY7=again\r\n\xA3\xF3\x64\x9F=long\r\n"
                   "[Short]\r\nA=1\r\na=2\r\n\xA3\xF3\x64\x9F=short\r\n"
                   "[\xA3\xF3\x64\x9F]\r\nK=v\r\n";
        TMemIniFile ini(FixtureFile(content));
        // The case differs from the stored name in several letters, among them non-ASCII ones, so
        // folding only a to z would not find it.
        const QString city = QString::fromUtf8("łÓDŹ");
        QCOMPARE(ini.ReadString(QStringLiteral("Long"), city, QString()), QStringLiteral("long"));
        QCOMPARE(ini.ReadString(QStringLiteral("Short"), city, QString()), QStringLiteral("short"));
        QCOMPARE(ini.ReadString(city, QStringLiteral("k"), QString()), QStringLiteral("v"));
        // The text before the first "=" is the name: a name with "=" is never found.
        QCOMPARE(
            ini.ReadString(QStringLiteral("Short"), QStringLiteral("A=1"), QStringLiteral("-")),
            QStringLiteral("-"));
        QCOMPARE(
            ini.ReadString(QStringLiteral("Long"), QStringLiteral("Key1=1"), QStringLiteral("-")),
            QStringLiteral("-"));
        // The first Key7 line wins over the later "KEY7=again".
        QCOMPARE(ini.ReadString(QStringLiteral("long"), QStringLiteral("key7"), QString()),
                 QStringLiteral("7"));
        QCOMPARE(ini.ReadString(QStringLiteral("Long"), QStringLiteral("KEY39"), QString()),
                 QStringLiteral("39"));
        QVERIFY(!ini.ValueExists(QStringLiteral("Long"), QStringLiteral("Key40")));
        QCOMPARE(ini.ReadString(QStringLiteral("short"), QStringLiteral("A"), QString()),
                 QStringLiteral("1"));

        // Short starts with three lines and grows to 33, while lookups on it have already been
        // made. Anything remembered from those lookups must follow the change.
        for (int i = 0; i < 30; ++i)
            ini.WriteInteger(QStringLiteral("Short"), QStringLiteral("N%1").arg(i), i);
        // Replaces the value of N3 in place, in spite of the other case, and adds no line.
        ini.WriteString(QStringLiteral("Short"), QStringLiteral("n3"), QStringLiteral("three"));
        QCOMPARE(ini.ReadString(QStringLiteral("Short"), QStringLiteral("N3"), QString()),
                 QStringLiteral("three"));
        QCOMPARE(ini.ReadInteger(QStringLiteral("Short"), QStringLiteral("n29"), -1), 29);
        // Removes the first of the lines A=1 and a=2, so the next lookup must find the second.
        ini.DeleteKey(QStringLiteral("Short"), QStringLiteral("A"));
        QCOMPARE(ini.ReadString(QStringLiteral("Short"), QStringLiteral("a"), QString()),
                 QStringLiteral("2"));
        QStringList keys;
        ini.ReadSection(QStringLiteral("Short"), keys);
        // Three keys at first, plus 30 written, less the one deleted, make 32. A separate line for
        // n3 would make it 33.
        QCOMPARE(keys.size(), 32);
    }

    // The first of a duplicated section or key is the one changed, and erasing it brings the
    // second forward, as a reader of the written file would see it.
    void writingAndErasingTakeTheFirst()
    {
        const QString name = FixtureFile("[S]\r\nA=1\r\nA=2\r\n[T]\r\nK=k\r\n[s]\r\nA=3\r\n");
        TMemIniFile ini(name);
        // Changes the first A under the first [S]. The key takes the spelling of this call, giving
        // "a=one", while the section header keeps its own.
        ini.WriteString(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("one"));
        ini.WriteInteger(QStringLiteral("S"), QStringLiteral("N"), -12);
        ini.WriteBool(QStringLiteral("S"), QStringLiteral("B"), true);
        ini.WriteBool(QStringLiteral("New"), QStringLiteral("B"), false);
        // K was the only key of [T]. The header stays in the file, as the expected text below
        // shows.
        ini.DeleteKey(QStringLiteral("T"), QStringLiteral("k"));
        ini.UpdateFile();
        // New keys follow the last line of their section, a new section goes to the end, booleans
        // are stored as 1 and 0, and a blank line closes each section.
        QCOMPARE(ReadAll(name), QByteArray("[S]\r\na=one\r\nA=2\r\nN=-12\r\nB=1\r\n\r\n"
                                           "[T]\r\n\r\n"
                                           "[s]\r\nA=3\r\n\r\n"
                                           "[New]\r\nB=0\r\n\r\n"));
        ini.DeleteKey(QStringLiteral("S"), QStringLiteral("A"));
        QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("a"), QString()),
                 QStringLiteral("2"));
        // Changes the line that was second until the deletion. It keeps its place ahead of N and
        // B.
        ini.WriteString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("two"));
        QStringList lines;
        ini.ReadSectionValues(QStringLiteral("S"), lines);
        QCOMPARE(lines, (QStringList{"A=two", "N=-12", "B=1"}));

        // Takes the first [S] with all its lines. The section [s] further down, with A=3, now
        // answers to the name.
        ini.EraseSection(QStringLiteral("S"));
        QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("A"), QString()),
                 QStringLiteral("3"));
        ini.UpdateFile();
        QCOMPARE(ReadAll(name), QByteArray("[T]\r\n\r\n[s]\r\nA=3\r\n\r\n[New]\r\nB=0\r\n\r\n"));
        ini.Clear();
        ini.UpdateFile();
        // A cleared object is saved as an empty file. If the file were removed instead, ReadAll
        // would return its marker and the comparison would fail.
        QCOMPARE(ReadAll(name), QByteArray());
    }

    void lineBreaksAreRefused()
    {
        TMemIniFile ini{QString()};
        // Written as it stands, this value would end its own line, and the next reader would take
        // [Other] for a section header. The refusal comes from WriteString itself, before any
        // save.
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 ini.WriteString(QStringLiteral("S"), QStringLiteral("A"),
                                                 QStringLiteral("x\r\n[Other]")));
        QVERIFY(!ini.SectionExists(QStringLiteral("Other")));
    }

    void fixtureWrittenByteForByte()
    {
        const QString name = m_dir.filePath(QStringLiteral("fixture.ini"));
        // Sections and keys are expected in the order of the calls below, since the file does not
        // exist yet and offers no order of its own.
        const QByteArray expected = QByteArray("[Device0]\r\n"
                                               "GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\r\n"
                                               "Name=") +
                                    PolishBytes +
                                    "\r\n"
                                    "ModbusAddress=248\r\n"
                                    "Offline=0\r\n"
                                    "\r\n"
                                    "[NetConfiguration]\r\n"
                                    "CountDevice=1\r\n"
                                    "Note=\xB3 i \x96\r\n"
                                    "\r\n";
        {
            TMemIniFile ini(name);
            ini.WriteString(QStringLiteral("Device0"), QStringLiteral("GUID"),
                            QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
            ini.WriteString(QStringLiteral("Device0"), QStringLiteral("Name"), PolishText);
            ini.WriteInteger(QStringLiteral("Device0"), QStringLiteral("ModbusAddress"), 248);
            ini.WriteBool(QStringLiteral("Device0"), QStringLiteral("Offline"), false);
            ini.WriteInteger(QStringLiteral("NetConfiguration"), QStringLiteral("CountDevice"), 1);
            ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("Note"),
                            QString::fromUtf8("ł i –"));
            ini.UpdateFile();
        }
        QCOMPARE(ReadAll(name), expected);
        // A text the code page cannot hold is refused, never written as another one, and the
        // file stays as it was.
        {
            TMemIniFile ini(name);
            // The write into memory is accepted. The code page matters only when the bytes are
            // made, so the exception is expected from UpdateFile.
            ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("Note"),
                            QString::fromUtf8("Ж i →"));
            try {
                ini.UpdateFile();
                QFAIL("the text was written");
            } catch (const EIniFileException &error) {
                // The value holds two characters outside the code page. The message names the
                // first, together with its section, so that the user can find the entry.
                QVERIFY2(error.Message.contains(QString::fromUtf8(
                             "znaku \"Ж\" (sekcja [NetConfiguration]) nie ma w stronie kodowej "
                             "Windows-1250")),
                         qPrintable(error.Message));
            }
        }
        QCOMPARE(ReadAll(name), expected);

        // A new object, so the values below come from the file and not from what the writer held
        // in memory.
        const TMemIniFile again(name);
        QCOMPARE(again.ReadString(QStringLiteral("Device0"), QStringLiteral("Name"), QString()),
                 PolishText);
        QCOMPARE(again.ReadInteger(QStringLiteral("Device0"), QStringLiteral("ModbusAddress"), 0),
                 248);
        // The default is the opposite of the stored value, so a key that was not found would fail
        // here.
        QCOMPARE(again.ReadBool(QStringLiteral("Device0"), QStringLiteral("Offline"), true), false);
        QCOMPARE(
            again.ReadString(QStringLiteral("NetConfiguration"), QStringLiteral("Note"), QString()),
            QString::fromUtf8("ł i –"));
    }

    // Every byte a file may hold comes back unchanged after a read and a write, so an old
    // file with characters the code page leaves unassigned loses nothing.
    void everyByteSurvivesReadAndWrite()
    {
        QByteArray value;
        // The counter is an int because an unsigned char could not reach 256 and the loop would
        // not end. Byte 80 hex follows 7F, which UTF-8 does not allow, so the content cannot pass
        // for UTF-8 and is read as the code page.
        for (int byte = 0; byte < 256; ++byte) {
            // Line ends, and the blanks that trimming would take from the ends, stay out of
            // the value.
            if (byte != '\r' && byte != '\n')
                value.append(char(byte));
        }
        value = "<" + value + ">";
        // Ends with the blank line that the writer puts after a section. Without it the saved file
        // would differ from the fixture.
        const QByteArray content = "[S]\r\nV=" + value + "\r\n\r\n";
        const QString name = FixtureFile(content);
        TMemIniFile ini(name);
        // One character for each byte: 254 bytes and the two brackets make 256. A NUL that cut the
        // text, or a byte that was dropped, would shorten it.
        QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("V"), QString()).size(),
                 value.size());
        ini.UpdateFile();
        QCOMPARE(ReadAll(name), content);
    }

    // The write runs in a child whose file size limit lies below the new file's size: the
    // limit stops the write even for root, for whom a read-only folder would not.
    void failedWriteKeepsTheOldFile()
    {
        const QString name = m_dir.filePath(QStringLiteral("limited.ini"));
        const QByteArray old("[Old]\r\nKey=value\r\n\r\n");
        QVERIFY(WriteAll(name, old));

        const pid_t child = fork();
        QVERIFY(child >= 0);
        // The child must leave through _exit on every path. A normal return would go on running
        // the tests in a second process, and its destructors would remove the temporary directory
        // that the parent still uses.
        if (child == 0) {
            // By default this signal ends the process. Ignored, it lets the write past the limit
            // fail with an error, which the code under test can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            // Fetched first to keep the hard limit as it is. Lowering just the soft one needs no
            // special right.
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
            // Exit codes tell the parent what happened: 0 for the expected EWriteError, 1 for a
            // save that went through, 2 for another exception, 3 for a limit that could not be
            // set.
            int result = 1;
            try {
                TMemIniFile ini(name);
                // A line takes at least 47 bytes, such as "Key0=" with 40 letters and the line
                // end, so 2000 of them need over 90000 bytes against a limit of 4096.
                for (int i = 0; i < 2000; ++i)
                    ini.WriteString(QStringLiteral("New"), QStringLiteral("Key%1").arg(i),
                                    QString(40, u'x'));
                ini.UpdateFile();
            } catch (const EWriteError &) {
                result = 0;
            } catch (...) {
                result = 2;
            }
            _exit(result);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // The exit status has a meaning only when the child ended by itself, so this comes before
        // WEXITSTATUS.
        QVERIFY2(WIFEXITED(status), "the child ended by a signal");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(ReadAll(name), old);
        const QStringList left = QDir(m_dir.path()).entryList(QDir::Files);
        // The name followed by a dot would match a temporary file named after the target, but not
        // limited.ini itself.
        QVERIFY2(!left.join(u' ').contains(QStringLiteral("limited.ini.")),
                 qPrintable(left.join(u' ')));
    }

    // A save replaces the file with its mode kept, or makes it as any new file is made; through
    // a link it replaces the file the link leads to, and the link stays.
    void saveKeepsModeAndLinks_data()
    {
        // Empty means no link, "/" stands for the absolute path of the target, which is known only
        // when the row runs, and other text is the link's content as it stands.
        QTest::addColumn<QString>("link");
        // Permission bits in octal for the old file, or -1 when there is none. With a umask of 022
        // a new file gets 0644, so 0640, 0604 and 0600 show that the old mode was carried over.
        QTest::addColumn<int>("mode");
        QTest::newRow("file") << QString() << 0640;
        QTest::newRow("new file") << QString() << -1;
        QTest::newRow("relative link") << QStringLiteral("real/target.ini") << 0604;
        QTest::newRow("absolute link") << QStringLiteral("/") << 0600;
        QTest::newRow("link to no file yet") << QStringLiteral("real/target.ini") << -1;
    }

    void saveKeepsModeAndLinks()
    {
        QFETCH(QString, link);
        QFETCH(int, mode);
        // A directory for this row alone, so that the listing at the end sees nothing from other
        // rows.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString target = dir.filePath(QStringLiteral("real/target.ini"));
        if (mode >= 0) {
            QVERIFY(WriteAll(target, "[Old]\r\nKey=value\r\n\r\n"));
            // Set explicitly, because the mode a file gets at creation depends on the umask.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        }
        QString name = target;
        if (!link.isEmpty()) {
            name = dir.filePath(QStringLiteral("link.ini"));
            const QString leadsTo = link == u"/" ? target : link;
            // A relative link is resolved from the directory that holds the link, not from the
            // working directory. A save that got this wrong would miss the target.
            QCOMPARE(::symlink(QFile::encodeName(leadsTo).constData(),
                               QFile::encodeName(name).constData()),
                     0);
        }
        TMemIniFile ini(name);
        ini.WriteString(QStringLiteral("New"), QStringLiteral("A"), QStringLiteral("1"));
        ini.UpdateFile();

        const QByteArray expected =
            mode >= 0 ? "[Old]\r\nKey=value\r\n\r\n[New]\r\nA=1\r\n\r\n" : "[New]\r\nA=1\r\n\r\n";
        // Reads the target by its own path. Read through the link, a save that had replaced the
        // link with a plain file would look right.
        QCOMPARE(ReadAll(target), expected);
        QCOMPARE(QFileInfo(name).isSymLink(), !link.isEmpty());
        // The umask can be read only by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        // A new file must get what the system gives any file created with 0666: under a umask of
        // 022 that is 0644.
        QCOMPARE(int(status.st_mode & 0777), mode >= 0 ? mode : int(0666 & ~mask));
        // Nothing is left beside the file.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("target.ini")});
    }
};

QTEST_GUILESS_MAIN(tst_IniFiles)
#include "tst_IniFiles.moc"
