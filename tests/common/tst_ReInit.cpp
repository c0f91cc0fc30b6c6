/*
 * Tests changing the program's language while it runs: which library file belongs to a locale,
 * whether it loads, and whether open windows take over its texts. Two small forms, one derived
 * from the other, are registered as form resources and note each reading of their texts in
 * readOrder, which lets the tests check how often and in what order that happens. The chosen
 * language and its library are shared by the whole process, so init sets Polish again before each
 * test.
 */
#include "ReInit.h"

#include "qxBaseFrm.h"
#include "version/VersionResource.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

// The build puts two resource files beside this program: common_tst_ReInit.ENU (English) and
// common_tst_ReInit.DE (German, found through the two-letter fallback of 1031). The German
// one lacks the text "Liczba urządzeń".

// The classes whose form resources were read, in order.
static QStringList readOrder;

// Polish source texts serve as translation keys, so changing one here also breaks the match with
// the entries in both resource files.
class TTestBaseForm : public TqxBaseForm {
    Q_OBJECT

public:
    TTestBaseForm()
    {
        auto *central = new QWidget(this);
        m_layout = new QVBoxLayout(central);
        Heading = new QLabel(central);
        m_layout->addWidget(Heading);
        setCentralWidget(central);
        // Must come last, because it writes to Heading. The qualified name makes the constructor
        // read this class's part and no other.
        TTestBaseForm::ReadFormTexts();
    }
    // Sets the texts of this class only. The derived form's function doesn't call it, so whoever
    // reloads a whole form has to call both, base first.
    void ReadFormTexts()
    {
        readOrder << QStringLiteral("TTestBaseForm");
        setWindowTitle(tr("Okno bazowe"));
        Heading->setText(tr("Nagłówek"));
    }

    QLabel *Heading;

protected:
    QVBoxLayout *m_layout;
};

class TTestListForm : public TTestBaseForm {
    Q_OBJECT

public:
    TTestListForm()
    {
        Count = new QLabel(this);
        m_layout->addWidget(Count);
        // The base constructor has already read its part by now, so this replaces the caption
        // "Okno bazowe" with the list's own.
        TTestListForm::ReadFormTexts();
    }
    void ReadFormTexts()
    {
        readOrder << QStringLiteral("TTestListForm");
        setWindowTitle(tr("Lista urządzeń"));
        Count->setText(tr("Liczba urządzeń"));
    }

    QLabel *Count;
};

// The constants exist so that registration runs during static initialisation, before main and
// before a form can be created.
static const bool baseRegistered = RegisterFormResource(&TTestBaseForm::ReadFormTexts);
static const bool listRegistered = RegisterFormResource(&TTestListForm::ReadFormTexts);

namespace {

QString Beside(const QString &extension)
{
    return ProgramFileName() + u'.' + extension;
}

} // namespace

class TestReInit : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and, for those with data, before each row.
    void init();
    void libraryNames_data();
    void libraryNames();
    void onlySoundLibrariesLoad_data();
    void onlySoundLibrariesLoad();
    void localeChoosesLibrary_data();
    void localeChoosesLibrary();
    void switchingAgainFreesPreviousLibrary();
    void openWindowsShowNewLanguage();
    void formWithoutResourceKeepsItsTexts();
};

void TestReInit::init()
{
    QString fileName;
    LoadLocaleResourceModule(LOCALE_POLISH, fileName);
    // Cleared last, so that a test starts with an empty record whatever the change of language has
    // read.
    readOrder.clear();
}

// The three-letter name comes first and the two-letter one is the fallback, so the order of the
// list matters.
void TestReInit::libraryNames_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("locale");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no extension") << "/opt/orvix/maldren" << 1031
                                  << QStringList{QStringLiteral("/opt/orvix/maldren.DEU"),
                                                 QStringLiteral("/opt/orvix/maldren.DE")};
    // Just the file name's extension is replaced; the dot in the folder name orvix.1 must not be
    // taken for the start of one.
    QTest::newRow("extension replaced, dotted folder kept")
        << "/opt/orvix.1/portiva.bin" << 1033
        << QStringList{QStringLiteral("/opt/orvix.1/portiva.ENU"),
                       QStringLiteral("/opt/orvix.1/portiva.EN")};
    // The dot at the start of .tool begins the name, so the abbreviation is appended instead of
    // replacing everything after it.
    QTest::newRow("hidden file keeps its name")
        << "/opt/.tool" << 1045
        << QStringList{QStringLiteral("/opt/.tool.PLK"), QStringLiteral("/opt/.tool.PL")};
    QTest::newRow("locale without abbreviation") << "/opt/orvix/maldren" << 9999 << QStringList{};
}

