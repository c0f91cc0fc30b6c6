/*
 * Takes an in-memory INI file through loading, reading, writing and saving, and compares the saved
 * files byte for byte. TQXMemIniFile loads when constructed, changes stay in memory, and
 * UpdateFile saves them, so tests that look at the file call UpdateFile first and often load the
 * result into a second object. In the tables a null string or an invalid QVariant stands for
 * something absent, which is not the same as empty. The last two tests make saving and loading
 * fail; a failed save must raise and leave the old file as it was.
 */
#include "QXIniFiles.h"
#include "support/RefusedWrites.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Passed as the default to ReadString. No table holds it as a value, so an absent key can be told
// from an empty one.
const QString Missing = QStringLiteral("<missing>");

// A file that cannot be opened gives a marker instead of nothing. The row that expects an empty
// file to be written would otherwise pass with no file at all.
QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// QVERIFY and QCOMPARE return from this helper only: a failure is recorded, but the calling test
// runs on. The file is closed on return, so the data is on disk before the caller loads it.
void WriteAll(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Lowers the file size limit of this process for one write, so that the write itself fails
// even for a user whom permissions do not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write returns an error instead, which the code under test can
        // report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so no write can meet the low limit while the
        // default action is in force.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// Lets TFontStyles be a column type for addColumn and QFETCH. It stands outside the unnamed
// namespace because the macro specialises a Qt template and needs global scope.
Q_DECLARE_METATYPE(TFontStyles)

class TestQXIniFiles : public QObject {
    Q_OBJECT

private slots:
    void loadReadWriteUpdate_data();
    void loadReadWriteUpdate();
    void sectionOperations();
    void typedReaders_data();
    void typedReaders();
    void typedWritersIgnoreLocale();
    void fontStyle_data();
    void fontStyle();
    void fontRoundTrip();
    void unstorableTextRefused_data();
    void unstorableTextRefused();
    void failedWriteLeavesOldFile_data();
    void failedWriteLeavesOldFile();
    void unreadableFileRaises();

private:
    // One folder for the whole run, removed together with the test object. The tests keep apart by
    // file name.
    QTemporaryDir m_dir;
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }
};

