/*
 * Tests the reading of version blocks from ELF files at three levels: the raw section and block
 * readers, the TVerInfoRes object, and a separate probe program that reports on itself and its
 * folder. Expected values come from literal tables, from objcopy and readelf run as outside tools,
 * and from blocks put together byte by byte with the helpers at the top. A crafted block goes from
 * MakeBlock through FileWithBlock into a copy of a fixture, and Outcome turns the attempt to open
 * that copy into a class name and message to compare. The last two tests replace chosen cases with
 * bulk input: damaged copies of one fixture, and the files of /usr/bin.
 */
#include "QXVerInfo.h"
#include "support/ToolRun.h"
#include "version/ElfSection.h"
#include "version/VersionResource.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The macro must expand to a string literal, since the preprocessor output joins it with "/" into
// one literal.
QString Fixture(const QString &name)
{
    return QStringLiteral(ORVIX_VERINFO_FIXTURES "/") + name;
}

QString SampleData()
{
    return QStringLiteral(ORVIX_SOURCE_DIR "/tests/common/fixtures/sample.dat");
}

// A file that can't be opened gives the same empty array as an empty file, so callers must check
// the size or compare with data known to hold something.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// By default a failed check returns from this helper alone: the test is marked as failed, but its
// caller runs on with the file missing or incomplete.
void WriteAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

