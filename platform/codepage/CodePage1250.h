#pragma once
// Text of the Central European Windows code page (1250), in which the relays' old logs were
// written on Polish Windows machines, decoded to Unicode.

#include <QString>

// Decodes Length bytes. The five byte values the code page leaves unassigned become the C1
// control characters of the same number, as Windows itself decodes them, so no byte is lost.
QString Windows1250ToUnicode(const char *Data, qsizetype Length);
inline QString Windows1250ToUnicode(const QByteArray &Bytes)
{
    return Windows1250ToUnicode(Bytes.constData(), Bytes.size());
}
// Decodes Length bytes straight to UTF-8 at Out, which must have room for 3 bytes per byte;
// returns the end of what was written. The same characters as Windows1250ToUnicode.
char *Windows1250ToUtf8(const char *Data, qsizetype Length, char *Out);
