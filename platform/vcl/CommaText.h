#pragma once
// Comma text, the class library's notation for a list of strings in one text: the channels
// hand their choice lists over in it, and the site manager takes them apart again.

#include <QString>
#include <QStringList>

// The items separated by commas. An item holding a blank, a comma, a double quote or a
// control character is put between double quotes, its double quotes doubled; a list of one
// empty item is "\"\"" (the bare empty text is the list without items).
QString StringsToCommaText(const QStringList &Items);

// The list a comma text stands for. Items are separated by commas and, outside double
// quotes, by blanks and control characters, which are otherwise dropped around items. A
// quoted item keeps its commas and blanks, and a doubled double quote in it is one. Two
// commas in a row and a comma at the end stand for an empty item, so that every list
// StringsToCommaText makes comes back as it was; the empty text is no item.
QStringList CommaTextToStrings(const QString &Text);

// Whether the list a comma text stands for has an item at Index, and that item, as
// CommaTextToStrings gives it, in Item (untouched when there is none). The walk ends at the
// item, and no other item is made: a channel's choice lists are read for their chosen item
// alone.
bool CommaTextItemAt(const QString &Text, qsizetype Index, QString &Item);

// The position of the first item of the list a comma text stands for that equals Value in any
// case, and that item as the list spells it in Item; -1 (Item untouched) when none does. No
// other item is made.
qsizetype CommaTextIndexOf(const QString &Text, QStringView Value, QString &Item);
