// The XML data file: what reaches the disk and when, its exact layout, the header and the
// product version lookup, element search, damaged files without a display, characters XML
// cannot carry, and a write that fails half-way.

#include "QXVerInfo.h"
#include "qxXMLVORN.h"
#include "registry/Registry.h"
#include "support/OutsideTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A file that cannot be opened gives a marker text, which keeps it distinct from an empty file in
// comparisons.
QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The Qt checks return only from this helper when they fail; the test is marked as failed but its
// next statements still run.
void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

// Tells whether a file was replaced by a new one even if the bytes are equal. It gives 0 when the
// file cannot be examined.
ino_t InodeOf(const QString &Path)
{
    struct stat st;
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The test program's own version numbers and title: the defaults of the lookup.
struct TOwnVersion {
    QString Title, Major, Minor, Build;
};

// Reads the numbers at run time so the expectations follow the program's own version. The release
// number is fetched because the call requires it, but it is not part of the result.
TOwnVersion OwnVersion()
{
    int major, minor, release, build;
    QString title;
    GetAppVersionNumbers(major, minor, release, build, title);
    return {title, QString::number(major), QString::number(minor), QString::number(build)};
}

const QString ProductKey = QStringLiteral("\\Software\\Kolmar\\Orvix");

} // namespace

// The tests build, load and save documents through TqxXMLVORN and then compare the bytes on disk,
// the files in the directory or the error text. Many depend on object lifetime, since a document
// may be written by SaveDocument or by the destructor, and inner blocks mark where it ends. Before
// each test, init() supplies an empty directory and removes the product key, so neither files nor
// registry values carry over. The registry directory itself is set once and serves the whole run.
class tst_qxXMLVORN : public QObject {
    Q_OBJECT

    QTemporaryDir m_registry;
    // Held by pointer so that init() can swap it; resetting it deletes the previous directory
    // together with its files.
    QScopedPointer<QTemporaryDir> m_dir;

    QString Path(const QString &Name) const { return m_dir->filePath(Name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_registry.isValid());
        // This has to be set before init() first creates a TRegistry, so it belongs in the step
        // that runs once ahead of all tests.
        qputenv("ORVIX_REGISTRY_DIR", m_registry.path().toLocal8Bit());
    }

    void init()
    {
        // Qt calls init() before each data row as well as before each plain test, so rows of one
        // test do not see each other's files.
        m_dir.reset(new QTemporaryDir);
        TRegistry machine;
        machine.RootKey = HKEY_LOCAL_MACHINE;
        // The result is not checked, because before the first test there is no such key to delete.
        machine.DeleteKey(ProductKey);
    }

    void newDocumentIsWrittenOnlyBySave()
    {
        const QString path = Path("new.xml");
        {
            TqxXMLVORN xml(path);
            // Constructing the object for a missing file creates the document in memory only.
            QVERIFY(!QFile::exists(path));
            xml.Document->DocumentElement().AddChild(QStringLiteral("Data"));
            xml.SaveDocument();
            // Equal content would hide a second write, so the inode is compared: a save that puts
            // a new file in place of the old one would change it.
            const ino_t written = InodeOf(path);
            QVERIFY(written != 0);
            // Nothing changed since: nothing is written, neither now nor at destruction.
            xml.SaveDocument();
            QCOMPARE(InodeOf(path), written);
        }
        const QByteArray bytes = ReadAll(path);
        const TOwnVersion own = OwnVersion();
        // The save time differs on each run and is matched by its form alone, down to milliseconds
        // and zone. The title is escaped because it may hold characters special to a regular
        // expression. Passing all four values to one arg call replaces the markers in a single
        // pass, so a percent sign in the title cannot be taken for a marker.
        const QRegularExpression layout(
            QStringLiteral("^<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\n"
                           "<VORN>\n"
                           "\t<Header version=\"1\" revision=\"0\">\n"
                           "\t\t<SaveTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"
                           "(Z|[+-]\\d\\d:\\d\\d)</SaveTime>\n"
                           "\t\t<Application version=\"%2\" revision=\"%3\" build=\"%4\">%1"
                           "</Application>\n"
                           "\t</Header>\n"
                           "\t<Data/>\n"
                           "</VORN>\n$")
                .arg(QRegularExpression::escape(own.Title), own.Major, own.Minor, own.Build));
        QVERIFY2(layout.match(QString::fromUtf8(bytes)).hasMatch(), bytes.constData());
    }