void TestQXIniFiles::loadReadWriteUpdate_data()
{
    QTest::addColumn<QByteArray>("input"); // null: no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("ident");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("write"); // null: nothing written
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QByteArray>("output");
    const auto row = [](const char *name, const QByteArray &input, const QString &section,
                        const QString &ident, const QString &read, const QString &write,
                        const QStringList &sections, const QByteArray &output) {
        QTest::newRow(name) << input << section << ident << read << write << sections << output;
    };
    // Null rather than empty: loadReadWriteUpdate tests it with isNull to decide whether to write.
    const QString none;

    // Names match in any case, so [A] and [a] are duplicates. The key z exists only in the second
    // one and is therefore not found.
    const QByteArray twice = "[A]\nx=1\n[B]\ny=2\n[a]\nx=3\nz=4\n";
    row("duplicate sections: first one read, all kept", twice, "A", "x", "1", none, {"A", "B", "a"},
        "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n\r\n[a]\r\nx=3\r\nz=4\r\n\r\n");
    row("duplicate sections: later one not searched, write goes to first", twice, "a", "z", Missing,
        "5", {"A", "B", "a"},
        "[A]\r\nx=1\r\nz=5\r\n\r\n[B]\r\ny=2\r\n\r\n[a]\r\nx=3\r\nz=4\r\n\r\n");
    row("key twice in file: first line read and rewritten", "[S]\nk=1\nk=2\n", "S", "k", "1", "3",
        {"S"}, "[S]\r\nk=3\r\nk=2\r\n\r\n");
    // The whole line is replaced and takes the caller's spelling kEY, while the header keeps the
    // spelling of the file.
    row("names differ in case only", "[Sec]\nKey=v\n", "SEC", "kEY", "v", "w", {"Sec"},
        "[Sec]\r\nkEY=w\r\n\r\n");
    row("blanks around = belong to name and value", "[S]\nx = 5\n", "S", "x ", " 5", none, {"S"},
        "[S]\r\nx = 5\r\n\r\n");
    row("name without its blank is another key", "[S]\nx = 5\n", "S", "x", Missing, "7", {"S"},
        "[S]\r\nx = 5\r\nx=7\r\n\r\n");
    // Only a line with no characters at all is dropped: the one with two spaces survives. The
    // empty line after the section comes from saving.
    row("comments kept; blank lines and lines before first section dropped",
        "; head\r\nlost=1\r\n\r\n[S]\r\n; note\r\nplain\r\n\r\n  \r\nk=v\r\n\r\n", "S", "k", "v",
        none, {"S"}, "[S]\r\n; note\r\nplain\r\n  \r\nk=v\r\n\r\n");
    row("CR, LF and CR LF end lines; last line unterminated", "[A]\ra=1\n[B]\r\nb=2", "B", "b", "2",
        none, {"A", "B"}, "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n\r\n");
    row("empty section kept with its one empty line", "[A]\n[B]\nb=1\n", "A", "b", Missing, none,
        {"A", "B"}, "[A]\r\n\r\n[B]\r\nb=1\r\n\r\n");
    row("new section appended at the end", "[A]\na=1\n", "New", "k", Missing, "v", {"A", "New"},
        "[A]\r\na=1\r\n\r\n[New]\r\nk=v\r\n\r\n");
    // A header needs both brackets. [] opens a section with an empty name, and the lone [ becomes
    // an ordinary line in it.
    row("empty section name; a lone [ is a line", "[]\n[\nk=v\n", "", "k", "v", none, {""},
        "[]\r\n[\r\nk=v\r\n\r\n");
    row("value keeps later = and blanks", "[S]\nk= a=b \n", "S", "k", " a=b ", none, {"S"},
        "[S]\r\nk= a=b \r\n\r\n");
    // If the mark stayed in front of the bracket, the first line would not be a header and its
    // section would be lost.
    row("UTF-8 text, byte-order mark dropped",
        "\xEF\xBB\xBF[Czcionka]\nNazwa=Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n", "czcionka", "nazwa",
        QString::fromUtf8("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"), none, {"Czcionka"},
        "[Czcionka]\r\nNazwa=Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\r\n\r\n");
    row("no file: starts empty, writes an empty file", QByteArray(), "S", "k", Missing, none, {},
        "");
}

void TestQXIniFiles::loadReadWriteUpdate()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, section);
    QFETCH(QString, ident);
    QFETCH(QString, read);
    QFETCH(QString, write);
    QFETCH(QStringList, sections);
    QFETCH(QByteArray, output);

    const QString fileName = FilePath(QStringLiteral("table.ini"));
    // The rows share one file name. Without this, the row with no input would load what the
    // previous row left behind.
    QFile::remove(fileName);
    if (!input.isNull())
        WriteAll(fileName, input);

    TQXMemIniFile ini(fileName);
    QCOMPARE(ini.ReadString(section, ident, Missing), read);
    if (!write.isNull()) {
        ini.WriteString(section, ident, write);
        QCOMPARE(ini.ReadString(section, ident, Missing), write);
    }
    // The old entry shows that ReadSections replaces the contents of the list instead of adding to
    // them.
    QStringList names{"stale"};
    ini.ReadSections(names);
    QCOMPARE(names, sections);
    ini.UpdateFile();
    QCOMPARE(ReadAll(fileName), output);

    // What was written reads back the same.
    TQXMemIniFile again(fileName);
    // Where nothing was written, the first answer must hold again, including Missing for a key
    // that was not found.
    QCOMPARE(again.ReadString(section, ident, Missing), write.isNull() ? read : write);
}