// Writes the low bytes of value, lowest first, whatever the byte order of the machine: Le(1045, 2)
// is 0x0415 and gives 15 04. Higher bits that don't fit are dropped. bytes must not exceed 4,
// because shifting a 32-bit value by 32 or more is undefined.
QByteArray Le(std::uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

using TEntries = QList<QPair<QByteArray, QByteArray>>;

// A version block in the documented layout, written here independently of the build's writer.
QByteArray MakeBlock(const TEntries &entries)
{
    // Each entry is a 2-byte key length, the key, a 4-byte value length and the value, with no
    // padding or terminators between them.
    QByteArray body;
    for (const auto &[key, value] : entries)
        body += Le(std::uint32_t(key.size()), 2) + key + Le(std::uint32_t(value.size()), 4) + value;
    // The header takes 16 bytes: 8 of magic, 4 of total length and 4 of entry count. The length
    // includes the header, so a block with the one key "\" and a 52-byte value has 16 + 2 + 1 + 4
    // + 52 = 75 bytes.
    return "ORVXVER1" + Le(std::uint32_t(16 + body.size()), 4) +
           Le(std::uint32_t(entries.size()), 4) + body;
}

// Builds the fixed information with the same version pair written twice. A size below 52 cuts the
// end off, which is how a test gets a record that is one byte short.
QByteArray Fixed(std::uint32_t ms, std::uint32_t ls, int size = 52)
{
    QByteArray out =
        Le(0xFEEF04BD, 4) + Le(0x10000, 4) + Le(ms, 4) + Le(ls, 4) + Le(ms, 4) + Le(ls, 4);
    // The six numbers above fill 24 bytes, so 28 zero bytes follow to reach the full 52.
    out += QByteArray(52 - out.size(), '\0');
    return out.left(size);
}

// Language first, then code page, two bytes each: 1045 and 1200 become 15 04 B0 04.
QByteArray Translation(std::uint16_t language, std::uint16_t codePage)
{
    return Le(language, 2) + Le(codePage, 2);
}

// The middle part of the key is the language and code page in hexadecimal: 0415 is 1045 and 04B0
// is 1200. It has to agree with the translation entry that BlockWithVersion stores, so change the
// two together.
QByteArray TextKey(const char *name)
{
    return QByteArray("\\StringFileInfo\\041504B0\\") + name;
}

// A sound block with the given file version text.
QByteArray BlockWithVersion(const QByteArray &version)
{
    return MakeBlock({{"\\", Fixed(0x00010000, 0)},
                      {"\\VarFileInfo\\Translation", Translation(1045, 1200)},
                      {TextKey("FileVersion"), version}});
}

// A resource file whose version section is replaced by block, made with objcopy.
QString FileWithBlock(const QTemporaryDir &dir, const QString &name, const QByteArray &block)
{
    // objcopy takes the new section contents from a file, so the block is written out first, under
    // a name that can't clash with the result.
    const QString blockFile = dir.filePath(name + QStringLiteral(".block"));
    WriteAll(blockFile, block);
    const QString out = dir.filePath(name);
    // Removes a result left by an earlier call with the same name, so that an objcopy run that
    // writes nothing can't pass off the old file as the new one.
    QFile::remove(out);
    // --update-section needs a section that already exists, hence the start from a fixture that
    // has one. With a separate output name the fixture itself stays unchanged.
    RunTool(QStringLiteral("objcopy"),
            {QStringLiteral("--update-section"), QStringLiteral(".orvix_version=") + blockFile,
             Fixture(QStringLiteral("sample_a.DEU")), out});
    // The path lies inside dir and is good only as long as the caller keeps that temporary folder
    // alive.
    return out;
}

// The class name and message of what TVerInfoRes raises for the file, "" when it reads.
QPair<QString, QString> Outcome(const QString &fileName)
{
    // Opening is the whole test: the constructor does the reading and raises on failure, and the
    // object is dropped at once. An exception not derived from Exception isn't caught here and so
    // can't be mistaken for an expected result.
    try {
        TVerInfoRes info(fileName);
        return {};
    } catch (const Exception &e) {
        return {e.ClassName(), e.Message};
    }
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data isn't a test itself; it fills the table for the slot of the same name, which then runs
// once for each row.
class tst_QXVerInfo : public QObject {
    Q_OBJECT

private slots:
    void readsTheBuildsBlocks_data();
    void readsTheBuildsBlocks();
    void blockMatchesObjcopysView();
    void readsOtherElfForms();
    void raisesOnMissingOrBadBlocks_data();
    void raisesOnMissingOrBadBlocks();
    void fileVersionInfoPair_data();
    void fileVersionInfoPair();
    void runningProgram();
    void checkResourceFiles_data();
    void checkResourceFiles();
    void everyPrefixAndMutationIsSafe();
    void everyFileOfUsrBin();
};

// Each row pairs a fixture with the values it was built with, so a change to a fixture's version
// or texts must be repeated here.
void tst_QXVerInfo::readsTheBuildsBlocks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("language");
    QTest::addColumn<std::uint32_t>("versionMS");
    QTest::addColumn<std::uint32_t>("versionLS");
    QTest::addColumn<std::uint32_t>("fileType");
    QTest::addColumn<QStringList>("texts"); // by index 0 to 9

    const QString company = QStringLiteral("Kolmar");
    const QString copyright = QStringLiteral(u"Copyright © Kolmar");
    const QString product = QStringLiteral("Orvix");
    QTest::newRow("program") << Fixture(QStringLiteral("verprobe")) << 1045
                             << std::uint32_t(0x00020005) << std::uint32_t(0x0007000B)
                             << std::uint32_t(1)
                             << QStringList{company,
                                            QStringLiteral(u"Próbnik wersji – zażółć"),
                                            QStringLiteral("2.5.7.11"),
                                            QStringLiteral("verprobe"),
                                            copyright,
                                            QString(),
                                            QStringLiteral("verprobe"),
                                            product,
                                            QStringLiteral("2.5.7.11"),
                                            QString()};
    QTest::newRow("resource file A")
        << Fixture(QStringLiteral("sample_a.DEU")) << 1031 << std::uint32_t(0x00020005)
        << std::uint32_t(0x0007000B) << std::uint32_t(2)
        << QStringList{company,
                       QStringLiteral("Orvix sample_a.DEU"),
                       QStringLiteral("2.5.7.11"),
                       QStringLiteral("sample_a.DEU"),
                       copyright,
                       QString(),
                       QStringLiteral("sample_a.DEU"),
                       product,
                       QStringLiteral("2.5.7.11"),
                       QString()};
    QTest::newRow("resource file B")
        << Fixture(QStringLiteral("sample_b.ENU")) << 1033 << std::uint32_t(0x00030000)
        << std::uint32_t(0x00000001) << std::uint32_t(2)
        << QStringList{company,
                       QStringLiteral(u"Plik zasobów B"),
                       QStringLiteral("3.0.0.1"),
                       QStringLiteral("sample_b.ENU"),
                       copyright,
                       QString(),
                       QStringLiteral("sample_b.ENU"),
                       product,
                       QStringLiteral("3.0.0.1"),
                       QString()};
}

void tst_QXVerInfo::readsTheBuildsBlocks()
{
    QFETCH(QString, file);
    QFETCH(int, language);
    QFETCH(std::uint32_t, versionMS);
    QFETCH(std::uint32_t, versionLS);
    QFETCH(std::uint32_t, fileType);
    QFETCH(QStringList, texts);

    // Opening happens once; all checks below then read from the same object, whose construction
    // would already have raised on a bad block.
    const TVerInfoRes info(file);
    QCOMPARE(info.FileName(), file);
    QCOMPARE(int(info.Language()), language);
    QCOMPARE(int(info.CodePage()), 1200);
    QCOMPARE(info.FixedFileInfo().Signature, FixedFileInfoSignature);
    QCOMPARE(info.FixedFileInfo().FileVersionMS, versionMS);
    QCOMPARE(info.FixedFileInfo().FileVersionLS, versionLS);
    QCOMPARE(info.FixedFileInfo().FileType, fileType);
    // The rows hold ten texts, so VersionStringCount may not grow past 10 without longer rows;
    // texts[i] would otherwise run off the end.
    for (int i = 0; i < VersionStringCount; ++i) {
        // Starting from a non-empty text shows that the call overwrites its argument even when the
        // version string is empty.
        QString text = QStringLiteral("stale");
        info.GetVersionString(i, text);
        QCOMPARE(text, texts[i]);
    }
    // The first index on either side of the valid range 0 to 9. Such an index must clear the text
    // rather than leave the old one in place.
    for (int outside : {-1, 10}) {
        QString text = QStringLiteral("stale");
        info.GetVersionString(outside, text);
        QVERIFY(text.isEmpty());
    }
}

// Compares the reader with an independent tool, so that an error shared by the build's writer and
// the reader about where the block lies would still show up.
void tst_QXVerInfo::blockMatchesObjcopysView()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : {QStringLiteral("verprobe"), QStringLiteral("sample_a.DEU"),
                                QStringLiteral("sample_b.ENU")}) {
        const QString dumped = dir.filePath(name + QStringLiteral(".version"));
        // objcopy is given an output file of its own, because without one it would rewrite the
        // fixture in place. That copy isn't looked at and is overwritten in each round.
        RunTool(QStringLiteral("objcopy"),
                {QStringLiteral("--dump-section"), QStringLiteral(".orvix_version=") + dumped,
                 Fixture(name), dir.filePath(QStringLiteral("copy"))});
        QByteArray block;
        QCOMPARE(ReadVersionResource(Fixture(name), block), vrFound);
        // An empty block would match the empty prefix taken in the next comparison, so it has to
        // be ruled out first.
        QVERIFY(!block.isEmpty());
        // The section may be longer than the block in it, so just the block's length is compared.
        // A dump that is shorter than the block, or missing, still fails.
        QCOMPARE(block, ReadAll(dumped).left(block.size()));
    }

    // A resource file holds data only: the translation and the version block.
    const QString resource = Fixture(QStringLiteral("sample_a.DEU"));
    const QString sections = RunTool(QStringLiteral("readelf"), {QStringLiteral("-SW"), resource});
    QStringList names;
    // Picks the name after the closing bracket of a readelf row, such as "[ 1] .orvix_qm". The
    // leading dot is required, so the nameless section 0 and the heading row don't match.
    static const QRegularExpression row(QStringLiteral(R"(\]\s+(\.\S+))"));
    for (auto it = row.globalMatch(sections); it.hasNext();)
        names << it.next().captured(1);
    // Sorted so that the order of the sections in the file doesn't matter; an extra section, such
    // as code or a symbol table, still fails the comparison.
    names.sort();
    QCOMPARE(names, (QStringList{".orvix_qm", ".orvix_version", ".shstrtab"}));
    QByteArray translation;
    QCOMPARE(ReadElfSection(resource, TranslationSectionName, translation), esFound);
    // The translation must be stored byte for byte, with nothing added or cut off at the end.
    QCOMPARE(translation, ReadAll(SampleData()));
}

