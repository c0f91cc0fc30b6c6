/*
 * Exercises a registry kept as .reg text, one hive file for each root, from both sides: values
 * written through TRegistry are checked as raw bytes, and planted bytes are read back through
 * TRegistry or an import. Tests with a table come in pairs, the _data slot filling the rows and
 * the slot of the same name fetching one row for each run. init() deletes both hive files before
 * each run, so a test starts without stored keys and builds what it needs. The same executable
 * doubles as the writer process of the concurrency test, so main() first decides which of the two
 * it is.
 */
#include "registry/RegFileFormat.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The leading backslash makes the path start at the root. Without it OpenKey would look below the
// key that is open at the time, as exportImportRoundTrip does on purpose.
const QString TestKey = QStringLiteral("\\Software\\Kolmar\\Orvix\\Test");
const QByteArray Header = "Windows Registry Editor Version 5.00\n";

// Asked for at each call and not kept, because the path depends on environment variables that
// hiveFileLocation changes for a while.
QString UserHive()
{
    return RegistryHiveFile(HKEY_CURRENT_USER);
}

// A file that cannot be opened gives the same empty array as an empty file, so tests that care
// about absence ask QFile::exists instead.
QByteArray ReadBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file as another program would: a new file renamed over the old one.
void ReplaceFile(const QString &fileName, const QByteArray &bytes)
{
    // A test may plant a hive before anything was written, when the folder need not exist yet.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName + QStringLiteral(".new"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out what QFile still buffers, so the name never points to a half-written file
    // after the rename.
    file.close();
    // The system call replaces an existing target in one step, where QFile::rename would refuse
    // it. The file that takes the name has an identity of its own, which seesOtherWriters depends
    // on.
    QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                     QFile::encodeName(fileName).constData()) == 0);
}

// Turns an Exception into "class: message", so that one startsWith can check both the type and the
// beginning of the text. An empty result means that f returned normally; an exception of an
// unrelated type passes through.
QString ErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.ClassName() + QStringLiteral(": ") + e.Message;
    }
    return QString();
}

// The values that one writer adds, one write per value, each through its own open key as
// the programs do it.
void WriteMany(const QString &prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        // Either writer may come first and find the key missing, so both ask for its creation.
        // Failure is thrown and not checked with QVERIFY, because this runs in a second thread or
        // process; ErrorOf turns it into text there.
        if (!reg.OpenKey(TestKey, true))
            throw ERegistryException(QStringLiteral("cannot open the key"));
        // The value carries its own index, for example First7 = 7, so a lost write shows as a
        // missing name and a mixed-up one as a wrong number.
        reg.WriteInteger(prefix + QString::number(i), i);
    }
}

} // namespace

class tst_Registry : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows initTestCase and init by their names. The first runs once, and if it fails no
    // test runs and init() is not reached; init() then runs before each row of each test.
    void initTestCase();
    void init();
    void typedRoundTrip_data();
    void typedRoundTrip();
    void caseInsensitiveNames();
    void wrongTypeAndMissing_data();
    void wrongTypeAndMissing();
    void readOnlyRefusesWrites();
    void seesOtherWriters();
    void concurrentWriters_data();
    void concurrentWriters();
    void brokenHive_data();
    void brokenHive();
    void exportImportRoundTrip();
    void importWindowsFile();
    void importUnknownRootChangesNothing();
    void importUnderOneKey_data();
    void importUnderOneKey();
    void keyPathsOfAFile_data();
    void keyPathsOfAFile();
    void refusedKeyNames_data();
    void refusedKeyNames();
    void hiveFileLocation_data();
    void hiveFileLocation();
};

void tst_Registry::initTestCase()
{
    // init() deletes the hives: never those of the person running the test by hand.
    if (qEnvironmentVariableIsEmpty("ORVIX_REGISTRY_DIR"))
        QFAIL("run under CTest, which gives the test a registry folder of its own");
}

void tst_Registry::init()
{
    // The results are ignored, since a hive that no test has written yet is not there to remove.
    QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
    QFile::remove(RegistryHiveFile(HKEY_LOCAL_MACHINE));
}

