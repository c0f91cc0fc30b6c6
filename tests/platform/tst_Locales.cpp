/*
 * Checks how numeric Windows locale ids map to three-letter language names, to locale names and to
 * the Qt translation that gets installed. Two tables feed the tests, and the second test changes
 * the application's translation, which stays in force from row to row, so it sets a known language
 * before each switch.
 */
#include "locale/Locales.h"

#include <QtTest>

class tst_Locales : public QObject {
    Q_OBJECT

private slots:
    void abbreviations_data();
    void abbreviations();
    void qtCatalogues_data();
    void qtCatalogues();
};

void tst_Locales::abbreviations_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<QString>("abbreviation");
    QTest::newRow("Polish") << 1045 << "PLK";
    QTest::newRow("English (United States)") << 1033 << "ENU";
    QTest::newRow("English (United Kingdom)") << 2057 << "ENG";
    QTest::newRow("German") << 1031 << "DEU";
    QTest::newRow("French") << 1036 << "FRA";
    QTest::newRow("Russian") << 1049 << "RUS";
    QTest::newRow("Czech") << 1029 << "CSY";
    QTest::newRow("Slovak") << 1051 << "SKY";
    QTest::newRow("Ukrainian") << 1058 << "UKR";
    QTest::newRow("Italian") << 1040 << "ITA";
    QTest::newRow("Hungarian") << 1038 << "HUN";
    // An id that is not known gives an empty text, not an error.
    QTest::newRow("unknown") << 9999 << "";
    QTest::newRow("zero") << 0 << "";
}

void tst_Locales::abbreviations()
{
    QFETCH(int, locale);
    QFETCH(QString, abbreviation);
    QCOMPARE(GetLocaleAbbrevLangName(LCID(locale)), abbreviation);
}

void tst_Locales::qtCatalogues_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cancel"); // Qt's "Cancel" once the catalogue is in
    QTest::newRow("Polish") << 1045 << "pl_PL" << QStringLiteral("Anuluj");
    // de_CH is expected to show the German text, so the language alone is enough to find a
    // catalogue.
    QTest::newRow("German (Switzerland): the language's catalogue")
        << 2055 << "de_CH" << QStringLiteral("Abbrechen");
    QTest::newRow("Czech") << 1029 << "cs_CZ" << QString::fromUtf8("Zrušit");
    QTest::newRow("English (United Kingdom)") << 2057 << "en_GB" << QStringLiteral("Cancel");
    // Without a translation Qt returns the source text, here "Cancel".
    QTest::newRow("unknown: Qt's own texts") << 9999 << "" << QStringLiteral("Cancel");
}

void tst_Locales::qtCatalogues()
{
    QFETCH(int, locale);
    QFETCH(QString, name);
    QFETCH(QString, cancel);
    QCOMPARE(GetLocaleName(LCID(locale)), name);
    // Each choice replaces the one before: Polish first, so that a locale without a catalogue
    // shows it leaves none behind.
    QVERIFY(InstallQtTranslation(LOCALE_POLISH));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));
    // The result is not checked, as the table has rows without a catalogue. The text shown
    // afterwards decides.
    InstallQtTranslation(LCID(locale));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
}

QTEST_GUILESS_MAIN(tst_Locales)
#include "tst_Locales.moc"