void TestQXIniFiles::sectionOperations()
{
    const QString fileName = FilePath(QStringLiteral("sections.ini"));
    // One file with a comment, a doubled key, a name ending in a blank, two sections that differ
    // only in case and an empty section. The steps below build on each other's changes, so their
    // order matters.
    WriteAll(fileName, "[S]\n; note\nk=1\nName =x\nk=2\n[T]\nt=1\n[s]\nk=9\n[E]\n");
    TQXMemIniFile ini(fileName);

    QStringList list{"stale"};
    ini.ReadSection(QStringLiteral("s"), list);
    // One entry for each line: the comment has no = and gives an empty name, and the doubled k
    // appears twice.
    QCOMPARE(list, (QStringList{"", "k", "Name ", "k"}));
    ini.ReadSectionValues(QStringLiteral("S"), list);
    QCOMPARE(list, (QStringList{"; note", "k=1", "Name =x", "k=2"}));
    ini.ReadSection(QStringLiteral("absent"), list);
    QVERIFY(list.isEmpty());

    QVERIFY(ini.SectionExists(QStringLiteral("t")));
    QVERIFY(!ini.SectionExists(QStringLiteral("absent")));
    QVERIFY(!ini.SectionExists(QStringLiteral("E"))); // a header alone holds no value
    QVERIFY(ini.ValueExists(QStringLiteral("S"), QStringLiteral("NAME ")));
    QVERIFY(!ini.ValueExists(QStringLiteral("S"), QStringLiteral("Name")));

    // Removes k=1 alone, so the second line, k=2, answers next.
    ini.DeleteKey(QStringLiteral("S"), QStringLiteral("K"));
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), Missing),
             QStringLiteral("2"));
    ini.EraseSection(QStringLiteral("S"));
    // Only the first of two sections of that name goes; the other now answers.
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), Missing),
             QStringLiteral("9"));
    ini.ReadSections(list);
    QCOMPARE(list, (QStringList{"T", "s", "E"}));
    // Deleting what is not there must neither raise nor add a section; the saved file below shows
    // both.
    ini.DeleteKey(QStringLiteral("absent"), QStringLiteral("k"));
    ini.EraseSection(QStringLiteral("absent"));
    ini.UpdateFile();
    QCOMPARE(ReadAll(fileName), QByteArray("[T]\r\nt=1\r\n\r\n[s]\r\nk=9\r\n\r\n[E]\r\n\r\n"));
}

void TestQXIniFiles::typedReaders_data()
{
    QTest::addColumn<QString>("text");     // null: no such key
    QTest::addColumn<QVariant>("integer"); // invalid: the default
    QTest::addColumn<QVariant>("boolean");
    QTest::addColumn<QVariant>("real");

    const auto row = [](const char *name, const QString &text, QVariant integer, QVariant boolean,
                        QVariant real) {
        QTest::newRow(name) << text << integer << boolean << real;
    };
    // Left invalid, it makes the test expect the default that it passed in.
    const QVariant def;
    row("decimal", "12", 12, true, 12.0);
    row("negative", "-3", -3, true, -3.0);
    row("zero", "0", 0, false, 0.0);
    row("any non-zero is true", "2", 2, true, 2.0);
    // Hex is read for integers and Booleans, but ReadFloat does not take it and returns its
    // default.
    row("0x hex", "0x1F", 31, true, def);
    row("0X hex, any case digits", "0X1f", 31, true, def);
    // The bits are kept although the value exceeds the largest int: it becomes -2147483640, the
    // number that fontRoundTrip finds saved for clWindowText.
    row("hex of all 32 bits", "0x80000008", int(0x80000008), true, def);
    row("0x alone is no number", "0x", def, def, def);
    row("blank in front, as behind 'x ='", " 5", 5, true, 5.0);
    // 2 to the power of 32 is one more than 32 bits can hold. The integer and the Boolean fall
    // back, while the real number takes it.
    row("beyond 32 bits", "4294967296", def, def, 4294967296.0);
    row("text", "abc", def, def, def);
    row("word true is no number", "true", def, def, def);
    row("decimal point", "1.5", def, def, 1.5);
    row("decimal comma", "-0,25", def, def, -0.25);
    row("point and comma", "1,000.5", def, def, def);
    row("empty", "", def, def, def);
    row("missing", QString(), def, def, def);
}