// The kind column selects the Write and Read methods, type is what GetDataType has to report, and
// line is the exact text expected in the hive.
void tst_Registry::typedRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");

    // Inside quotes a backslash and a quote each get a backslash in front, so the final backslash
    // of the value becomes two before the closing quote.
    QTest::newRow("quotes and backslashes") << "Text"
                                            << "string" << QVariant("C:\\dir \"x\"\\")
                                            << int(rdString) << R"("Text"="C:\\dir \"x\"\\")";
    QTest::newRow("Polish text") << "Opis"
                                 << "string" << QVariant("Zażółć gęślą jaźń") << int(rdString)
                                 << R"("Opis"="Zażółć gęślą jaźń")";
    // A quoted string has to stay on one line, so text with a line break is stored as hex(1), its
    // UTF-16 units with the low byte first: a is 61,00, the break is 0d,00,0a,00, b is 62,00, and
    // 00,00 ends it.
    QTest::newRow("line break") << "Text"
                                << "string" << QVariant("a\r\nb") << int(rdString)
                                << R"("Text"=hex(1):61,00,0d,00,0a,00,62,00,00,00)";
    QTest::newRow("empty string") << "Text"
                                  << "string" << QVariant("") << int(rdString) << R"("Text"="")";
    // An empty name means the default value of the key, which is written as @ and not as a quoted
    // name.
    QTest::newRow("default value") << ""
                                   << "string" << QVariant("x") << int(rdString) << R"(@="x")";
    QTest::newRow("name with quote")
        << "a\"b\\"
        << "string" << QVariant("v") << int(rdString) << R"("a\"b\\"="v")";
    // An expand string is stored in the hex form even when it is plain text, since the type number
    // 2 has to be kept: %A% gives 25,00,41,00,25,00 and the closing 00,00.
    QTest::newRow("expand string") << "Exp"
                                   << "expand" << QVariant("%A%") << int(rdExpandString)
                                   << R"("Exp"=hex(2):25,00,41,00,25,00,00,00)";
    // 1045 is 0x415, padded to eight digits.
    QTest::newRow("integer") << "Locale"
                             << "integer" << QVariant(1045) << int(rdInteger)
                             << R"("Locale"=dword:00000415)";
    // The dword holds the bit pattern, so -1 becomes ffffffff and has to come back as a signed
    // number.
    QTest::newRow("negative integer")
        << "N"
        << "integer" << QVariant(-1) << int(rdInteger) << R"("N"=dword:ffffffff)";
    // A bool has no type of its own: it is stored as a dword and reported as rdInteger.
    QTest::newRow("bool") << "B"
                          << "bool" << QVariant(true) << int(rdInteger) << R"("B"=dword:00000001)";
    QTest::newRow("binary") << "Bin"
                            << "binary" << QVariant(QByteArray("\x01\x02\xff")) << int(rdBinary)
                            << R"("Bin"=hex:01,02,ff)";
    QTest::newRow("empty binary") << "Bin"
                                  << "binary" << QVariant(QByteArray()) << int(rdBinary)
                                  << R"("Bin"=hex:)";
    // A float is stored as the eight bytes of a double, low byte first. 1.5 is 3ff8000000000000 in
    // hexadecimal, hence six zero bytes and then f8,3f.
    QTest::newRow("float") << "F"
                           << "float" << QVariant(1.5) << int(rdBinary)
                           << R"("F"=hex:00,00,00,00,00,00,f8,3f)";
}

// Checks the two directions apart: first the text that a write produces, then what a fresh parse
// of that text gives. A mistake made alike in writing and reading would pass a plain round trip.
void tst_Registry::typedRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(QString, line);

    {
        // The block ends the writer's life before the file is looked at.
        TRegistry reg;
        QVERIFY(reg.OpenKey(TestKey, true));
        if (kind == "string")
            reg.WriteString(name, value.toString());
        else if (kind == "expand")
            reg.WriteExpandString(name, value.toString());
        else if (kind == "integer")
            reg.WriteInteger(name, value.toInt());
        else if (kind == "bool")
            reg.WriteBool(name, value.toBool());
        else if (kind == "binary")
            reg.WriteBinaryData(name, value.toByteArray());
        else
            reg.WriteFloat(name, value.toDouble());
    }

    const QByteArray bytes = ReadBytes(UserHive());
    QVERIFY(bytes.startsWith(Header)); // UTF-8 without a byte-order mark
    // The value has to follow its section line directly, and the line feeds at both ends make the
    // match cover whole lines, not a part of a longer one.
    QVERIFY2(bytes.contains("\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\n" +
                            line.toUtf8() + "\n"),
             bytes.constData());
    // A changed file is parsed again, so what follows reads the text, not what was cached.
    ReplaceFile(UserHive(), bytes + "\n");

    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(TestKey));
    QCOMPARE(int(reg.GetDataType(name)), type);
    QVariant back;
    // Expand strings are read with ReadString too, and %A% has to come back as it was written.
    if (kind == "string" || kind == "expand")
        back = reg.ReadString(name);
    else if (kind == "integer")
        back = reg.ReadInteger(name);
    else if (kind == "bool")
        back = reg.ReadBool(name);
    else if (kind == "binary")
        back = reg.ReadBinaryData(name);
    else
        back = reg.ReadFloat(name);
    QCOMPARE(back, value);
}

