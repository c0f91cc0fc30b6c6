/*
 * Tests the registry helpers, the default folders, the path settings and the font storage against
 * real hive files and folders. Store puts values in place by importing a registry file, the
 * function under test runs, and the result is compared with the row's expectation. QtTest calls
 * init before each test function and each data row, so no row sees the values of the one before.
 * Because init deletes hives, the run needs a registry folder of its own. Expected paths carry
 * marks such as @TMP@, which the tests replace once the temporary folder is known.
 */
#include "CommonNetUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

// Asks again at each call, so the answer follows the environment as it is at that moment.
QString DocumentsFolder()
{
    QString path;
    MyDocumentsPath(path);
    return path;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty content fails when
// the file is missing.
QByteArray ReadBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, since a hive's folder need not exist yet. A failing QVERIFY
// returns from this helper, not from the test that called it.
void WriteBytes(const QString &fileName, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Stores value lines (in the registry file format) under the product key of each root.
void Store(const QString &user, const QString &machine)
{
    // An empty argument writes no section for its root. With both empty just the header line is
    // imported, which stands for a registry with nothing stored.
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n");
    if (!user.isEmpty())
        text += QStringLiteral("\n[HKEY_CURRENT_USER\\Software\\Kolmar\\Orvix]\n") + user + '\n';
    if (!machine.isEmpty())
        text +=
            QStringLiteral("\n[HKEY_LOCAL_MACHINE\\Software\\Kolmar\\Orvix]\n") + machine + '\n';
    // The folder and the file in it go when this function returns, after the import has run.
    QTemporaryDir dir;
    const QString file = dir.filePath("values.reg");
    WriteBytes(file, text.toUtf8());
    RegImportFile(file);
}

// Returns the class name of the exception that f raises, or an empty string when f returns
// normally. Exceptions of other types pass through to the test framework.
QString ClassOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.ClassName();
    }
    return QString();
}

// Overrides an environment variable for one scope: the constructor notes the present state and the
// destructor brings it back, also when a failed check leaves the test early.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char *name) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    void Set(const QString &value)
    {
        // Null and empty differ here: a null string removes the variable, an empty one sets it to
        // nothing.
        if (value.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, value.toUtf8());
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char *m_name;
    // Without a value the variable was not set at the start, which is different from being set to
    // an empty text.
    std::optional<QByteArray> m_saved;
};

} // namespace

class tst_CommonNetUnit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void documentsFolder_data();
    void documentsFolder();
    void defaultPath_data();
    void defaultPath();
    void readValue_data();
    void readValue();
    void writeValue();
    void unparsableUserHive();
    void pathSetting_data();
    void pathSetting();
    void fontStyleText_data();
    void fontStyleText();
    void fontRoundTrip();
    void fontReadFailures_data();
    void fontReadFailures();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
};

// A failure here makes QtTest skip the test functions, and with them init and its deletions.
void tst_CommonNetUnit::initTestCase()
{
    // init() deletes the hives: never those of the person running the test by hand.
    if (qEnvironmentVariableIsEmpty("ORVIX_REGISTRY_DIR"))
        QFAIL("run under CTest, which gives the test a registry folder of its own");
}

void tst_CommonNetUnit::init()
{
    // A hive that does not exist is no error: the result of remove is ignored. Were the hives
    // kept, values of the previous row would mix with those that Store imports.
    QFile::remove(RegistryHiveFile(HKEY_CURRENT_USER));
    QFile::remove(RegistryHiveFile(HKEY_LOCAL_MACHINE));
    // The product folder under the documents folder goes too, so a folder found there later was
    // made by the row itself.
    QDir(DocumentsFolder() + "/Orvix").removeRecursively();
    m_temp = std::make_unique<QTemporaryDir>();
}

