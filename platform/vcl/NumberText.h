#pragma once
// Numbers as text the way the desktop class library writes and reads them. Only the decimal
// separator follows the locale (the program's default QLocale); the minus sign, the digits and
// the exponent letter "E" are always the ASCII ones, so a text written here reads back here.

#include <QChar>
#include <QString>

enum TFloatFormat { ffGeneral, ffExponent, ffFixed };

// The decimal separator of the program's default locale.
QChar DecimalSeparator();

// Decimal integer with optional leading blanks and sign; false on anything else or on a value
// outside the 32-bit range.
bool TryStrToInt(const QString &S, int &Value);
// As ini files hold integers: decimal as TryStrToInt, or hexadecimal after "$", "0x" or "0X"
// (at most 32 bits, as TryHexToInt), an optional sign and leading blanks in front of either.
bool TryPrefixedStrToInt(const QString &S, int &Value);
// Hexadecimal digits only (no prefix, no sign, no blanks), at most 32 bits: values above
// 7FFFFFFF wrap to negative numbers, as the two's complement that IntToHex writes.
bool TryHexToInt(const QString &S, int &Value);
// Upper-case hexadecimal of the 32-bit two's complement, at least Digits digits.
QString IntToHex(int Value, int Digits);

// General: the shorter of fixed and scientific notation with Precision significant digits,
// trailing zeros dropped, scientific with at least Digits exponent digits (0 to 4).
// Exponent: d.ddd...E+dd with Precision significant digits and at least Digits exponent digits.
// Fixed: Digits digits after the separator; a number with more integer digits than Precision
// is written in the general notation instead. Precision is limited to the 15 digits that a
// double holds exactly, Digits to 0..18 (fixed) or 0..4 (exponents). Not-a-number is "NAN",
// the infinities "INF" and "-INF".
QString FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                    QChar Separator = DecimalSeparator());
// Blanks, sign, digits with at most one Separator, an optional exponent (E or e, sign, digits),
// blanks. False for anything else and for a number too large for a double; a number too small
// for one reads as zero. NAN and INF are not read here.
bool TextToFloat(const QString &S, double &Value, QChar Separator = DecimalSeparator());