// Names are matched without regard to case but keep the spelling with which they were created.
// Each step uses another spelling and then checks that nothing was added or renamed.
void tst_Registry::caseInsensitiveNames()
{
    TRegistry reg;
    QVERIFY(reg.OpenKey(TestKey + "\\CaseKey", true));
    reg.WriteInteger("MixedName", 1);
    reg.CloseKey();

    // Creation is allowed here, so a lookup that minded case would add a second key instead of
    // failing; the GetKeyNames check below would show it.
    QVERIFY(reg.OpenKey("\\SOFTWARE\\kolmar\\ORVIX\\test\\casekey", true));
    QVERIFY(reg.ValueExists("mixedNAME"));
    reg.WriteInteger("MIXEDNAME", 2);
    // One name in its first spelling shows that the second write changed the existing value.
    QCOMPARE(reg.GetValueNames(), QStringList{"MixedName"});
    QCOMPARE(reg.ReadInteger("mixedname"), 2);

    QVERIFY(reg.OpenKey("\\software\\kolmar\\orvix\\TEST", false));
    QCOMPARE(reg.GetKeyNames(), QStringList{"CaseKey"});
    QVERIFY(ReadBytes(UserHive())
                .contains("[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test\\CaseKey]"));
    // This name is relative to the open Test key, while KeyExists below gets a full path.
    QVERIFY(reg.DeleteKey("CASEKEY"));
    QVERIFY(!reg.KeyExists(TestKey + "\\CaseKey"));
}

// The stored column is the one line planted below the test key, read selects the Read method used
// on V, and result is either the word error or the expected text.
void tst_Registry::wrongTypeAndMissing_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("result");

    QTest::newRow("string as integer") << R"("V"="12")"
                                       << "integer"
                                       << "error";
    QTest::newRow("string as bool") << R"("V"="1")"
                                    << "bool"
                                    << "error";
    QTest::newRow("integer as string") << R"("V"=dword:0000000c)"
                                       << "string"
                                       << "error";
    // Four bytes would be enough for an integer, but the stored type has to match, not just the
    // size.
    QTest::newRow("binary as integer") << R"("V"=hex:0c,00,00,00)"
                                       << "integer"
                                       << "error";
    QTest::newRow("integer as binary") << R"("V"=dword:0000000c)"
                                       << "binary"
                                       << "error";
    // These four bytes are 1.0 in single precision. A float is stored as eight bytes, so the
    // length is refused.
    QTest::newRow("short binary as float") << R"("V"=hex:00,00,80,3f)"
                                           << "float"
                                           << "error";
    // The rows for missing values store W while V is read. A missing integer is an error, but a
    // missing string reads as empty.
    QTest::newRow("missing integer") << R"("W"=dword:0000000c)"
                                     << "integer"
                                     << "error";
    QTest::newRow("missing string") << R"("W"="x")"
                                    << "string"
                                    << "";
    // The low byte of 0x100 is zero, so a reader that looked at one byte alone would answer false.
    QTest::newRow("bool reads non-zero") << R"("V"=dword:00000100)"
                                         << "bool"
                                         << "1";
    // Reading as binary hands over the raw bytes of a hex(7) value, although it refuses a dword in
    // the row further up.
    QTest::newRow("other type as binary") << R"("V"=hex(7):41,00,00,00,00,00)"
                                          << "binary"
                                          << "410000000000";
}

void tst_Registry::wrongTypeAndMissing()
{
    QFETCH(QString, stored);
    QFETCH(QString, read);
    QFETCH(QString, result);

    // The line is planted as text, which lets a row hold data that none of the Write calls in
    // these tests would produce.
    ReplaceFile(UserHive(), Header + "\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\n" +
                                stored.toUtf8() + "\n");
    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(TestKey));
    QString got;
    const QString error = ErrorOf([&] {
        if (read == "integer")
            got = QString::number(reg.ReadInteger("V"));
        else if (read == "bool")
            got = QString::number(reg.ReadBool("V"));
        else if (read == "string")
            got = reg.ReadString("V");
        else if (read == "binary")
            got = QString::fromLatin1(reg.ReadBinaryData("V").toHex());
        else
            got = QString::number(reg.ReadFloat("V"));
    });
    // The rows pin the exception class and leave the wording of the message open.
    if (result == "error") {
        QVERIFY2(error.startsWith("ERegistryException: "), qPrintable(error));
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(got, result);
    }
}

// An object can be read-only in two ways: by OpenKeyReadOnly on one with default access, or by
// KEY_READ given at construction. Both have to refuse changes and leave the file as it was.
void tst_Registry::readOnlyRefusesWrites()
{
    {
        TRegistry reg;
        QVERIFY(reg.OpenKey(TestKey, true));
        reg.WriteInteger("Kept", 1);
    }
    // Compared again at the end, so a refused call that still rewrote the hive would be noticed.
    const QByteArray before = ReadBytes(UserHive());

    TRegistry readOnly;
    QVERIFY(readOnly.OpenKeyReadOnly(TestKey));
    // Refusal takes two forms: WriteInteger and CreateKey throw, while DeleteValue and DeleteKey
    // return false.
    QVERIFY(!ErrorOf([&] { readOnly.WriteInteger("New", 2); }).isEmpty());
    // Kept does exist, so false can only mean refusal here, not a value that was not found.
    QVERIFY(!readOnly.DeleteValue("Kept"));
    QVERIFY(!readOnly.DeleteKey("Sub"));
    QVERIFY(!ErrorOf([&] { readOnly.CreateKey("Sub"); }).isEmpty());

    TRegistry readAccess(KEY_READ);
    // The true asks for creation, which read access does not permit, so opening a missing key
    // fails. The next line opens an existing one with the same object.
    QVERIFY(!readAccess.OpenKey(TestKey + "\\Missing", true));
    QVERIFY(readAccess.OpenKey(TestKey, false));
    QVERIFY(!ErrorOf([&] { readAccess.WriteString("New", "x"); }).isEmpty());
    QVERIFY(!readAccess.DeleteKey(TestKey));

    QCOMPARE(ReadBytes(UserHive()), before);
}