    // A loaded file that is not changed is not saved; when the object goes, the file is
    // written once more in the system's layout, its content (no header added) as it was.
    void loadedFileKeepsItsContent()
    {
        const QString path = Path("old.xml");
        WriteAll(path, "<VORN>\n    <Data  a=\"1\"   b=\"2\">x</Data>\n</VORN>");
        {
            TqxXMLVORN xml(path, false, false);
            // No change has been made, so this call leaves the bytes as they were; the rewriting
            // seen below comes from the destructor.
            xml.SaveDocument();
            QCOMPARE(ReadAll(path),
                     QByteArray("<VORN>\n    <Data  a=\"1\"   b=\"2\">x</Data>\n</VORN>"));
        }
        // The declaration, the tab and the final line end are new and the extra blanks between
        // attributes are gone, but no "Header" has been added.
        QCOMPARE(ReadAll(path), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<VORN>\n\t<Data a=\"1\" b=\"2\">x</Data>\n</VORN>\n"));
        const QByteArray before = ReadAll(path);
        {
            // The second argument opens the document read-only, and its destruction must leave the
            // file's content alone.
            TqxXMLVORN xml(path, true, false);
        }
        QCOMPARE(ReadAll(path), before);
    }

    void missingHeaderComesFirst()
    {
        const QString path = Path("noheader.xml");
        WriteAll(path, "<VORN><Data/></VORN>");
        {
            TqxXMLVORN xml(path, false, false);
            // This change makes the save go ahead. The header that is then added goes in front of
            // "Data", not behind the newest element.
            xml.Document->DocumentElement().AddChild(QStringLiteral("More"));
            xml.SaveDocument();
        }
        TqxXMLVORN xml(path, true, false);
        const TXMLNode first = xml.Document->DocumentElement().FirstChild();
        QCOMPARE(first.NodeName(), QStringLiteral("Header"));
        QCOMPARE(first.NextSibling().NodeName(), QStringLiteral("Data"));
        QCOMPARE(first.NextSibling().NextSibling().NodeName(), QStringLiteral("More"));
    }

    void readOnlyNeedsTheFile()
    {
        const QString path = Path("absent.xml");
        // The read-only argument decides: a missing file is an error whether or not a new document
        // is allowed.
        for (bool newDocument : {false, true}) {
            try {
                TqxXMLVORN xml(path, true, newDocument);
                QFAIL("no error");
            } catch (const Exception &e) {
                QCOMPARE(e.Message, QStringLiteral("Brak pliku \"%1\".").arg(path));
            }
        }
    }

    // Without a display the back-up dialog cannot ask: the caller gets a clear error and the
    // file stays where it is, with no back-up made.
    void damagedFileWithoutDisplay_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Holds the extra line that the message carries when the XML parses but has the wrong
        // root; for text that does not parse it stays empty.
        QTest::addColumn<QString>("detail");
        QTest::newRow("not well-formed") << QByteArray("<VORN><a></VORN>") << QString();
        QTest::newRow("not XML at all") << QByteArray("2008.03.15 12:00:00|x|y|") << QString();
        // Element names are case-sensitive, so "vorn" does not pass for "VORN".
        QTest::newRow("root of another name")
            << QByteArray("<?xml version=\"1.0\"?><vorn/>")
            << QStringLiteral("\nBłąd struktury pliku xml (brak węzła \"VORN\").");
    }

    void damagedFileWithoutDisplay()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, detail);
        const QString path = Path("bad.xml");
        WriteAll(path, content);
        try {
            TqxXMLVORN xml(path, false, false);
            QFAIL("no error");
        } catch (const EAbort &) {
            // Handlers are tried in order, so this one stands ahead of the general handler, which
            // might otherwise take a silent abort for the expected error.
            QFAIL("silent abort without asking");
        } catch (const Exception &e) {
            // Only the start is compared, up to the blank line; what follows is checked just for
            // the phrase about the missing screen.
            QVERIFY2(e.Message.startsWith(
                         QStringLiteral("Plik \"%1\" nie jest poprawnym plikiem xml.").arg(path) +
                         detail + QStringLiteral("\n\n")),
                     qPrintable(e.Message));
            QVERIFY2(e.Message.contains(QStringLiteral("bez ekranu")), qPrintable(e.Message));
        }
        QCOMPARE(ReadAll(path), content);
        // Listing the whole directory shows that neither a back-up nor any other file was left
        // beside the original.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"bad.xml"});
    }

    void findNodeRecursive()
    {
        const QString path = Path("find.xml");
        WriteAll(path, "<VORN><A><X id=\"deep\"/><B><Y id=\"b\"/></B></A><X id=\"direct\"/>"
                       "<C><Y id=\"c\"/></C></VORN>");
        TqxXMLVORN xml(path, true, false);
        // A direct child wins over a deeper element that comes first.
        QCOMPARE(xml.FindNodeRecursive(TXMLNode(), "X").Attribute("id"), QStringLiteral("direct"));
        // Otherwise depth first, in document order.
        QCOMPARE(xml.FindNodeRecursive(TXMLNode(), "Y").Attribute("id"), QStringLiteral("b"));
        const TXMLNode a = xml.FindNodeRecursive(TXMLNode(), "A");
        // The search stays below the given node: from "A" the deep "X" is found although the root
        // has a direct one, and "C", a sibling of "A", is not found.
        QCOMPARE(xml.FindNodeRecursive(a, "X").Attribute("id"), QStringLiteral("deep"));
        QVERIFY(xml.FindNodeRecursive(a, "C").IsNull());
        // The third argument says whether the element may be missing: true gives a null node,
        // false raises the structure error.
        QVERIFY(xml.FindNodeChecked(a, "Missing", true).IsNull());
        try {
            xml.FindNodeChecked(a, "Missing", false);
            QFAIL("no error");
        } catch (const Exception &e) {
            QVERIFY2(e.Message.contains(
                         QStringLiteral("Błąd struktury pliku xml (brak węzła \"Missing\").")),
                     qPrintable(e.Message));
        }
    }

    void productVersion_data()
    {
        QTest::addColumn<QStringList>("registry"); // name=value; name=#number for a DWORD
        QTest::addColumn<QByteArray>("versionLog");
        QTest::addColumn<QStringList>("expected"); // product, version, revision, build
        const TOwnVersion own = OwnVersion();
        const QString title = own.Title;
        QTest::newRow("no product key")
            << QStringList() << QByteArray() << QStringList{title, own.Major, own.Minor, own.Build};
        // Once the key is read through, a missing build gives an empty text, not the program's own
        // build number. A version without a point gets revision 0.
        QTest::newRow("key without build values")
            << QStringList{"Version=5"} << QByteArray() << QStringList{title, "5", "0", ""};
        // One part that is not a number sets both to 0, so the valid 5 is dropped as well.
        QTest::newRow("version not a number")
            << QStringList{"Version=5.x"} << QByteArray() << QStringList{title, "0", "0", ""};
        // The parts are read as whole numbers: "07" becomes 7 and "10" stays 10, as it is not a
        // decimal fraction.
        QTest::newRow("leading zero")
            << QStringList{"Version=07.10"} << QByteArray() << QStringList{title, "7", "10", ""};
        // The split gives "2" and "3.4"; the second is not a whole number, so both become 0.
        QTest::newRow("only the first point splits")
            << QStringList{"Version=2.3.4"} << QByteArray() << QStringList{title, "0", "0", ""};
        // The key has no version here, so the program's own version and revision remain while the
        // name and build come from the registry.
        QTest::newRow("UpBuild before Build")
            << QStringList{"ProductName=Orvix", "UpBuild=12", "Build=7"} << QByteArray()
            << QStringList{"Orvix", own.Major, own.Minor, "12"};
        QTest::newRow("empty UpBuild falls back to Build")
            << QStringList{"UpBuild=", "Build=7"} << QByteArray()
            << QStringList{title, own.Major, own.Minor, "7"};
        // The name is read before the version, whose number type stops the reading. The build is
        // therefore never reached and keeps the program's own value, unlike in the rows where it
        // ends up empty.
        QTest::newRow("value of another type ends the reading")
            << QStringList{"ProductName=Orvix", "Version=#5", "Build=7"} << QByteArray()
            << QStringList{"Orvix", own.Major, own.Minor, own.Build};
        // Values in the section "[Application]" win over the registry, and the version 9 under
        // "[Other]" is ignored. Blanks around the equals sign are dropped, "04" becomes 4, and
        // upbuild 44 is preferred to build 40.
        QTest::newRow("version log replaces, upbuild over build")
            << QStringList{"ProductName=Orvix", "Version=2.1", "Build=7"}
            << QByteArray("[Other]\nversion=9\n[Application]\nProductName = Orvix Pro\n"
                          "version=3\nrevision=04\nbuild=40\nupbuild=44\n")
            << QStringList{"Orvix Pro", "3", "4", "44"};
        // Section and value names are matched without regard to case. What the log does not
        // mention keeps its registry value, here 2 and 1.
        QTest::newRow("version log build, registry version")
            << QStringList{"Version=2.1"} << QByteArray("[application]\nBUILD=40\n")
            << QStringList{title, "2", "1", "40"};
        // The bad revision from the log also sets the version 2 from the registry to 0, while the
        // build 7 is untouched.
        QTest::newRow("version log revision not a number")
            << QStringList{"Version=2.1", "Build=7"} << QByteArray("[Application]\nrevision=b\n")
            << QStringList{title, "0", "0", "7"};
    }

    void productVersion()
    {
        QFETCH(QStringList, registry);
        QFETCH(QByteArray, versionLog);
        QFETCH(QStringList, expected);
        // With both empty the key is not created at all, which is the case the first row needs.
        if (!registry.isEmpty() || !versionLog.isEmpty()) {
            TRegistry machine;
            machine.RootKey = HKEY_LOCAL_MACHINE;
            QVERIFY(machine.OpenKey(ProductKey, true));
            if (!versionLog.isEmpty()) {
                WriteAll(Path("Orvix_version.log"), versionLog);
                // The log is looked up by way of this value, so it must name the directory the
                // file was just written to, with its final slash.
                machine.WriteString("InstallPath", m_dir->path() + QLatin1Char('/'));
            }
            for (const QString &entry : registry) {
                const QString name = entry.section('=', 0, 0);
                // Takes everything behind the first equals sign, so "UpBuild=" stores an empty
                // text rather than leaving the value out.
                const QString value = entry.section('=', 1);
                if (value.startsWith('#'))
                    machine.WriteInteger(name, value.mid(1).toInt());
                else
                    machine.WriteString(name, value);
            }
        }
        TqxXMLVORN xml(Path("v.xml"));
        QString product, version, revision, build;
        xml.ReadProductVersion(product, version, revision, build);
        // The extra parentheses keep the commas of the braced list from being read as separate
        // macro arguments.
        QCOMPARE((QStringList{product, version, revision, build}), expected);
    }

    // Control characters and lone surrogates become U+FFFD: the file always parses.
    void charactersXmlCannotCarry()
    {
        const QString path = Path("chars.xml");
        // The mix has two control characters, a lone surrogate and a noncharacter, then tab, CR
        // and LF, which XML allows, and one more control character.
        const QString bad = QStringLiteral("a") + QChar(0x01) + QChar(0x1F) + QChar(0xD800) +
                            QChar(0xFFFE) + QStringLiteral("\t\r\n") + QChar(0x10) +
                            QStringLiteral("z");
        // Each bad character is replaced one for one, so the length stays 10. Tab, CR and LF must
        // come back exactly, although an XML parser turns unescaped ones in an attribute into
        // blanks and an unescaped CR LF in text into LF.
        const QString good = QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFD\t\r\n\uFFFDz");
        {
            TqxXMLVORN xml(path);
            const TXMLNode node = xml.Document->DocumentElement().AddChild("T");
            node.SetAttribute("v", bad);
            node.SetText(bad);
            xml.SaveDocument();
        }
        QVERIFY_OUTSIDE_TOOLS({QStringLiteral("xmllint")});
        QProcess lint;
        // With --noout the tool only parses the file, so exit code 0 means that a second,
        // independent parser accepts it.
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        QVERIFY(lint.waitForFinished(60000));
        QCOMPARE(lint.exitCode(), 0);
        TqxXMLVORN xml(path, true, false);
        const TXMLNode node = xml.FindNodeRecursive(TXMLNode(), "T");
        QCOMPARE(node.Attribute("v"), good);
        QCOMPARE(node.Text(), good);
    }

    void backupNameHasDayBeforeMonth()
    {
        // 15 March 2024 at 14:25:30 gives 2024, 15, 03 and then 142530.
        QCOMPARE(TqxXMLVORN::BackupFileName("/d/a.xml",
                                            QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30))),
                 QStringLiteral("/d/a.xml.20241503142530.bak"));
        // 2 November becomes "0211", which could be misread as 11 February. The single-digit parts
        // show the padding with zeros.
        QCOMPARE(TqxXMLVORN::BackupFileName("b.xml", QDateTime(QDate(2024, 11, 2), QTime(3, 4, 5))),
                 QStringLiteral("b.xml.20240211030405.bak"));
    }

    void moveToBackup()
    {
        const QString path = Path("a.xml");
        const QDateTime time(QDate(2024, 3, 15), QTime(14, 25, 30));
        const QString backup = Path("a.xml.20241503142530.bak");
        WriteAll(path, "damaged");
        WriteAll(backup, "older back-up");
        // A back-up of the same name already exists and is replaced, as the comparison below
        // shows.
        QVERIFY(TqxXMLVORN::MoveToBackup(path, time));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(ReadAll(backup), QByteArray("damaged"));
        // Something that cannot be replaced stands in the way: the file stays.
        WriteAll(path, "damaged again");
        QVERIFY(QFile::remove(backup));
        // A directory that is not empty cannot be replaced by renaming a file onto it, so the move
        // is bound to fail.
        QVERIFY(QDir().mkpath(backup + "/inside"));
        QVERIFY(!TqxXMLVORN::MoveToBackup(path, time));
        QCOMPARE(ReadAll(path), QByteArray("damaged again"));
    }

    // A write cut off by the file-size limit leaves the old file whole and no temporary file.
    void failedSaveKeepsOldFile()
    {
        const QString path = Path("keep.xml");
        const QByteArray old = "<VORN><Old/></VORN>";
        WriteAll(path, old);
        TqxXMLVORN xml(path, false, false);
        const TXMLNode root = xml.Document->DocumentElement();
        // The texts alone make 100000 characters, far above the limit of 10000 bytes set below, so
        // the write is sure to be cut off.
        for (int i = 0; i < 2000; ++i)
            root.AddChild("Item").SetText(QString(50, QLatin1Char('x')));
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a file grows past the limit. Ignored, it
        // lets the write fail with an error that the save can report.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so the process may raise the limit
        // again afterwards.
        small.rlim_cur = 10000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The message is kept for later, because a failed check returns from the test at once.
        // Made before the limit and the signal handler are restored, such a check would leave both
        // changed for the rest of the run.
        QString message;
        try {
            xml.SaveDocument();
        } catch (const EWriteError &e) {
            message = e.Message;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        // If nothing was thrown the message is still empty and this check fails too.
        QVERIFY2(message.startsWith(QStringLiteral("Błąd zapisu pliku \"%1\"").arg(path)),
                 qPrintable(message));
        QCOMPARE(ReadAll(path), old);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"keep.xml"});
        // The document still holds the changes: a later save can succeed.
        xml.SaveDocument();
        // With the limit lifted the whole document is written, which its size of over 100000 bytes
        // confirms.
        QVERIFY(ReadAll(path).size() > 100000);
    }
};

QTEST_GUILESS_MAIN(tst_qxXMLVORN)
#include "tst_qxXMLVORN.moc"