void tst_QXVerInfo::readsOtherElfForms()
{
    // 32-bit big-endian and 64-bit files holding the same block, made by objcopy alone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray block;
    // The block is taken from a fixture and copied unchanged, so its own numbers stay
    // little-endian even inside the big-endian files. The reader must apply the byte order of the
    // ELF file to the ELF headers and not to the block.
    QCOMPARE(ReadVersionResource(Fixture(QStringLiteral("sample_b.ENU")), block), vrFound);
    const QString blockFile = dir.filePath(QStringLiteral("block.bin"));
    WriteAll(blockFile, block);
    for (const QString &format : {QStringLiteral("elf32-big"), QStringLiteral("elf32-little"),
                                  QStringLiteral("elf64-big"), QStringLiteral("elf64-little")}) {
        const QString out = dir.filePath(format);
        // From raw input objcopy puts all bytes into a section named .data; renaming it gives the
        // section the name under which version blocks are looked up.
        RunTool(QStringLiteral("objcopy"),
                {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"), format,
                 QStringLiteral("--rename-section"), QStringLiteral(".data=.orvix_version"),
                 blockFile, out});
        const TVerInfoRes info(out);
        QString text;
        info.GetVersionString(1, text);
        QCOMPARE(text, QStringLiteral(u"Plik zasobów B"));
        QCOMPARE(info.FixedFileInfo().FileVersionMS, std::uint32_t(0x00030000));
    }
}