void tst_Registry::seesOtherWriters()
{
    TRegistry reg;
    QVERIFY(reg.OpenKey(TestKey, true));
    reg.WriteInteger("A", 1);
    // Reading once before the file is swapped gives the object a chance to hold the old contents,
    // so a stale answer would show as 1 below.
    QCOMPARE(reg.ReadInteger("A"), 1);

    // Same size, same second: only the file's identity tells the two apart.
    ReplaceFile(UserHive(),
                Header +
                    "\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\n\"A\"=dword:00000002\n");
    QCOMPARE(reg.ReadInteger("A"), 2);

    QVERIFY(QFile::remove(UserHive()));
    // Without its file a hive counts as empty: lookups answer false and do not throw.
    QVERIFY(!reg.ValueExists("A"));
    QVERIFY(!reg.KeyExists(TestKey));
    QVERIFY(!ErrorOf([&] { reg.WriteInteger("A", 3); }).isEmpty()); // its key is gone
}

void tst_Registry::concurrentWriters_data()
{
    QTest::addColumn<bool>("processes");
    // Some kinds of file lock belong to the whole process and do not keep its own threads apart,
    // so both arrangements are run.
    QTest::newRow("two processes") << true;
    QTest::newRow("two threads") << false;
}

void tst_Registry::concurrentWriters()
{
    QFETCH(bool, processes);
    constexpr int Count = 200;
    const QStringList prefixes{"First", "Second"};

    if (processes) {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (const QString &prefix : prefixes) {
            auto process = std::make_unique<QProcess>();
            // The writer's error text goes straight to the test's own output, while its standard
            // output stays readable here for the ready line.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // With the program name these make the four arguments by which main() recognises a
            // writer.
            process->start(QCoreApplication::applicationFilePath(),
                           {"--writer", prefix, QString::number(Count)});
            QVERIFY(process->waitForStarted(60000));
            // A writer that has reported ready is blocked reading its input, so the time a process
            // takes to start does not let one finish before the other begins.
            QVERIFY(process->waitForReadyRead(60000)); // "ready"
            writers.push_back(std::move(process));
        }
        // Both hear "go" before either is waited for, so that their writes overlap.
        for (auto &process : writers) {
            process->write("go\n");
            QVERIFY(process->waitForBytesWritten(60000));
        }
        for (auto &process : writers) {
            QVERIFY(process->waitForFinished(240000));
            // The exit code means something only after a normal exit, so the status is checked
            // first.
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
    } else {
        // The threads only collect their messages, under the mutex; the comparison is made in the
        // test's thread once both have been joined.
        QString errors;
        std::mutex mutex;
        std::vector<std::thread> threads;
        for (const QString &prefix : prefixes) {
            // The prefix is captured by copy, so the thread does not depend on the loop variable.
            // The other locals outlive the threads, which are joined below.
            threads.emplace_back([&, prefix] {
                const QString error = ErrorOf([&] { WriteMany(prefix, Count); });
                std::lock_guard lock(mutex);
                errors += error;
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(errors, QString());
    }

    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(TestKey));
    // Two writers of 200 values give 400 names. If one saved a hive it had read before the other's
    // change, that change would be lost and the count would be lower.
    QCOMPARE(reg.GetValueNames().size(), 2 * Count);
    for (const QString &prefix : prefixes) {
        for (int i = 0; i < Count; ++i)
            QCOMPARE(reg.ReadInteger(prefix + QString::number(i)), i);
    }
}

void tst_Registry::brokenHive_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("badImport"); // the same text is refused by import too

    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\n";
    QTest::newRow("no header") << QByteArray(key + "\"A\"=dword:00000001\n") << 1 << true;
    QTest::newRow("value before any key")
        << QByteArray(Header + "\"A\"=dword:00000001\n") << 2 << true;
    QTest::newRow("unterminated string")
        << QByteArray(Header + "\n" + key + "\"A\"=\"abc\n") << 4 << true;
    QTest::newRow("bad dword") << QByteArray(Header + key + "\"A\"=dword:0000xyz1\n") << 3 << true;
    // A dword has 32 bits and so at most eight hexadecimal digits; this one has nine.
    QTest::newRow("dword too long")
        << QByteArray(Header + key + "\"A\"=dword:123456789\n") << 3 << true;
    QTest::newRow("bad hex byte") << QByteArray(Header + key + "\"A\"=hex:01,zz\n") << 3 << true;
    QTest::newRow("hex continued at the end")
        << QByteArray(Header + key + "\"A\"=\"ok\"\n\"B\"=hex:01,\\\n") << 4 << true;
    QTest::newRow("unclosed key") << QByteArray(Header + "[HKEY_CURRENT_USER\\Software\n") << 2
                                  << true;
    QTest::newRow("garbage line") << QByteArray(Header + key + "\n\nhello\n") << 5 << true;
    QTest::newRow("missing equals")
        << QByteArray(Header + key + "\"A\" dword:00000001\n") << 3 << true;
    // The byte c3 begins a two-byte sequence, and 28 cannot be its second byte.
    QTest::newRow("invalid UTF-8")
        << QByteArray(Header + key + "\"A\"=\"\xc3\x28\"\n") << 3 << true;
    // The byte ff occurs nowhere in UTF-8. With no line feed after it, the check has to cover the
    // rest of the text as well.
    QTest::newRow("invalid UTF-8 on a last line without its end")
        << QByteArray(Header + key + "\"A\"=\"ok\"\n\"B\"=\"\xff\"") << 4 << true;
    // A hive holds the keys of one root, so this section is an error there. An import may name
    // both roots, which is why the last column is false.
    QTest::newRow("key of the other root")
        << QByteArray(Header + key + "\n[HKEY_LOCAL_MACHINE\\Software]\n") << 4 << false;
}

void tst_Registry::brokenHive()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(bool, badImport);

    TRegistry reg;
    // The key is opened while the hive is still readable, so the calls below fail because of the
    // broken text and not for want of an open key.
    QVERIFY(reg.OpenKey(TestKey, true));
    ReplaceFile(UserHive(), content);

    const QString where = UserHive() + ":" + QString::number(line) + ":";
    // A write, a lookup and a deletion each have to report the broken line, since taking the hive
    // for an empty one would give a wrong answer or lose data.
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { reg.WriteInteger("New", 1); },
             [&] { reg.KeyExists(TestKey); },
             [&] { reg.DeleteKey(TestKey); },
         }) {
        const QString error = ErrorOf(call);
        QVERIFY2(error.startsWith("ERegistryException: " + where), qPrintable(error));
    }
    // A write that went ahead would replace text that could not be parsed, so the file has to stay
    // byte for byte the same.
    QCOMPARE(ReadBytes(UserHive()), content);

    // The same text given to import is refused with its own file and line.
    if (badImport) {
        QTemporaryDir dir;
        const QString file = dir.filePath("broken.reg");
        ReplaceFile(file, content);
        // The hive is still broken as well at this point, so an error naming the imported file
        // shows that its text is judged first.
        const QString error = ErrorOf([&] { RegImportFile(file); });
        QVERIFY2(
            error.startsWith("ERegistryException: " + file + ":" + QString::number(line) + ":"),
            qPrintable(error));
    }
    QCOMPARE(ReadBytes(UserHive()), content);
}