void TestQXIniFiles::typedReaders()
{
    QFETCH(QString, text);
    QFETCH(QVariant, integer);
    QFETCH(QVariant, boolean);
    QFETCH(QVariant, real);

    // Braces, because ini(QString()) would declare a function. The test stays in memory and never
    // calls UpdateFile.
    TQXMemIniFile ini{QString()};
    if (!text.isNull())
        ini.WriteString(QStringLiteral("S"), QStringLiteral("v"), text);
    const QString s = QStringLiteral("S"), v = QStringLiteral("V");
    // The defaults 99 and -7.5 are the expected value of no row, so a fallback cannot be mistaken
    // for a number that was read.
    QCOMPARE(ini.ReadInteger(s, v, 99), integer.isValid() ? integer.toInt() : 99);
    // Both defaults, so that a Boolean that merely fell back to its default shows.
    for (bool def : {false, true})
        QCOMPARE(ini.ReadBool(s, v, def), boolean.isValid() ? boolean.toBool() : def);
    QCOMPARE(ini.ReadFloat(s, v, -7.5), real.isValid() ? real.toDouble() : -7.5);
}

void TestQXIniFiles::typedWritersIgnoreLocale()
{
    const QLocale saved;
    // Polish would write 12.75 as 12,75, so a writer that followed the default locale would show
    // in the lines below.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    TQXMemIniFile ini{QString()};
    const QString s = QStringLiteral("S");
    ini.WriteFloat(s, QStringLiteral("f"), 12.75);
    ini.WriteFloat(s, QStringLiteral("tenth"), 0.1);
    ini.WriteInteger(s, QStringLiteral("i"), -1234567);
    ini.WriteBool(s, QStringLiteral("yes"), true);
    ini.WriteBool(s, QStringLiteral("no"), false);
    // Put back before the first comparison: a failing QCOMPARE returns at once and would leave
    // Polish in force for later tests.
    QLocale::setDefault(saved);

    QStringList lines;
    ini.ReadSectionValues(s, lines);
    QCOMPARE(lines, (QStringList{"f=12.75", "tenth=0.1", "i=-1234567", "yes=1", "no=0"}));
    QCOMPARE(ini.ReadFloat(s, QStringLiteral("tenth"), 0), 0.1);
}

void TestQXIniFiles::fontStyle_data()
{
    QTest::addColumn<QString>("text"); // null: no such value
    QTest::addColumn<TFontStyles>("style");
    QTest::addColumn<bool>("asWritten"); // WriteFontStyle(style) gives exactly text

    const auto row = [](const char *name, const QString &text, TFontStyles style, bool asWritten) {
        QTest::newRow(name) << text << style << asWritten;
    };
    row("none", "[]", {}, true);
    row("blank between", "[Bold Italic]", fsBold | fsItalic, true);
    row("all four in order", "[Bold Italic Underline StrikeOut]",
        fsBold | fsItalic | fsUnderline | fsStrikeOut, true);
    // Readable, but the writer puts blanks between words, so the same text does not come back.
    row("comma between", "[Bold,Italic]", fsBold | fsItalic, false);
    row("no brackets, any order", "StrikeOut Bold", fsBold | fsStrikeOut, false);
    // Words that are not recognised add nothing, which leaves an empty style rather than the
    // default.
    row("words are case-sensitive", "[bold ITALIC]", {}, false);
    row("missing gives no style", QString(), {}, false);
}

