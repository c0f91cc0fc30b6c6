#pragma once
// Text of the Central European Windows code page (1250), in which the relays' old logs and
// the site configuration were written on Polish Windows machines, decoded to Unicode and
// encoded back.

#include <QByteArray>
#include <QString>

// The characters of the bytes 0x80 to 0xFF; below them the code page is ASCII. The five
// unassigned bytes hold the C1 control characters of the same number.
extern const char16_t Windows1250UpperHalf[128];

// Decodes Length bytes. The five byte values the code page leaves unassigned become the C1
// control characters of the same number, as Windows itself decodes them, so no byte is lost.
QString Windows1250ToUnicode(const char *Data, qsizetype Length);
inline QString Windows1250ToUnicode(const QByteArray &Bytes)
{
    return Windows1250ToUnicode(Bytes.constData(), Bytes.size());
}

// A relay's text in a block of Length bytes: up to the block's first zero byte, the whole block
// when it holds none.
QString Windows1250BlockText(const char *Data, qsizetype Length);
inline QString Windows1250BlockText(QByteArrayView Bytes)
{
    return Windows1250BlockText(Bytes.data(), Bytes.size());
}

// One byte per character. A character the code page lacks becomes "?", as the system's own
// conversion writes it, so that a text never grows or shifts; a character outside the basic
// plane is one "?". The C1 controls that decoding gives for the five unassigned bytes encode
// back to those bytes, so every byte string survives decoding and encoding.
QByteArray UnicodeToWindows1250(QStringView Text);

// Whether the code page has a byte for the character: ASCII, the upper half's characters and
// the C1 controls of the five unassigned bytes. A surrogate is never held.
bool InWindows1250(char16_t Character);
// The position of the first character of Text that the code page lacks (a surrogate pair
// counts as one, at its first half), or -1 when it holds them all.
qsizetype FirstOutsideWindows1250(QStringView Text);

// Whether Data is UTF-8 holding at least one character beyond ASCII: a file without a
// byte-order mark that some editor saved as UTF-8. Text of the one-byte code pages with
// letters beyond ASCII is almost never valid UTF-8 as well.
bool IsUtf8BeyondAscii(QByteArrayView Data);

// Decodes Length bytes straight to UTF-8 at Out, which must have room for 3 bytes per byte;
// returns the end of what was written. The same characters as Windows1250ToUnicode.
char *Windows1250ToUtf8(const char *Data, qsizetype Length, char *Out);