// Exports a subtree, deletes it, imports it and exports it again. Equal bytes in both exports mean
// that neither direction loses or reorders anything, and the reads afterwards check the values
// themselves.
void tst_Registry::exportImportRoundTrip()
{
    const QString subtree = QStringLiteral("\\Software\\Kolmar\\Orvix\\DeviceSettings");
    {
        TRegistry reg;
        QVERIFY(reg.OpenKey(subtree, true));
        reg.WriteString("", "domyślna");
        reg.WriteString("Quoted", "\"C:\\x\"");
        reg.WriteString("Lines", "a\r\nb");
        // This path has no leading backslash, so both of its keys are created below the subtree
        // opened before.
        QVERIFY(reg.OpenKey("{6F1A}\\Inner", true));
        reg.WriteInteger("ActiveOptions", 3);
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        reg.WriteBinaryData("Placement", QByteArray("\x00\x10\xff", 3));
        reg.WriteExpandString("Folder", "%HOME%/x");
        // A key without values has to survive too, although only its section line represents it.
        QVERIFY(reg.OpenKey(subtree + "\\Empty", true));
        QVERIFY(reg.OpenKey("\\Software\\Kolmar\\Orvix", true));
        // This value sits on the parent key and must not appear in the export.
        reg.WriteInteger("Outside", 7);
    }
    QTemporaryDir dir;
    const QString first = dir.filePath("first.reg");
    const QString second = dir.filePath("second.reg");
    RegExportKey(HKEY_CURRENT_USER, subtree, first);
    const QByteArray exported = ReadBytes(first);
    QVERIFY(exported.startsWith(
        Header + "\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettings]\n"));
    QVERIFY(!exported.contains("Outside"));

    TRegistry reg;
    // Whatever stayed in the hive would hide what the import failed to restore, so the subtree is
    // removed first.
    QVERIFY(reg.DeleteKey(subtree));
    QVERIFY(!reg.KeyExists(subtree));
    RegImportFile(first);
    RegExportKey(HKEY_CURRENT_USER, subtree, second);
    QCOMPARE(ReadBytes(second), exported);

    QVERIFY(reg.OpenKeyReadOnly(subtree + "\\{6f1a}\\inner"));
    QCOMPARE(reg.ReadBinaryData("Placement"), QByteArray("\x00\x10\xff", 3));
    QVERIFY(reg.KeyExists(subtree + "\\Empty"));
    QVERIFY(reg.OpenKeyReadOnly(subtree));
    QCOMPARE(reg.ReadString("Lines"), QString("a\r\nb"));
    QCOMPARE(reg.ReadString(""), QString("domyślna"));

    // The target is the good export from before. Exporting a missing key has to fail without
    // emptying or replacing that file.
    QVERIFY(
        !ErrorOf([&] { RegExportKey(HKEY_CURRENT_USER, subtree + "\\Nothing", first); }).isEmpty());
    QCOMPARE(ReadBytes(first), exported);
}