void tst_CommonNetUnit::documentsFolder_data()
{
    QTest::addColumn<QString>("variable"); // null: not set
    QTest::addColumn<QString>("userDirs"); // the user-dirs file, empty: none
    QTest::addColumn<QString>("expected");

    // The variable wins over the user-dirs file, and its trailing slash is dropped. The next rows
    // show the file used when the variable is unset, with $HOME expanded, and the Documents folder
    // under the home folder when neither gives a usable path.
    QTest::newRow("variable") << "@TMP@/Docs/"
                              << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\""
                              << "@TMP@/Docs";
    QTest::newRow("user-dirs file") << QString() << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\""
                                    << "@HOME@/Dokumenty";
    QTest::newRow("relative variable ignored") << "Docs"
                                               << ""
                                               << "@HOME@/Documents";
    QTest::newRow("nothing set") << QString() << ""
                                 << "@HOME@/Documents";
}

void tst_CommonNetUnit::documentsFolder()
{
    QFETCH(QString, variable);
    QFETCH(QString, userDirs);
    QFETCH(QString, expected);

    EnvironmentVariable documents("XDG_DOCUMENTS_DIR");
    EnvironmentVariable configHome("XDG_CONFIG_HOME");
    // The user-dirs file is looked up in the configuration folder. Pointing that at the fresh
    // temporary folder keeps the settings of whoever runs the test out of the result.
    configHome.Set(m_temp->path());
    // A null variable is passed on as it is, so that Set removes it from the environment.
    documents.Set(variable.isNull() ? variable : variable.replace("@TMP@", m_temp->path()));
    if (!userDirs.isEmpty())
        WriteBytes(m_temp->filePath("user-dirs.dirs"), userDirs.toUtf8() + "\n");

    expected.replace("@TMP@", m_temp->path()).replace("@HOME@", QDir::homePath());
    QCOMPARE(DocumentsFolder(), expected);
}

void tst_CommonNetUnit::defaultPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // The names are written in differing case on purpose: the lookup ignores case. A name that is
    // not known gives an empty path.
    QTest::newRow("recordings") << "LibraryPath"
                                << "/Orvix/recordings";
    QTest::newRow("settings") << "settingspath"
                              << "/Orvix/settings";
    QTest::newRow("application data") << "APPDATAPATH"
                                      << "/Orvix/app_data";
    QTest::newRow("other name") << "LogPath"
                                << "";
}

void tst_CommonNetUnit::defaultPath()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    // A value from before the call shows that the path is overwritten, also for the unknown name,
    // where it must become empty.
    QString path = "previous";
    DefaultPath(name, path);
    QCOMPARE(path, expected.isEmpty() ? expected : DocumentsFolder() + expected);
}

void tst_CommonNetUnit::readValue_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value"); // as text; when not found, the caller's value

    const QString key = OrvixRegistryKey;
    // The rows fix the order of search: the user's value first, then the machine's.
    QTest::newRow("user only") << R"("N"=dword:00000007)"
                               << ""
                               << "integer" << key << true << "7";
    QTest::newRow("machine only") << ""
                                  << R"("N"=dword:00000009)"
                                  << "integer" << key << true << "9";
    QTest::newRow("user before machine") << R"("N"=dword:00000007)"
                                         << R"("N"=dword:00000009)"
                                         << "integer" << key << true << "7";
    // A value of the wrong type counts as absent, so the search goes on: the string "12" is passed
    // over and the machine's 0x22 is read as 34.
    QTest::newRow("string under user, number under machine") << R"("N"="12")"
                                                             << R"("N"=dword:00000022)"
                                                             << "integer" << key << true << "34";
    // -12345 is what readValue puts into the variable beforehand; a read that finds nothing has to
    // leave it there.
    QTest::newRow("nothing stored") << ""
                                    << ""
                                    << "integer" << key << false << "-12345";
    // An empty key finds nothing, although the product key holds a value of that name.
    QTest::newRow("empty key") << R"("N"=dword:00000007)"
                               << ""
                               << "integer"
                               << "" << false << "-12345";
    QTest::newRow("name in other case") << R"("n"=dword:00000007)"
                                        << ""
                                        << "integer" << key << true << "7";
    QTest::newRow("string") << R"("N"="tekst")"
                            << ""
                            << "string" << key << true << "tekst";
    QTest::newRow("number under user, string under machine") << R"("N"=dword:00000007)"
                                                             << R"("N"="m")"
                                                             << "string" << key << true << "m";
    QTest::newRow("string of another type only") << R"("N"=dword:00000007)"
                                                 << ""
                                                 << "string" << key << false << "unchanged";
    // A stored number other than zero reads as true, here 2.
    QTest::newRow("bool non-zero") << R"("N"=dword:00000002)"
                                   << ""
                                   << "bool" << key << true << "true";
    QTest::newRow("bool zero") << R"("N"=dword:00000000)"
                               << ""
                               << "bool" << key << true << "false";
    // The "true" expected here is the caller's own starting value, not the stored "1"; the result
    // false tells the two apart.
    QTest::newRow("bool stored as string") << R"("N"="1")"
                                           << ""
                                           << "bool" << key << false << "true";
    QTest::newRow("key below the product key")
        << ""
        << ""
        << "integer" << key + "\\PORTIVA" << false << "-12345";
}

