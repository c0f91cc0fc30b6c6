#include "locale/Locales.h"

namespace {

struct TLocaleEntry {
    LCID Locale;
    const char *Abbreviation;
};

// The languages a resource file may exist for; the letters are the ones the settings and the
// file names of the resource files have always used.
constexpr TLocaleEntry LocaleTable[] = {
    {1026, "BGR"}, // Bulgarian
    {1029, "CSY"}, // Czech
    {1030, "DAN"}, // Danish
    {1031, "DEU"}, // German (Germany)
    {1032, "ELL"}, // Greek
    {1033, "ENU"}, // English (United States)
    {1035, "FIN"}, // Finnish
    {1036, "FRA"}, // French (France)
    {1038, "HUN"}, // Hungarian
    {1040, "ITA"}, // Italian (Italy)
    {1043, "NLD"}, // Dutch (Netherlands)
    {1044, "NOR"}, // Norwegian (Bokmal)
    {1045, "PLK"}, // Polish
    {1046, "PTB"}, // Portuguese (Brazil)
    {1048, "ROM"}, // Romanian
    {1049, "RUS"}, // Russian
    {1050, "HRV"}, // Croatian
    {1051, "SKY"}, // Slovak
    {1053, "SVE"}, // Swedish
    {1055, "TRK"}, // Turkish
    {1058, "UKR"}, // Ukrainian
    {1059, "BEL"}, // Belarusian
    {1060, "SLV"}, // Slovenian
    {1061, "ETI"}, // Estonian
    {1062, "LVI"}, // Latvian
    {1063, "LTH"}, // Lithuanian
    {2055, "DES"}, // German (Switzerland)
    {2057, "ENG"}, // English (United Kingdom)
    {2070, "PTG"}, // Portuguese (Portugal)
    {3079, "DEA"}, // German (Austria)
    {3082, "ESN"}, // Spanish (Spain)
};

} // namespace

QString GetLocaleAbbrevLangName(LCID Locale)
{
    for (const TLocaleEntry &entry : LocaleTable)
        if (entry.Locale == Locale)
            return QString::fromLatin1(entry.Abbreviation);
    return QString();
}
