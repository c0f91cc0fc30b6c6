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
