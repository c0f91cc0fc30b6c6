#include "locale/Locales.h"

#include <QtTest>

class tst_Locales : public QObject {
    Q_OBJECT

private slots:
    void abbreviations_data();
    void abbreviations();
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
    QTest::newRow("unknown") << 9999 << "";
    QTest::newRow("zero") << 0 << "";
}

void tst_Locales::abbreviations()
{
    QFETCH(int, locale);
    QFETCH(QString, abbreviation);
    QCOMPARE(GetLocaleAbbrevLangName(LCID(locale)), abbreviation);
}

QTEST_GUILESS_MAIN(tst_Locales)
#include "tst_Locales.moc"