void TestReInit::libraryNames()
{
    QFETCH(QString, program);
    QFETCH(int, locale);
    QFETCH(QStringList, names);
    QCOMPARE(ResourceLibraryNames(program, LCID(locale)), names);
}

// The file names "garbage" and "cut" are markers: the test creates those files itself in a
// temporary folder.
void TestReInit::onlySoundLibrariesLoad_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("loads");
    QTest::newRow("resource file")
        << Beside(QStringLiteral("ENU")) << LOAD_LIBRARY_AS_DATAFILE << true;
    // The same sound file as in the row above, so the missing flag alone must cause the refusal.
    QTest::newRow("not as data file") << Beside(QStringLiteral("ENU")) << 0u << false;
    QTest::newRow("program without translation")
        << ProgramFileName() << LOAD_LIBRARY_AS_DATAFILE << false;
    QTest::newRow("missing") << Beside(QStringLiteral("XYZ")) << LOAD_LIBRARY_AS_DATAFILE << false;
    QTest::newRow("not an ELF file")
        << QStringLiteral("garbage") << LOAD_LIBRARY_AS_DATAFILE << false;
    QTest::newRow("translation cut short")
        << QStringLiteral("cut") << LOAD_LIBRARY_AS_DATAFILE << false;
}

void TestReInit::onlySoundLibrariesLoad()
{
    QFETCH(QString, file);
    QFETCH(unsigned, flags);
    QFETCH(bool, loads);
    QTemporaryDir folder;
    if (file == QLatin1String("garbage")) {
        file = folder.filePath(file);
        // The file object goes out of scope at the end of this branch, which flushes and closes it
        // before the library is loaded.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The first byte equals that of the ELF magic and the second doesn't, so a look at one
        // byte isn't enough to refuse the file.
        out.write(QByteArray(4096, '\x7f'));
    } else if (file == QLatin1String("cut")) {
        // The section table lies at the end of the file: without it the file is damaged.
        QFile in(Beside(QStringLiteral("ENU")));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray whole = in.readAll();
        file = folder.filePath(file);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(whole.left(whole.size() - 100));
    }
    const HMODULE module = LoadLibraryEx(file, flags);
    QCOMPARE(module != 0, loads);
    if (module) {
        QCOMPARE(GetModuleFileName(module), file);
        QVERIFY(FreeLibrary(module));
        // After release the handle no longer leads to a name; the tests below use this to see that
        // a library was freed.
        QVERIFY(GetModuleFileName(module).isEmpty());
    }
}

void TestReInit::localeChoosesLibrary_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("heading");
    QTest::newRow("three letters") << 1033 << Beside(QStringLiteral("ENU")) << "Heading";
    // There is no .DEU file beside the program, so the search goes on to .DE.
    QTest::newRow("two letters") << 1031 << Beside(QStringLiteral("DE"))
                                 << QStringLiteral(u"Überschrift");
    // Without a library for the locale the program itself serves as the resource module, and the
    // Polish source texts show through.
    QTest::newRow("no library") << 1036 << ProgramFileName() << QStringLiteral(u"Nagłówek");
    QTest::newRow("Polish") << 1045 << ProgramFileName() << QStringLiteral(u"Nagłówek");
    QTest::newRow("unknown locale") << 9999 << ProgramFileName() << QStringLiteral(u"Nagłówek");
}

void TestReInit::localeChoosesLibrary()
{
    QFETCH(int, locale);
    QFETCH(QString, fileName);
    QFETCH(QString, heading);
    QString loaded;
    const HMODULE module = LoadLocaleResourceModule(LCID(locale), loaded);
    // Even an unknown locale gives a valid module, because the program's own handle is the
    // fallback.
    QVERIFY(module != 0);
    QCOMPARE(loaded, fileName);
    QCOMPARE(FindResourceHInstance(HInstance()), module);
    QCOMPARE(module == HInstance(), fileName == ProgramFileName());
    // translate returns the source text when no installed translation has it, which is why Polish
    // needs no library.
    QCOMPARE(QCoreApplication::translate("TTestBaseForm", "Nagłówek"), heading);
}