// The default passed below, bold with underline, is the style of no row, so falling back to it
// would fail the comparison.
void TestQXIniFiles::fontStyle()
{
    QFETCH(QString, text);
    QFETCH(TFontStyles, style);
    QFETCH(bool, asWritten);

    TQXMemIniFile ini{QString()};
    const QString s = QStringLiteral("F"), ident = QStringLiteral("Style");
    if (!text.isNull())
        ini.WriteString(s, ident, text);
    // The default counts only when reading fails, never for a missing value.
    QCOMPARE(ini.ReadFontStyle(s, ident, fsBold | fsUnderline), style);
    if (asWritten) {
        ini.WriteFontStyle(s, ident, style);
        QCOMPARE(ini.ReadString(s, ident, Missing), text);
    }
}

void TestQXIniFiles::fontRoundTrip()
{
    const QString fileName = FilePath(QStringLiteral("font.ini"));
    TFont font;
    font.SetName(QStringLiteral("DejaVu Serif"));
    font.SetSize(11);
    font.SetStyle(fsBold | fsUnderline);
    font.SetColor(clWindowText);
    font.SetCharset(EASTEUROPE_CHARSET);
    {
        TQXMemIniFile ini(fileName);
        ini.WriteFont(QStringLiteral("PrintFormat"), QStringLiteral("Title"), font);
        ini.UpdateFile();
    }
    // Each key is the ident given to WriteFont followed by the name of the attribute, and the
    // colour is saved as a signed decimal number.
    QCOMPARE(ReadAll(fileName), QByteArray("[PrintFormat]\r\n"
                                           "TitleName=DejaVu Serif\r\n"
                                           "TitleSize=11\r\n"
                                           "TitleStyle=[Bold Underline]\r\n"
                                           "TitleColor=-2147483640\r\n"
                                           "TitleCharset=238\r\n\r\n"));
    TQXMemIniFile ini(fileName);
    TFont read;
    // Section and ident are spelled in lower case here, unlike in the file, and must still match.
    ini.ReadFont(QStringLiteral("printformat"), QStringLiteral("title"), read);
    QVERIFY(read == font);

    // Missing values keep the font's own, except the style, which a missing value clears.
    ini.EraseSection(QStringLiteral("PrintFormat"));
    // The section now holds nothing but a size. The font still has bold and underline from the
    // load above, so the check for an empty style shows a real change.
    ini.WriteInteger(QStringLiteral("PrintFormat"), QStringLiteral("TitleSize"), 14);
    ini.ReadFont(QStringLiteral("PrintFormat"), QStringLiteral("Title"), read);
    QCOMPARE(read.Name(), font.Name());
    QCOMPARE(read.Size(), 14);
    QCOMPARE(read.Style(), TFontStyles());
    QCOMPARE(read.Color(), font.Color());
    QCOMPARE(read.Charset(), font.Charset());
}

void TestQXIniFiles::unstorableTextRefused_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("ident");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");

    const auto row = [](const char *name, const QString &section, const QString &ident,
                        const QString &value, bool refused) {
        QTest::newRow(name) << section << ident << value << refused;
    };
    // Stored as it is, this would turn into three lines: k=a, a new section [Evil] and x=1.
    row("LF in value", "S", "k", "a\n[Evil]\nx=1", true);
    row("CR in value", "S", "k", "a\rb=2", true);
    row("CR LF in value", "S", "k", "a\r\n", true);
    row("line break in name", "S", "k\nj", "1", true);
    row("line break in section", "S]\n[T", "k", "1", true);
    // The line would be a=b=1, which reads back as the name a with the value b=1.
    row("= in name", "S", "a=b", "1", true);
    // Name, = and value join to [T=], which has both brackets and would load as a header.
    row("line looking like a section", "S", "[T", "]", true);
    // The line is k=[a=b]. It does not start with a bracket, and the first = ends the name.
    row("= and brackets in value are fine", "S", "k", "[a=b]", false);
    // The header becomes [a]b] and must load as a]b, so the first closing bracket does not end the
    // name.
    row("bracket in section is fine", "a]b", "k", "1", false);
}