void tst_Registry::importWindowsFile()
{
    {
        TRegistry reg;
        // Old has a key below it and Gone has a value, so the deletions in the imported text have
        // something to remove.
        QVERIFY(reg.OpenKey(TestKey + "\\Old\\Deeper", true));
        QVERIFY(reg.OpenKey(TestKey, true));
        reg.WriteString("Gone", "x");
    }
    // One file brings together what differs from the hives written here: CR LF line ends, a
    // comment, upper-case digits, a hex list continued on an indented line, the deletion of a
    // value by =- and of a key by [-, and sections of both roots.
    const QString text = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by the Windows editor\r\n"
        "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\r\n"
        "@=\"domyślna\"\r\n"
        "\"Text\"=\"a \\\"b\\\" c:\\\\d\"\r\n"
        "\"Number\"=dword:0000ABCD\r\n"
        "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
        "  15,16,17,18,19\r\n"
        "\"Expand\"=hex(2):25,00,48,00,25,00,00,00\r\n"
        "\"Gone\"=-\r\n"
        "\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test\\Old]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kolmar\\Orvix]\r\n"
        "\"UseSharedFiles\"=dword:00000001\r\n");
    // FF FE is the byte-order mark of UTF-16 with the low byte first. QString keeps its units in
    // the byte order of the machine, so on a little-endian one they can follow as they are, two
    // bytes each.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTemporaryDir dir;
    const QString file = dir.filePath("windows.reg");
    ReplaceFile(file, bytes);

    RegImportFile(file);

    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(TestKey));
    QCOMPARE(reg.ReadString(""), QString("domyślna"));
    QCOMPARE(reg.ReadString("Text"), QString("a \"b\" c:\\d"));
    QCOMPARE(reg.ReadInteger("Number"), 0xABCD);
    // The first line lists 00 to 14, which is 21 bytes, and the continued one 15 to 19, which is 5
    // more. Index 25 is therefore the last byte, 0x19.
    QCOMPARE(reg.ReadBinaryData("Long").size(), 26);
    QCOMPARE(reg.ReadBinaryData("Long").at(25), char(0x19));
    QCOMPARE(reg.GetDataType("Expand"), rdExpandString);
    // The stored data ends in a zero unit, which must not become part of the string.
    QCOMPARE(reg.ReadString("Expand"), QString("%H%"));
    QVERIFY(!reg.ValueExists("Gone"));
    QVERIFY(!reg.KeyExists(TestKey + "\\Old"));
    // Paths are looked up below RootKey, so the root is switched before the machine's key is
    // opened.
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKeyReadOnly("\\Software\\Kolmar\\Orvix"));
    QVERIFY(reg.ReadBool("UseSharedFiles"));
    // The mark of the imported file must not be carried over: a hive stays UTF-8 without one.
    QVERIFY(!ReadBytes(UserHive()).startsWith("\xEF\xBB\xBF"));
}

void tst_Registry::importUnknownRootChangesNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("users.reg");
    ReplaceFile(file, Header + "\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\Test]\n\"A\"=\"x\"\n"
                               "\n[HKEY_USERS\\.DEFAULT\\Software]\n\"B\"=\"y\"\n");
    const QString error = ErrorOf([&] { RegImportFile(file); });
    QVERIFY2(error.startsWith("ERegistryException: " + file + ":6:"), qPrintable(error));
    QVERIFY(!QFile::exists(UserHive()));
}

