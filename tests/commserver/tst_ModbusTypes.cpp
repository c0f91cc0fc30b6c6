// The name tables of the channel settings.

#include "ModbusTypes.h"
#include "locale/Locales.h"

#include <QTranslator>
#include <QtTest>

#include <thread>

// A translation of the parity names alone, as a language's catalogue would give them.
class TParityTranslator : public QTranslator {
public:
    // The base class reports empty until a catalogue is loaded, and installing an empty translator
    // sends no LanguageChange event.
    bool isEmpty() const override { return false; }
    QString translate(const char *Context, const char *Source, const char *, int) const override
    {
        // The context is checked first, so the same words in another context keep their source
        // text.
        if (qstrcmp(Context, "ModbusTypes") != 0)
            return QString();
        if (qstrcmp(Source, "None") == 0)
            return QStringLiteral("Brak");
        if (qstrcmp(Source, "Odd") == 0)
            return QStringLiteral("Nieparzysta");
        // A null string tells Qt that this translator has no entry. With no other translator it
        // falls back to the source text, so "Even" stays "Even".
        return QString();
    }
};

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the rows,
// and its namesake then runs once per row.
class tst_ModbusTypes : public QObject {
    Q_OBJECT

private slots:
    void tables_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // The empty fourth name counts: a list of three would fail the comparison.
        QTest::newRow("interface types")
            << InterfaceTypeNames() << QStringList{"RS232/RS485", "MODEM", "TCP/IP", ""};
        QTest::newRow("modes") << ModbusModeNames() << QStringList{"ASCII", "RTU", "USER"};
        QTest::newRow("baud rates")
            << BaudRateNames()
            << QStringList{"110",    "300",    "600",    "1200",  "2400",  "4800",
                           "9600",   "14400",  "19200",  "38400", "56000", "57600",
                           "115200", "128000", "256000", "Custom"};
        QTest::newRow("parity") << ParityNames()
                                << QStringList{"None", "Odd", "Even", "Mark", "Space"};
        QTest::newRow("data bits") << DataBitsNames() << QStringList{"4", "5", "6", "7", "8"};
        // "1,5" is one entry with a decimal comma, not two.
        QTest::newRow("stop bits") << StopBitsNames() << QStringList{"1", "1,5", "2"};
        QTest::newRow("auto-disconnect")
            << AutoDisconnectNames() << QStringList{"Nigdy",   "1 [min]",  "2 [min]",  "3 [min]",
                                                    "5 [min]", "10 [min]", "15 [min]", "30 [min]"};
        QTest::newRow("dial types") << DialTypeNames() << QStringList{"Impulsowy", "Tonowy"};
    }

    void tables()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QCOMPARE(names, expected);
    }

    // The lists are made once per translation: one that comes or goes is seen at the next
    // request, on every thread.
    void listsFollowTheTranslation()
    {
        // Each call asks from a new thread, which has made no list before. The join comes before
        // the return, so the captured reference stays valid and the list is complete.
        const auto parityOnThread = [] {
            QStringList names;
            std::thread([&names] { names = ParityNames(); }).join();
            return names;
        };
        // Asking before the translator is installed makes the untranslated list exist, so the
        // later checks prove that it is replaced.
        QCOMPARE(ParityNames().value(0), QStringLiteral("None"));
        QCOMPARE(parityOnThread().value(0), QStringLiteral("None"));
        TParityTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // The note follows the installation, so the next request builds its list with the new
        // translator in place.
        NoteTranslationsChanged();
        QCOMPARE(ParityNames().mid(0, 3), (QStringList{"Brak", "Nieparzysta", "Even"}));
        QCOMPARE(parityOnThread().value(0), QStringLiteral("Brak"));
        QCoreApplication::removeTranslator(&translator);
        NoteTranslationsChanged();
        QCOMPARE(ParityNames().value(0), QStringLiteral("None"));
    }

    void stripDevicePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("prefix") << "\\\\.\\COM10"
                                << "COM10";
        QTest::newRow("none") << "COM1"
                              << "COM1";
        QTest::newRow("prefix alone") << "\\\\.\\"
                                      << "";
        // Two prefixes in a row lose only the first four characters: \\.\\\.\COM1 becomes
        // \\.\COM1.
        QTest::newRow("only once") << "\\\\.\\\\\\.\\COM1"
                                   << "\\\\.\\COM1";
        QTest::newRow("not at the start") << "x\\\\.\\COM1"
                                          << "x\\\\.\\COM1";
    }

    void stripDevicePrefix()
    {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        QCOMPARE(StripDevicePrefix(text), stripped);
    }
};

// This main creates a QCoreApplication, which installTranslator() needs, and no GUI, so the test
// runs without a display.
QTEST_GUILESS_MAIN(tst_ModbusTypes)
#include "tst_ModbusTypes.moc"
