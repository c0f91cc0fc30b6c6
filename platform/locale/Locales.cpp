#include "locale/Locales.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <atomic>
#include <memory>

namespace {

struct TLocaleEntry {
    LCID Locale;
    const char *Abbreviation;
    // The language and country as Qt's catalogues are named after them.
    const char *Name;
};

// The languages a resource file may exist for; the letters are the ones the settings and the
// file names of the resource files have always used.
constexpr TLocaleEntry LocaleTable[] = {
    {1026, "BGR", "bg_BG"}, // Bulgarian
    {1029, "CSY", "cs_CZ"}, // Czech
    {1030, "DAN", "da_DK"}, // Danish
    {1031, "DEU", "de_DE"}, // German (Germany)
    {1032, "ELL", "el_GR"}, // Greek
    {1033, "ENU", "en_US"}, // English (United States)
    {1035, "FIN", "fi_FI"}, // Finnish
    {1036, "FRA", "fr_FR"}, // French (France)
    {1038, "HUN", "hu_HU"}, // Hungarian
    {1040, "ITA", "it_IT"}, // Italian (Italy)
    {1043, "NLD", "nl_NL"}, // Dutch (Netherlands)
    {1044, "NOR", "nb_NO"}, // Norwegian (Bokmal)
    {1045, "PLK", "pl_PL"}, // Polish
    {1046, "PTB", "pt_BR"}, // Portuguese (Brazil)
    {1048, "ROM", "ro_RO"}, // Romanian
    {1049, "RUS", "ru_RU"}, // Russian
    {1050, "HRV", "hr_HR"}, // Croatian
    {1051, "SKY", "sk_SK"}, // Slovak
    {1053, "SVE", "sv_SE"}, // Swedish
    {1055, "TRK", "tr_TR"}, // Turkish
    {1058, "UKR", "uk_UA"}, // Ukrainian
    {1059, "BEL", "be_BY"}, // Belarusian
    {1060, "SLV", "sl_SI"}, // Slovenian
    {1061, "ETI", "et_EE"}, // Estonian
    {1062, "LVI", "lv_LV"}, // Latvian
    {1063, "LTH", "lt_LT"}, // Lithuanian
    {2055, "DES", "de_CH"}, // German (Switzerland)
    {2057, "ENG", "en_GB"}, // English (United Kingdom)
    {2070, "PTG", "pt_PT"}, // Portuguese (Portugal)
    {3079, "DEA", "de_AT"}, // German (Austria)
    {3082, "ESN", "es_ES"}, // Spanish (Spain)
};

const TLocaleEntry *FindLocale(LCID Locale)
{
    for (const TLocaleEntry &entry : LocaleTable)
        if (entry.Locale == Locale)
            return &entry;
    return nullptr;
}

// The catalogue of Qt's own texts that the application holds; none before the first choice.
std::unique_ptr<QTranslator> &QtCatalogue()
{
    static std::unique_ptr<QTranslator> catalogue;
    return catalogue;
}

} // namespace

QString GetLocaleAbbrevLangName(LCID Locale)
{
    const TLocaleEntry *entry = FindLocale(Locale);
    return entry ? QString::fromLatin1(entry->Abbreviation) : QString();
}

QString GetLocaleName(LCID Locale)
{
    const TLocaleEntry *entry = FindLocale(Locale);
    return entry ? QString::fromLatin1(entry->Name) : QString();
}

namespace {

std::atomic<int> Generation{0};

} // namespace

int TranslationGeneration()
{
    return Generation.load(std::memory_order_acquire);
}

void NoteTranslationsChanged()
{
    Generation.fetch_add(1, std::memory_order_acq_rel);
}

bool InstallQtTranslation(LCID Locale)
{
    std::unique_ptr<QTranslator> &catalogue = QtCatalogue();
    if (catalogue) {
        QCoreApplication::removeTranslator(catalogue.get());
        catalogue.reset();
        NoteTranslationsChanged();
    }
    const QString name = GetLocaleName(Locale);
    if (name.isEmpty() || !QCoreApplication::instance())
        return false;
    // The standard dialogs, buttons and shortcuts take their texts from qtbase: the colour,
    // font and file dialogs and the buttons' "OK", "Cancel" and the like.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(name), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    catalogue = std::move(translator);
    NoteTranslationsChanged();
    return true;
}
