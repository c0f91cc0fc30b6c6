#pragma once
// Locales by their numeric identifiers as the settings store them (1045 Polish, 1033 English
// (United States), ...), with the three-letter language abbreviations that name the language
// resource files ("PLK", "ENU", ...).

#include <QString>
#include <cstdint>

using LCID = std::uint32_t;

constexpr LCID LOCALE_POLISH = 1045;

// The three-letter abbreviation of the locale's language; empty for a locale not in the table.
QString GetLocaleAbbrevLangName(LCID Locale);
// The locale's language and country as Qt names them ("pl_PL", "de_CH"); empty for a locale
// not in the table.
QString GetLocaleName(LCID Locale);

// Makes the catalogue of Qt's own texts (standard dialogs and buttons) the one of Locale's
// language, in place of the catalogue chosen before. False when Qt has no catalogue for it or
// no application exists; Qt's own (English) texts are shown then.
bool InstallQtTranslation(LCID Locale);

// Grows each time a translation comes into the program or leaves it: a text translated at
// another count may be stale. Every place that installs or removes a translator notes it.
int TranslationGeneration();
void NoteTranslationsChanged();