// Each row starts with the same permitted section for {A}, so a refused row also shows that the
// good part of a file is not applied by itself.
void tst_Registry::importUnderOneKey_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("accepted");
    const QByteArray inside = "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettings\\{A}]\n"
                              "\"ActiveOptions\"=\"1\"\n";
    QTest::newRow("the key and below, any case")
        << inside + "[HKEY_CURRENT_USER\\software\\KOLMAR\\Orvix\\devicesettings]\n\"X\"=\"y\"\n"
        << true;
    QTest::newRow("deletion below") << inside + "[-HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\"
                                                "DeviceSettings\\{B}]\n"
                                    << true;
    // DeviceSettingsX shares the first letters but is a sibling, so paths have to be compared name
    // by name and not as text.
    QTest::newRow("a name that only begins like it")
        << inside + "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix\\DeviceSettingsX]\n"
        << false;
    QTest::newRow("above it") << inside + "[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix]\n"
                                          "\"Locale\"=dword:00000409\n"
                              << false;
    // Deleting a key above would take the permitted one with it.
    QTest::newRow("deleting above it") << inside + "[-HKEY_CURRENT_USER\\Software\\Kolmar]\n"
                                       << false;
    QTest::newRow("the other root")
        << inside + "[HKEY_LOCAL_MACHINE\\Software\\Kolmar\\Orvix\\DeviceSettings]\n"
        << false;
}

void tst_Registry::importUnderOneKey()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, accepted);
    const QString key = "\\Software\\Kolmar\\Orvix\\DeviceSettings";
    {
        TRegistry reg;
        // {B} gives the deletion row something to delete, and it gives the refused rows a hive
        // whose bytes can be compared.
        QVERIFY(reg.OpenKey(key + "\\{B}", true));
        reg.WriteString("ActiveOptions", "0");
    }
    const QByteArray before = ReadBytes(UserHive());
    QTemporaryDir dir;
    const QString file = dir.filePath("layout.reg");
    ReplaceFile(file, Header + "\n" + keys);
    // The root and key limit the import to that key and what lies below it.
    const QString error = ErrorOf([&] { RegImportFile(file, HKEY_CURRENT_USER, key); });
    QCOMPARE(error.isEmpty(), accepted);
    TRegistry reg(KEY_READ);
    // Nothing but the import creates {A}, so its presence tells whether the file was applied.
    QCOMPARE(reg.KeyExists(key + "\\{A}"), accepted);
    if (!accepted) {
        QCOMPARE(ReadBytes(UserHive()), before);
        // init() removed this hive, so if it exists now the section of the other root was applied.
        QVERIFY(!QFile::exists(RegistryHiveFile(HKEY_LOCAL_MACHINE)));
    }
}

// The rows order their keys so that a parser carrying names over from the key before would go
// wrong: deeper, sideways, back up, and between names that share their first letters.
void tst_Registry::keyPathsOfAFile_data()
{
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("each key below the one before") << QStringList{
        "HKEY_CURRENT_USER\\a", "HKEY_CURRENT_USER\\a\\b", "HKEY_CURRENT_USER\\a\\b\\c"};
    QTest::newRow("siblings and a way back up")
        << QStringList{"HKEY_CURRENT_USER\\a\\b\\c", "HKEY_CURRENT_USER\\a\\b\\d",
                       "HKEY_CURRENT_USER\\a", "HKEY_CURRENT_USER\\e\\b"};
    QTest::newRow("a name that only begins as the one before")
        << QStringList{"HKEY_CURRENT_USER\\ab\\c", "HKEY_CURRENT_USER\\abc\\c",
                       "HKEY_CURRENT_USER\\ab", "HKEY_CURRENT_USER\\a"};
    // Doubled, leading and trailing separators leave empty names, which the parser has to treat
    // just as RegSplitPath does.
    QTest::newRow("empty names between separators")
        << QStringList{"HKEY_CURRENT_USER\\a\\\\b", "HKEY_CURRENT_USER\\a\\b\\\\c\\",
                       "\\HKEY_CURRENT_USER\\\\a\\b", "HKEY_CURRENT_USER\\a\\b\\c"};
    QTest::newRow("another root, other case") << QStringList{
        "HKEY_CURRENT_USER\\a\\b", "HKEY_LOCAL_MACHINE\\a\\b", "HKEY_LOCAL_MACHINE\\A\\b"};
}

// Every key of a file has the names of its own path, whatever the keys before it.
void tst_Registry::keyPathsOfAFile()
{
    QFETCH(QStringList, keys);

    QByteArray text = Header;
    for (const QString &key : keys)
        text += "[" + key.toUtf8() + "]\n\"v\"=dword:00000001\n";
    const std::vector<RegFileSection> sections = RegParseFile(text, "keys.reg");
    QCOMPARE(int(sections.size()), keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        // The expected names come from splitting each key by itself, so they cannot depend on its
        // neighbours. The first is the root and the others form the path.
        const QStringList names = RegSplitPath(keys[i]);
        QCOMPARE(sections[i].Root, names.first());
        QCOMPARE(sections[i].Path, names.mid(1));
    }
}