void TestQXIniFiles::unstorableTextRefused()
{
    QFETCH(QString, section);
    QFETCH(QString, ident);
    QFETCH(QString, value);
    QFETCH(bool, refused);

    const QString fileName = FilePath(QStringLiteral("refuse.ini"));
    // Already in the form that UpdateFile produces, with CR LF and the empty line at the end, so
    // saving unchanged contents gives the same bytes.
    const QByteArray before = "[S]\r\nk=0\r\n\r\n";
    WriteAll(fileName, before);
    TQXMemIniFile ini(fileName);
    if (refused) {
        QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.WriteString(section, ident, value));
        // Saving after the refusal shows that nothing of the refused text stayed in memory.
        ini.UpdateFile();
        QCOMPARE(ReadAll(fileName), before);
    } else {
        ini.WriteString(section, ident, value);
        ini.UpdateFile();
        TQXMemIniFile again(fileName);
        QCOMPARE(again.ReadString(section, ident, Missing), value);
        QStringList sections;
        again.ReadSections(sections);
        // S is in the file from the start, while any other name adds a second section.
        QCOMPARE(sections.size(), section == "S" ? 1 : 2);
    }
}

void TestQXIniFiles::failedWriteLeavesOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("no room beside the name for a temporary one") << "long name";
    QTest::newRow("write fails part way") << "size limit";
}

void TestQXIniFiles::failedWriteLeavesOldFile()
{
    QFETCH(QString, how);
    // A new folder for each row, so that the listing at the end can demand exactly one file and
    // reveal a temporary one left behind.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 250 + 4 = 254 characters, one below the usual limit of 255 for a file name. The file itself
    // can be made, but a noticeably longer name beside it cannot.
    const QString name = how == "long name" ? QString(250, u'n') + ".ini" : "format.ini";
    const QString fileName = dir.filePath(name);
    const QByteArray before = "[PrintFormat]\r\nTopMargin=10\r\n\r\n";
    WriteAll(fileName, before);

    TQXMemIniFile ini(fileName);
    // Large enough that a limit below its size stops the write in the middle.
    ini.WriteString(QStringLiteral("PrintFormat"), QStringLiteral("Header"), QString(8192, u'x'));

    if (how == "read-only folder") {
        // The kernel refuses the write, to root as well: permissions would not stop root.
        QString why;
        // The lambda turns the outcome into a number: 0 for the expected EInOutError, 1 for a save
        // that went through. A code of -1 skips the row, with the reason taken from why.
        const int code = RunWithWritesRefused(
            dir.path(),
            [&ini] {
                try {
                    ini.UpdateFile();
                    return 1;
                } catch (const EInOutError &) {
                    return 0;
                }
            },
            &why);
        if (code == -1)
            QSKIP(qPrintable(why));
        // 0: the write failed with the error of a file that cannot be made.
        QCOMPARE(code, 0);
    } else if (how == "size limit") {
        // 1024 bytes is far below the 8192 characters of Header. The old limit returns at the end
        // of this block, before the file is checked.
        FileSizeLimit limit(1024);
        // The file can be opened here and the writing itself fails, hence a different exception
        // from the other two rows.
        QVERIFY_THROWS_EXCEPTION(EWriteError, ini.UpdateFile());
    } else {
        QVERIFY_THROWS_EXCEPTION(EInOutError, ini.UpdateFile());
    }
    QCOMPARE(ReadAll(fileName), before);
    // Hidden files are listed too, since a temporary file may have a name that begins with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

void TestQXIniFiles::unreadableFileRaises()
{
    // A folder where the file should be: the load fails loudly instead of starting empty.
    const QString fileName = FilePath(QStringLiteral("folder.ini"));
    // The name exists but is a folder, so it cannot be opened for reading, unlike an absent file,
    // which loads as empty.
    QVERIFY(QDir().mkpath(fileName));
    QVERIFY_THROWS_EXCEPTION(EInOutError, TQXMemIniFile{fileName});
}

QTEST_GUILESS_MAIN(TestQXIniFiles)
#include "tst_QXIniFiles.moc"