// Three classes of error are told apart: ENoVerInfoError when there is no block to read,
// EVerInfoError when the file or block is damaged or lacks its translation, and eNoFixeVerInfo
// when just the fixed information is unusable.
void tst_QXVerInfo::raisesOnMissingOrBadBlocks_data()
{
    QTest::addColumn<QByteArray>("block"); // replaces the version section of a fixture
    QTest::addColumn<QString>("file");     // used when block is empty
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("message");

    // Absence and damage share this message, so for those rows the class name is what tells the
    // two apart.
    const QString none = QStringLiteral(u"Niedostępna informacja o wersji");
    const QString noTranslation = QStringLiteral(u"Brak informacji o wersji językowej");
    const QString noFixed = QStringLiteral("Brak informacji \"Fixed File Info\"");
    const QString missing = QStringLiteral("ENoVerInfoError");
    const QString bad = QStringLiteral("EVerInfoError");
    const QString fixedError = QStringLiteral("eNoFixeVerInfo");
    const QByteArray translation = Translation(1045, 1200);
    const QByteArray fixed = Fixed(0x10000, 0);

    QTest::newRow("no such file") << QByteArray() << QStringLiteral("/nonexistent/file") << missing
                                  << none;
    QTest::newRow("not a program file") << QByteArray() << SampleData() << missing << none;
    // A folder exists but can't be read as a file; it has to count as having no block, not as a
    // damaged one.
    QTest::newRow("a folder") << QByteArray() << QStringLiteral(ORVIX_VERINFO_FIXTURES) << missing
                              << none;
    QTest::newRow("program without block")
        << QByteArray() << Fixture(QStringLiteral("verprobe_plain")) << missing << none;
    QTest::newRow("truncated") << QByteArray() << Fixture(QStringLiteral("truncated.DEU")) << bad
                               << none;
    // Magic plus eight zero bytes make 16, a full header, so the block isn't simply too short.
    QTest::newRow("wrong magic") << QByteArray("ORVXVER2").append(QByteArray(8, '\0')) << QString()
                                 << bad << none;
    // The header claims 1000 bytes although the section holds 16.
    QTest::newRow("length beyond section")
        << QByteArray("ORVXVER1" + Le(1000, 4) + Le(0, 4)) << QString() << bad << none;
    // The lengths are consistent up to the value: 16 + 2 + 2 + 4 = 24. The value length is chosen
    // to overflow: 24 + 0xFFFFFFF0 wraps to 8 in 32 bits, so a bounds check on a 32-bit sum would
    // let it through.
    QTest::newRow("entry beyond block")
        << QByteArray("ORVXVER1" + Le(24, 4) + Le(1, 4) + Le(2, 2) + "\\x" + Le(0xFFFFFFF0, 4))
        << QString() << bad << none;
    // The count promises more than four billion entries while the block ends right after its
    // header, so the count can't be relied on for reserving memory or for ending the loop.
    QTest::newRow("more entries than bytes")
        << QByteArray("ORVXVER1" + Le(16, 4) + Le(0xFFFFFFFF, 4)) << QString() << bad << none;
    QTest::newRow("no translation")
        << MakeBlock({{"\\", fixed}}) << QString() << bad << noTranslation;
    // Two bytes hold the language but no code page; half a translation is treated like none.
    QTest::newRow("short translation")
        << MakeBlock({{"\\", fixed}, {"\\VarFileInfo\\Translation", Le(1045, 2)}}) << QString()
        << bad << noTranslation;
    QTest::newRow("no fixed information")
        << MakeBlock({{"\\VarFileInfo\\Translation", translation}}) << QString() << fixedError
        << noFixed;
    // One byte below the full 52, the nearest size that must be refused.
    QTest::newRow("fixed information of 51 bytes")
        << MakeBlock({{"\\", Fixed(0x10000, 0, 51)}, {"\\VarFileInfo\\Translation", translation}})
        << QString() << fixedError << noFixed;
    // Keys are matched without regard to case. An empty class name and message mean that the file
    // is expected to read without an error.
    QTest::newRow("keys in other case")
        << MakeBlock({{"\\", fixed}, {"\\varfileinfo\\TRANSLATION", translation}}) << QString()
        << QString() << QString();
}

