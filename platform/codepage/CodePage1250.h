#pragma once
// Text of the Central European Windows code page (1250), in which the relays' old logs and
// the site configuration were written on Polish Windows machines, decoded to Unicode and
// encoded back.

#include <QByteArray>
#include <QString>

// Decodes Length bytes. The five byte values the code page leaves unassigned become the C1
// control characters of the same number, as Windows itself decodes them, so no byte is lost.
QString Windows1250ToUnicode(const char *Data, qsizetype Length);
inline QString Windows1250ToUnicode(const QByteArray &Bytes)
{
    return Windows1250ToUnicode(Bytes.constData(), Bytes.size());
}

// One byte per character. A character the code page lacks becomes "?", as the system's own
// conversion writes it, so that a text never grows or shifts; a character outside the basic
// plane is one "?". The C1 controls that decoding gives for the five unassigned bytes encode
// back to those bytes, so every byte string survives decoding and encoding.
QByteArray UnicodeToWindows1250(QStringView Text);

// Decodes Length bytes straight to UTF-8 at Out, which must have room for 3 bytes per byte;
// returns the end of what was written. The same characters as Windows1250ToUnicode.
char *Windows1250ToUtf8(const char *Data, qsizetype Length, char *Out);