void tst_CommonNetUnit::readValue()
{
    QFETCH(QString, user);
    QFETCH(QString, machine);
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, value);

    // The values are imported before the read. Each branch below starts its variable with a known
    // value, so an untouched variable can be recognised when the read reports false.
    Store(user, machine);
    QString got;
    bool result;
    if (kind == "integer") {
        int v = -12345;
        result = RegReadInteger(key, "N", v);
        got = QString::number(v);
    } else if (kind == "string") {
        QString v = "unchanged";
        result = RegReadString(key, "N", v);
        got = v;
    } else {
        bool v = true;
        result = RegReadBool(key, "N", v);
        got = v ? "true" : "false";
    }
    QCOMPARE(result, found);
    QCOMPARE(got, value);
}

void tst_CommonNetUnit::writeValue()
{
    const QString key = OrvixRegistryKey + "\\PORTIVA";
    // An empty key or an empty value name is refused with false, and no hive file comes into
    // being.
    QVERIFY(!RegWriteInteger("", "N", 1));
    QVERIFY(!RegWriteBool(key, "", true));
    QVERIFY(!QFile::exists(RegistryHiveFile(HKEY_CURRENT_USER)));

    // A negative number has to survive being stored as an unsigned 32-bit value; it is read back
    // below as -20.
    QVERIFY(RegWriteInteger(key, "LogsTop", -20));
    QVERIFY(RegWriteBool(key, "AutoShowHideLogs", true));
    // Writes go to the user's hive alone; the machine's file must still be missing.
    QVERIFY(!QFile::exists(RegistryHiveFile(HKEY_LOCAL_MACHINE)));
    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(key));
    QCOMPARE(reg.ReadInteger("LogsTop"), -20);
    // A bool is stored as an integer, 1 for true, which is the type that RegReadBool accepts.
    QCOMPARE(reg.GetDataType("AutoShowHideLogs"), rdInteger);
    QCOMPARE(reg.ReadInteger("AutoShowHideLogs"), 1);
}

void tst_CommonNetUnit::unparsableUserHive()
{
    // The machine's value is stored first, through a normal import; the user's hive is then
    // overwritten directly, since its content could not be imported.
    Store("", R"("N"=dword:00000005)");
    const QByteArray broken =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\S]\nbad\n";
    const QString userHive = RegistryHiveFile(HKEY_CURRENT_USER);
    WriteBytes(userHive, broken);

    // Readers carry on with the machine's values and the defaults ...
    int n = 0;
    QVERIFY(RegReadInteger(OrvixRegistryKey, "N", n));
    QCOMPARE(n, 5);
    bool site = true, device = true;
    QString path;
    GetPathSetting(OrvixRegistryKey, "AppDataPath", site, device, path);
    QCOMPARE(path, DocumentsFolder() + "/Orvix/app_data");
    // ... while a write is refused, naming the place, and leaves the file as it was.
    try {
        RegWriteInteger(OrvixRegistryKey, "N", 6);
        QFAIL("the write went through");
    } catch (const ERegistryException &e) {
        QVERIFY2(e.Message.startsWith(userHive + ":4:"), qPrintable(e.Message));
    }
    // The refused write must not have replaced the file with an empty or partly read one.
    QCOMPARE(ReadBytes(userHive), broken);
}