// The column is the text between the brackets, where a minus at the very start means deletion.
void tst_Registry::refusedKeyNames_data()
{
    QTest::addColumn<QString>("key");
    // A root name beginning with a minus would be written back as the deletion of a root.
    QTest::newRow("root with a minus after a separator") << "\\-HKEY_CURRENT_USER\\a";
    QTest::newRow("root with a minus after separators") << "\\\\-X";
    // The first minus marks a deletion; the one after the separator belongs to the root's name,
    // which is therefore refused.
    QTest::newRow("deletion of such a root") << "-\\-HKEY_CURRENT_USER\\a";
    QTest::newRow("deletion of a root") << "-HKEY_CURRENT_USER";
    // Nor can a key's name begin or end with a blank: a line is read without those around it.
    QTest::newRow("root with a blank after a separator") << "\\\t\\-HKEY_CURRENT_USER\\a";
    // The separator at the end keeps the blank from being the last character between the brackets,
    // so it stays part of the root's name.
    QTest::newRow("root ending with a blank") << "\\HKEY_CURRENT_USER \\";
    QTest::newRow("name ending with a blank") << "HKEY_CURRENT_USER\\a \\";
    // Every key of a path is written back as a section of its own, where it is the last name.
    QTest::newRow("inner name ending with a blank") << "HKEY_CURRENT_USER\\a \\b";
    QTest::newRow("inner name of a tab alone") << "HKEY_CURRENT_USER\\\\\t\\\\b";
    QTest::newRow("root ending with a blank, names after it") << "HKEY_CURRENT_USER\t\\b";
}

// Each is refused naming its line, whatever follows it.
void tst_Registry::refusedKeyNames()
{
    QFETCH(QString, key);
    const QByteArray text = Header + "[" + key.toUtf8() + "]\n\"v\"=dword:00000001\n";
    const QString error = ErrorOf([&] { RegParseFile(text, "keys.reg"); });
    QVERIFY2(error.startsWith("ERegistryException: keys.reg:2:"), qPrintable(error));
}

// An empty column stands for a variable that is not set. The registry folder wins for both roots;
// without it the user's hive goes to the config home or else to .config below the home, while the
// machine's ignores both and lies in /etc.
void tst_Registry::hiveFileLocation_data()
{
    QTest::addColumn<QString>("registryDir");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("machine");
    QTest::addColumn<QString>("expected");

    QTest::newRow("user, folder set") << "/r"
                                      << "/c"
                                      << "/h" << false << "/r/HKEY_CURRENT_USER.reg";
    QTest::newRow("machine, folder set") << "/r"
                                         << "/c"
                                         << "/h" << true << "/r/HKEY_LOCAL_MACHINE.reg";
    QTest::newRow("user, config home") << ""
                                       << "/c"
                                       << "/h" << false << "/c/orvix/HKEY_CURRENT_USER.reg";
    QTest::newRow("user, home only") << ""
                                     << ""
                                     << "/h" << false << "/h/.config/orvix/HKEY_CURRENT_USER.reg";
    QTest::newRow("machine") << ""
                             << "/c"
                             << "/h" << true << "/etc/orvix/HKEY_LOCAL_MACHINE.reg";
}

void tst_Registry::hiveFileLocation()
{
    QFETCH(QString, registryDir);
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(bool, machine);
    QFETCH(QString, expected);

    const std::vector<const char *> names{"ORVIX_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"};
    const QStringList values{registryDir, configHome, home};
    // The optional tells a variable that was unset from one that was set but empty, so each is
    // restored as it was.
    std::vector<std::optional<QByteArray>> saved;
    for (size_t i = 0; i < names.size(); ++i) {
        saved.push_back(qEnvironmentVariableIsSet(names[i]) ? std::optional(qgetenv(names[i]))
                                                            : std::nullopt);
        if (values[int(i)].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], values[int(i)].toUtf8());
    }
    // The result is only kept here and compared after the variables are restored. A failing
    // QCOMPARE returns at once, and init() would then delete hives wherever the changed variables
    // point.
    const QString got = RegistryHiveFile(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    for (size_t i = 0; i < names.size(); ++i) {
        if (saved[i])
            qputenv(names[i], *saved[i]);
        else
            qunsetenv(names[i]);
    }
    QCOMPARE(got, expected);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The concurrency test starts this program twice more as writers that begin together.
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0) {
        QFile out;
        (void)out.open(stdout, QIODevice::WriteOnly);
        // Standard output is a pipe here, so the line is flushed; otherwise it could stay in the
        // buffer while the test waits for it.
        out.write("ready\n");
        out.flush();
        QFile in;
        (void)in.open(stdin, QIODevice::ReadOnly);
        // Blocks until the test sends its line, which it does once both writers have reported
        // ready.
        in.readLine();
        const QString error =
            ErrorOf([&] { WriteMany(QString::fromUtf8(argv[2]), atoi(argv[3])); });
        if (!error.isEmpty()) {
            // The message reaches the test's output through the forwarded error channel, and the
            // exit code 1 fails its check.
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    tst_Registry test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Registry.moc"