void TestReInit::switchingAgainFreesPreviousLibrary()
{
    QString fileName;
    QVERIFY(SwitchLanguage(1033, fileName));
    const HMODULE english = FindResourceHInstance(HInstance());
    QCOMPARE(QCoreApplication::translate("TTestListForm", "Liczba urządzeń"),
             QStringLiteral("Number of devices"));

    QVERIFY(SwitchLanguage(1031, fileName));
    const HMODULE german = FindResourceHInstance(HInstance());
    // The new library must not get the old handle value again, or the next check would find the
    // German file's name under english.
    QVERIFY(german != english);
    QVERIFY(GetModuleFileName(english).isEmpty());
    // Nothing of the English translation is left: a text only it had is back in Polish.
    QCOMPARE(QCoreApplication::translate("TTestListForm", "Liczba urządzeń"),
             QStringLiteral(u"Liczba urządzeń"));
    QCOMPARE(QCoreApplication::translate("TTestListForm", "Lista urządzeń"),
             QStringLiteral(u"Geräteliste"));

    // Going back to Polish loads no library but must still free the German one.
    QVERIFY(SwitchLanguage(LOCALE_POLISH, fileName));
    QCOMPARE(FindResourceHInstance(HInstance()), HInstance());
    QVERIFY(GetModuleFileName(german).isEmpty());
    QCOMPARE(QCoreApplication::translate("TTestListForm", "Lista urządzeń"),
             QStringLiteral(u"Lista urządzeń"));
}

void TestReInit::openWindowsShowNewLanguage()
{
    TTestListForm list;
    // This window is never shown, yet its caption must change too: being created is enough.
    TTestBaseForm base;
    list.show();
    QCOMPARE(list.windowTitle(), QStringLiteral(u"Lista urządzeń"));
    // The constructors above have already noted their own readings, which would spoil the counts
    // below.
    readOrder.clear();

    QString fileName;
    QVERIFY(SwitchLanguage(1033, fileName));
    // The base class's part is read first; the derived class's caption then wins.
    QCOMPARE(list.windowTitle(), QStringLiteral("Device list"));
    QCOMPARE(list.Heading->text(), QStringLiteral("Heading"));
    QCOMPARE(list.Count->text(), QStringLiteral("Number of devices"));
    QCOMPARE(base.windowTitle(), QStringLiteral("Base window"));
    QCOMPARE(readOrder.count(QStringLiteral("TTestListForm")), 1);
    // Once as the base part of list and once for the window base itself.
    QCOMPARE(readOrder.count(QStringLiteral("TTestBaseForm")), 2);
    QVERIFY(readOrder.indexOf(QStringLiteral("TTestBaseForm")) <
            readOrder.indexOf(QStringLiteral("TTestListForm")));

    QVERIFY(SwitchLanguage(LOCALE_POLISH, fileName));
    QCOMPARE(list.windowTitle(), QStringLiteral(u"Lista urządzeń"));
    QCOMPARE(list.Count->text(), QStringLiteral(u"Liczba urządzeń"));
}

void TestReInit::formWithoutResourceKeepsItsTexts()
{
    QWidget plain;
    plain.setWindowTitle(QStringLiteral("Bez zasobu"));
    // Neither the widget's class nor the form name in the next line has a registered resource, so
    // both calls return false and, as the last check shows, leave the caption alone.
    QVERIFY(!ReloadInheritedResources(&plain, &QWidget::staticMetaObject));
    QVERIFY(!ReloadComponentResource(QStringLiteral("TNoSuchForm"), 0, &plain));
    TTestListForm list;
    // Reading stops below the root class: with the base form as root only the list's own
    // part is read.
    readOrder.clear();
    // The root class itself is excluded, so the base form's part isn't read although it is
    // registered.
    QVERIFY(ReloadInheritedResources(&list, &TTestBaseForm::staticMetaObject));
    QCOMPARE(readOrder, QStringList{QStringLiteral("TTestListForm")});
    QCOMPARE(plain.windowTitle(), QStringLiteral("Bez zasobu"));
}

QTEST_MAIN(TestReInit)
#include "tst_ReInit.moc"