void tst_QXVerInfo::raisesOnMissingOrBadBlocks()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, file);
    QFETCH(QString, className);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A row gives either a block or a file. With a block, the fetched file name is replaced by
    // that of a fresh copy carrying it.
    if (!block.isEmpty())
        file = FileWithBlock(dir, QStringLiteral("crafted.DEU"), block);
    // Both strings are empty when the file reads, which matches rows that expect no error.
    const auto [raisedClass, raisedMessage] = Outcome(file);
    QCOMPARE(raisedClass, className);
    QCOMPARE(raisedMessage, message);
}

// The rows with false cover a file without a block, a damaged one and a missing one: the function
// reports all three the same way, without raising.
void tst_QXVerInfo::fileVersionInfoPair_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("description");

    QTest::newRow("resource file")
        << Fixture(QStringLiteral("sample_b.ENU")) << true << QStringLiteral("3.0.0.1")
        << QStringLiteral(u"Plik zasobów B");
    QTest::newRow("without block")
        << Fixture(QStringLiteral("verprobe_plain")) << false << QString() << QString();
    QTest::newRow("truncated") << Fixture(QStringLiteral("truncated.DEU")) << false << QString()
                               << QString();
    QTest::newRow("missing") << QStringLiteral("/nonexistent") << false << QString() << QString();
}

void tst_QXVerInfo::fileVersionInfoPair()
{
    QFETCH(QString, file);
    QFETCH(bool, ok);
    QFETCH(QString, version);
    QFETCH(QString, description);

    // The old texts show that a failed call empties both results and doesn't just return false.
    QString gotVersion = QStringLiteral("stale"), gotDescription = QStringLiteral("stale");
    QCOMPARE(GetFileVersionInfoPair(file, gotVersion, gotDescription), ok);
    QCOMPARE(gotVersion, version);
    QCOMPARE(gotDescription, description);
}

void tst_QXVerInfo::runningProgram()
{
    // This test program carries a block of its own.
    QString text;
    // The expected numbers are those of this test program's own block, so they must follow when
    // the build gives it another version.
    GetAppVersionText(text);
    QCOMPARE(text, QStringLiteral("4.3.2.1"));
    int major = 0, minor = 0, release = 0, build = 0;
    QString title;
    GetAppVersionNumbers(major, minor, release, build, title);
    QCOMPARE((QList<int>{major, minor, release, build}), (QList<int>{4, 3, 2, 1}));
    // The title isn't taken as a fixed text but compared with the application's display name.
    QCOMPARE(title, QGuiApplication::applicationDisplayName());

    // Programs with and without a block, asked from their own process.
    const QString probe = Fixture(QStringLiteral("verprobe"));
    const QString plain = Fixture(QStringLiteral("verprobe_plain"));
    QCOMPARE(RunTool(probe, {QStringLiteral("text")}), QStringLiteral("2.5.7.11\n"));
    QCOMPARE(RunTool(plain, {QStringLiteral("text")}), QStringLiteral("Ver.: 1.x\n"));
    QCOMPARE(RunTool(probe, {QStringLiteral("numbers")}), QStringLiteral("2.5.7.11 verprobe\n"));
    QCOMPARE(RunTool(plain, {QStringLiteral("numbers")}),
             QStringLiteral("1.0.0.0 verprobe_plain\n"));
}