// The rows fix which root supplies the folder and its two flags: the user's, unless the machine's
// key asks for shared files. Values are taken from one root and not mixed, in the order folder,
// site flag, device flag, and a value of the wrong type ends the reading.
void tst_CommonNetUnit::pathSetting_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path"); // @DOCS@ the documents folder, @TMP@ a fresh folder
    QTest::addColumn<bool>("site");
    QTest::addColumn<bool>("device");

    const QString key = OrvixRegistryKey;
    const QString userPath = R"("AppDataPath"="@TMP@/user")";
    const QString machinePath = R"("AppDataPath"="@TMP@/machine")";
    const QString shared = R"("UseSharedFiles"=dword:00000001)";

    QTest::newRow("nothing stored") << ""
                                    << "" << key << "AppDataPath"
                                    << "@DOCS@/Orvix/app_data" << false << false;
    QTest::newRow("user's folder") << userPath + "\n\"SiteNameAsDirectory\"=dword:00000001"
                                   << machinePath << key << "AppDataPath"
                                   << "@TMP@/user" << true << false;
    // With sharing on, the user's values are not consulted: the user's site flag 1 is ignored and
    // site stays false, while the machine's device flag 2 counts as true because it is not zero.
    QTest::newRow("shared: machine's folder only")
        << userPath + "\n\"SiteNameAsDirectory\"=dword:00000001"
        << shared + "\n" + machinePath + "\n\"DeviceNameAsDirectory\"=dword:00000002" << key
        << "AppDataPath"
        << "@TMP@/machine" << false << true;
    QTest::newRow("shared without the folder: default, not the user's")
        << userPath << shared << key << "AppDataPath"
        << "@DOCS@/Orvix/app_data" << false << false;
    QTest::newRow("sharing off") << userPath
                                 << R"("UseSharedFiles"=dword:00000000)" + QString("\n") +
                                        machinePath
                                 << key << "appdatapath"
                                 << "@TMP@/user" << false << false;
    // The switch has to be a number: stored as the string "1" it counts as off, and the user's
    // folder is used.
    QTest::newRow("sharing stored as a string")
        << userPath << R"("UseSharedFiles"="1")" + QString("\n") + machinePath << key
        << "AppDataPath"
        << "@TMP@/user" << false << false;
    QTest::newRow("sharing asked of the user is not looked at")
        << shared + "\n" + userPath << machinePath << key << "AppDataPath"
        << "@TMP@/user" << false << false;
    // The stored site flag is 1, yet false is expected: the folder of the wrong type stops the
    // reading before the flag, and the default folder is given.
    QTest::newRow("folder of the wrong type ends the reading")
        << "" << shared + "\n\"AppDataPath\"=dword:00000001\n\"SiteNameAsDirectory\"=dword:00000001"
        << key << "AppDataPath"
        << "@DOCS@/Orvix/app_data" << false << false;
    // The device flag 1 is not reached, because the site flag before it is a string. The folder,
    // read earlier, is kept.
    QTest::newRow("flag of the wrong type keeps the folder")
        << R"("AppDataPath"="@TMP@/user")" + QString("\n\"SiteNameAsDirectory\"=\"1\"\n"
                                                     "\"DeviceNameAsDirectory\"=dword:00000001")
        << "" << key << "AppDataPath"
        << "@TMP@/user" << false << false;
    QTest::newRow("one trailing separator removed") << R"("AppDataPath"="@TMP@/user/")"
                                                    << "" << key << "AppDataPath"
                                                    << "@TMP@/user" << false << false;
    QTest::newRow("only one trailing separator removed") << R"("AppDataPath"="@TMP@/user//")"
                                                         << "" << key << "AppDataPath"
                                                         << "@TMP@/user/" << false << false;
    // Removing the one separator from "/" leaves nothing, and the empty result is not replaced by
    // the default folder.
    QTest::newRow("lone separator becomes empty") << R"("AppDataPath"="/")"
                                                  << "" << key << "AppDataPath"
                                                  << "" << false << false;
    QTest::newRow("other name, nothing stored") << ""
                                                << "" << key << "LogPath"
                                                << "" << false << false;
    QTest::newRow("other name, stored") << R"("LogPath"="@TMP@/logs")"
                                        << "" << key << "LogPath"
                                        << "@TMP@/logs" << false << false;
    // Without a key nothing can be read, so the result is the default that belongs to the name.
    QTest::newRow("empty key") << userPath << ""
                               << ""
                               << "SettingsPath"
                               << "@DOCS@/Orvix/settings" << false << false;
}

