#pragma once
// Small text routines of the print engine, bit tests on 32-bit words, and the date-time texts
// of the XML files and the old event logs. Positions count from 1 and lengths count
// characters, not bytes. Date texts are built and read with fixed formats, whatever the
// user's locale.

#include "vcl/DateTime.h"

#include <QChar>
#include <QFontMetrics>
#include <QString>
#include <functional>

// Every occurrence of OldText, searched from left to right; replaced text is not searched
// again. An empty OldText leaves S as it is.
QString ReplaceAll(const QString &S, const QString &OldText, const QString &NewText);
QString CharString(QChar Ch, int Count);
QString RepeatChar(QChar Ch, int Count);
// Position of the N-th occurrence (overlapping ones count), 0 when there is none.
int NthPos(const QString &SubText, const QString &S, int N);

// The characters S shows with the symbol markup: a "$~" piece ("$~" letter "$") shows one.
// Never negative, even for a stray "$~" that shows nothing.
int VisibleLength(const QString &S);

// Filling and centring count visible characters and never cut S.
QString PadLeftWith(QChar Ch, const QString &S, int Width);
QString PadRightWith(QChar Ch, const QString &S, int Width);
QString PadLeft(const QString &S, int Width);
QString PadRight(const QString &S, int Width);
QString CenterText(const QString &S, int Width);
// Each TAB becomes exactly N blanks (no tab stops); N 0 removes it.
QString ExpandTabs(const QString &S, int N);

// S when it fits in MaxWidth pixels, otherwise S cut at the end and followed by "..."
// ("..." alone when nothing else fits).
using TTextWidthFunc = std::function<int(const QString &)>;
QString FitTextToWidth(const QString &S, const TTextWidthFunc &TextWidth, int MaxWidth);
QString FitTextToWidth(const QString &S, const QFontMetrics &Metrics, int MaxWidth);

// Bit 0 is the lowest, 31 the highest; a bit outside 0 to 31 is never set, and setting one
// changes nothing.
bool TestFlagBit(int Value, int Bit);
void SetFlagBit(int &Value, int Bit, bool On);

// Only true on one family of an operating system this program does not run on.
bool IsWinXP();

// "yyyy-MM-ddThh:mm:ss" with ".zzz" when WithMSec; false for the value 0 (S unchanged) and
// for a value outside the calendar (S empty).
bool DateTimeToXMLText(TDateTime Value, QString &S, bool WithMSec);
// The reverse of DateTimeToXMLText; a text without "T" is rejected, one ending in "T" gives
// the date alone. On failure Value is 0.
bool XMLTextToDateTime(const QString &S, TDateTime &Value);
// "yyyy-MM-ddThh:mm:ss.zzz" followed by the offset of the local zone now in force ("+01:00")
// when ApplyLocalBias and that offset is not 0, else by "Z".
QString XMLTimeText(TDateTime Value, bool ApplyLocalBias);
// "yyyy.MM.dd hh:mm:ss,zzz" of the old event logs; the time may be missing. On failure Value
// is 0.
bool ParseLogTimestamp(const QString &S, TDateTime &Value);

// Field Index (from 0) of S split at Delimiter; empty when there is no such field.
QString GetDelimitedField(const QString &S, QChar Delimiter, int Index);
// S without one trailing separator ("/" or "\"); a 1-character text and a drive root such as
// "C:\" stay as they are.
QString RemoveTrailingBackslash(const QString &S);