void tst_QXVerInfo::checkResourceFiles_data()
{
    // files: "name=source", source a fixture name, "version:<text>" (a resource file with that
    // file version) or "script" (an executable that is no program file).
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("locale");
    // First "true" or "false", then for each mismatch a line of twin name, twin version and
    // program version, separated by bars. An unreadable version leaves its field empty.
    QTest::addColumn<QStringList>("output");

    // The resource file has no program called sample beside it, so there is nothing to compare.
    QTest::newRow("no twins") << QStringList{"sample.DEU=sample_a.DEU"} << 1031
                              << QStringList{"true"};
    QTest::newRow("twin of the same version")
        << QStringList{"verprobe.DEU=sample_a.DEU"} << 1031 << QStringList{"true"};
    QTest::newRow("twin of another version")
        << QStringList{"verprobe.DEU=sample_b.ENU"} << 1031
        << QStringList{"false", "verprobe.DEU|3.0.0.1|2.5.7.11"};
    // Version texts are compared without regard to case, so 1.0-beta and 1.0-BETA count as equal.
    QTest::newRow("versions differing in case only")
        << QStringList{"libcase.so=version:1.0-beta", "libcase.DEU=version:1.0-BETA"} << 1031
        << QStringList{"true"};
    // When the twin has no readable version, both fields stay empty, although the program itself
    // has 2.5.7.11.
    QTest::newRow("twin without block") << QStringList{"verprobe.DEU=verprobe_plain"} << 1031
                                        << QStringList{"false", "verprobe.DEU||"};
    QTest::newRow("truncated twin") << QStringList{"verprobe.DEU=truncated.DEU"} << 1031
                                    << QStringList{"false", "verprobe.DEU||"};
    // The script has no version block, so its field is empty while the twin's version is still
    // shown.
    QTest::newRow("program file without block")
        << QStringList{"tool=script", "tool.DEU=sample_a.DEU"} << 1031
        << QStringList{"false", "tool.DEU|2.5.7.11|"};
    // The files are listed out of order on purpose: the expected report has the two libraries
    // first, by name, and the program last. The twin of zz.so.1 is zz.so.DEU, so just the last
    // extension is replaced.
    QTest::newRow("libraries before programs")
        << QStringList{"verprobe.DEU=sample_b.ENU", "zz.so.1=sample_b.ENU",
                       "zz.so.DEU=sample_a.DEU", "libq.so=sample_b.ENU", "libq.DEU=sample_a.DEU"}
        << 1031
        << QStringList{"false", "libq.DEU|2.5.7.11|3.0.0.1", "zz.so.DEU|2.5.7.11|3.0.0.1",
                       "verprobe.DEU|3.0.0.1|2.5.7.11"};
    // Locale 1031 looks for .DEU, so the differing .ENU file goes unnoticed; the next row finds it
    // with 1033.
    QTest::newRow("only the locale's own twin")
        << QStringList{"verprobe.ENU=sample_b.ENU"} << 1031 << QStringList{"true"};
    QTest::newRow("that twin for its locale")
        << QStringList{"verprobe.ENU=sample_b.ENU"} << 1033
        << QStringList{"false", "verprobe.ENU|3.0.0.1|2.5.7.11"};
    // An unknown locale gives no extension to look for, so even a differing twin leaves the result
    // "true".
    QTest::newRow("locale without abbreviation")
        << QStringList{"verprobe.DEU=sample_b.ENU"} << 9999 << QStringList{"true"};
}