void tst_CommonNetUnit::pathSetting()
{
    QFETCH(QString, user);
    QFETCH(QString, machine);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(bool, site);
    QFETCH(bool, device);

    const QString temp = m_temp->path();
    Store(user.replace("@TMP@", temp), machine.replace("@TMP@", temp));
    path.replace("@TMP@", temp).replace("@DOCS@", DocumentsFolder());

    // The flags start as the opposite of what is expected, so one that the call leaves unset fails
    // the comparison.
    bool gotSite = !site, gotDevice = !device;
    QString gotPath = "previous";
    GetPathSetting(key, name, gotSite, gotDevice, gotPath);
    QCOMPARE(gotPath, path);
    QCOMPARE(gotSite, site);
    QCOMPARE(gotDevice, device);
    // The call also creates the folder it gives. An empty path names no folder, so there is
    // nothing to look for.
    if (!path.isEmpty())
        QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
    // Nothing else was made: only the folder given (and the documents folder's own parents).
    const QStringList made = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Rows that store both a user and a machine folder would show two entries if the losing one
    // had been made as well.
    QVERIFY(made.size() <= 1);
    if (!path.startsWith(temp))
        QCOMPARE(made, QStringList());
}

// Rows with written set to false are checked in the reading direction only: they are spellings
// that the reader accepts or ignores, but that are not produced when writing.
void tst_CommonNetUnit::fontStyleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("written"); // the text is the one written for the style

    QTest::newRow("none") << "[]" << 0 << true;
    QTest::newRow("bold and underline") << "[Bold,Underline]" << int(fsBold | fsUnderline) << true;
    QTest::newRow("all") << "[Bold,Italic,Underline,StrikeOut]"
                         << int(fsBold | fsItalic | fsUnderline | fsStrikeOut) << true;
    QTest::newRow("strike-out alone") << "[StrikeOut]" << int(fsStrikeOut) << true;
    QTest::newRow("blanks, no brackets") << "Italic Bold" << int(fsBold | fsItalic) << false;
    QTest::newRow("word only") << "StrikeOut" << int(fsStrikeOut) << false;
    // Style names are matched with their exact case, unlike registry value names, so neither word
    // sets a style.
    QTest::newRow("other case") << "[bold,ITALIC]" << 0 << false;
    QTest::newRow("empty") << "" << 0 << false;
}

void tst_CommonNetUnit::fontStyleText()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(bool, written);

    QCOMPARE(int(TextToFontStyle(text)), style);
    if (written)
        QCOMPARE(FontStyleToText(TFontStyles(style)), text);
}