void tst_QXVerInfo::checkResourceFiles()
{
    QFETCH(QStringList, files);
    QFETCH(int, locale);
    QFETCH(QStringList, output);

    // The probe checks its own folder, so each case gets a folder of its own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString probe = dir.filePath(QStringLiteral("verprobe"));
    // QFile::copy keeps the permissions, so the copy can be run. It refuses to overwrite, which
    // also catches a row that names the same file twice.
    QVERIFY(QFile::copy(Fixture(QStringLiteral("verprobe")), probe));
    // Crafted files and their .block files are made here, because in the probe's folder they would
    // be part of what it checks.
    QTemporaryDir scratch;
    for (const QString &entry : files) {
        const QString name = entry.section(u'=', 0, 0);
        // Everything after the first "=" belongs to the source, so a version text may contain that
        // sign itself.
        const QString source = entry.section(u'=', 1);
        const QString target = dir.filePath(name);
        if (source.startsWith(QLatin1String("version:"))) {
            // mid(8) drops the eight characters of "version:" and keeps the text after it.
            const QString made =
                FileWithBlock(scratch, name, BlockWithVersion(source.mid(8).toUtf8()));
            QVERIFY(QFile::copy(made, target));
        } else if (source == QLatin1String("script")) {
            WriteAll(target, "#!/bin/sh\n");
            // The execute bit makes the script an executable like a program, though it is no ELF
            // file.
            QVERIFY(QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner));
        } else {
            QVERIFY(QFile::copy(Fixture(source), target));
        }
    }
    const QString result = RunTool(probe, {QStringLiteral("check"), QString::number(locale)});
    // Skipping empty parts drops the one that follows the last line break.
    QCOMPARE(result.split(u'\n', Qt::SkipEmptyParts), output);
}

void tst_QXVerInfo::everyPrefixAndMutationIsSafe()
{
    const QByteArray whole = ReadAll(Fixture(QStringLiteral("sample_a.DEU")));
    // With an empty fixture the first loop would check nothing and the second would have no byte
    // to change.
    QVERIFY(whole.size() > 100);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("damaged.DEU"));

    // The section headers lie at the end: no prefix holds a readable block.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        WriteAll(path, whole.left(length));
        // Below 16 bytes, the length of the ELF identification, the file isn't taken for an ELF
        // file and counts as having no block. From 16 bytes on it counts as a damaged one.
        const QString expected =
            length < 16 ? QStringLiteral("ENoVerInfoError") : QStringLiteral("EVerInfoError");
        QVERIFY2(Outcome(path).first == expected, qPrintable(QString::number(length)));
    }

    // Random damage anywhere gives one of the three errors or a sound read, never a crash.
    const QStringList known{QString(), QStringLiteral("ENoVerInfoError"),
                            QStringLiteral("EVerInfoError"), QStringLiteral("eNoFixeVerInfo")};
    // The fixed seed repeats the same damage in every run, so a failing round can be reproduced.
    QRandomGenerator random(20240315);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = whole;
        // Gives 1 to 4 changes. Two may hit the same byte, or write the value already there, so a
        // round can leave the file whole; that is why a successful read is allowed too.
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        WriteAll(path, damaged);
        const QString raised = Outcome(path).first;
        QVERIFY2(known.contains(raised), qPrintable(raised));
        QByteArray data;
        // A damaged header may claim a huge section; what is returned must still fit into the
        // file.
        if (ReadElfSection(path, ".orvix_qm", data) == esFound)
            QVERIFY(data.size() <= damaged.size());
    }
}

void tst_QXVerInfo::everyFileOfUsrBin()
{
    // Sound files of every kind (programs, scripts, links) without our block: each reads as
    // having none, and the section reader finds the name table of every ELF file among them.
    const QFileInfoList entries =
        QDir(QStringLiteral("/usr/bin")).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // Keeps the test from passing on an empty or missing folder, where the loop would check
    // nothing.
    QVERIFY(entries.size() > 50);
    int elfFiles = 0;
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        QByteArray block;
        // This holds for files the test may not open as well: they too have to give vrNone.
        QCOMPARE(ReadVersionResource(path, block), vrNone);
        QFile file(path);
        // Octal is used because an octal escape ends after three digits, whereas \x7F followed by
        // E would take the E as another digit.
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != QByteArrayLiteral("\177ELF"))
            continue;
        ++elfFiles;
        QByteArray names;
        // The section name table is looked up by its own name, so finding it exercises the section
        // headers and the names of real linked files.
        QVERIFY2(ReadElfSection(path, ".shstrtab", names) == esFound, qPrintable(path));
    }
    QVERIFY(elfFiles > 50);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it for the test to link.
QTEST_MAIN(tst_QXVerInfo)
#include "tst_QXVerInfo.moc"