void tst_CommonNetUnit::fontRoundTrip()
{
    TFont font;
    font.SetName("DejaVu Serif");
    font.SetSize(11);
    font.SetStyle(fsBold | fsUnderline);
    font.SetColor(0x00336699);
    font.SetCharset(EASTEUROPE_CHARSET);

    TRegistry reg;
    // The second argument creates the key, which init has removed together with the hive.
    QVERIFY(reg.OpenKey(OrvixRegistryKey + "\\SiteList", true));
    RegWriteFont(reg, "SiteListFont", font);
    // The list is compared in order, so the font's values must also be listed in this sequence.
    QCOMPARE(reg.GetValueNames(),
             QStringList({"SiteListFontName", "SiteListFontSize", "SiteListFontStyle",
                          "SiteListFontColor", "SiteListFontCharset"}));
    QCOMPARE(reg.ReadString("SiteListFontStyle"), QString("[Bold,Underline]"));
    // The key is still open here, so the write has to reach the hive file without waiting for the
    // key to be closed.
    const QByteArray hive = ReadBytes(RegistryHiveFile(HKEY_CURRENT_USER));
    QVERIFY2(hive.contains("\"SiteListFontColor\"=dword:00336699\n"), hive.constData());

    TFont back;
    RegReadFont(reg, "SiteListFont", back);
    QVERIFY(back == font);
}

void tst_CommonNetUnit::fontReadFailures_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error"); // class name, empty: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("color");

    // The leading line break lets this be appended to a name line; the first row, which has no
    // name, cuts it off with mid(1).
    const QString tail = "\n\"FSize\"=dword:0000000c\n\"FColor\"=dword:00ff0000";
    // A missing name or style is tolerated and the font keeps what it had, while size 0x0c = 12
    // and the colour are still taken over.
    QTest::newRow("name and style missing") << tail.mid(1) + "\n\"FCharset\"=dword:00000000"
                                            << ""
                                            << "Initial" << 12 << 0xff0000;
    // A missing size raises. The name, read before it, has already reached the font, while size
    // and colour keep their initial values.
    QTest::newRow("size missing") << R"("FName"="Courier")"
                                  << "ERegistryException"
                                  << "Courier" << 7 << 0x0000ff;
    QTest::newRow("size as a string")
        << R"("FName"="Courier")" + QString("\n\"FSize\"=\"12\"") << "ERegistryException"
        << "Courier" << 7 << 0x0000ff;
    // The style is read after the size and before the colour: size 12 has been applied when the
    // error comes, the colour has not.
    QTest::newRow("style as a number")
        << R"("FName"="Courier")" + QString("\n\"FSize\"=dword:0000000c\n\"FStyle\"=dword:00000001")
        << "ERegistryException"
        << "Courier" << 12 << 0x0000ff;
    // 0x12c is 300, more than a byte holds. The charset is read last, so the name, size and colour
    // have been applied by then.
    QTest::newRow("charset out of range")
        << R"("FName"="Courier")" + tail + "\n\"FCharset\"=dword:0000012c"
        << "ERangeError"
        << "Courier" << 12 << 0xff0000;
}

void tst_CommonNetUnit::fontReadFailures()
{
    QFETCH(QString, stored);
    QFETCH(QString, error);
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, color);

    Store(stored, "");
    TFont font;
    // These starting values differ from the stored ones, so the comparisons below show how far the
    // reading got before it stopped.
    font.SetName("Initial");
    font.SetSize(7);
    font.SetStyle(fsItalic);
    font.SetColor(0x0000ff);
    TRegistry reg(KEY_READ);
    QVERIFY(reg.OpenKeyReadOnly(OrvixRegistryKey));
    // An error name left empty in the row matches the empty string that ClassOf returns when
    // nothing is raised.
    QCOMPARE(ClassOf([&] { RegReadFont(reg, "F", font); }), error);
    QCOMPARE(font.Name(), name);
    QCOMPARE(font.Size(), size);
    QCOMPARE(font.Color(), color);
}

QTEST_MAIN(tst_CommonNetUnit)

#include "tst_CommonNetUnit.moc"
