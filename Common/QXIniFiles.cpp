/*
 * Keeps an ini file as sections of raw text lines and stores fonts in it. The constructor hands
 * the file name to the base class and sorts its lines into sections once; the section readers then
 * work on that memory. The font methods go through the inherited string and integer accessors,
 * five keys to a font, and the style methods turn a set of flags into words and back through one
 * shared table.
 */
#include "QXIniFiles.h"

namespace {

// The name of a line is the text before its first "=", blanks included; a line without "="
// has an empty name but is never found by name.
QString LineName(const QString &line)
{
    // The first "=" decides, so "a =b=c" gives "a " with its blank. Without the test, left(-1)
    // would return the whole line as its name.
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.left(equals);
}

struct TStyleWord {
    TFontStyle Style;
    const char16_t *Word;
};

// Reading and writing both walk this table, so a word changed here no longer matches styles
// already stored. Its order is the order of the words in a written value.
constexpr TStyleWord StyleWords[] = {
    {fsBold, u"Bold"},
    {fsItalic, u"Italic"},
    {fsUnderline, u"Underline"},
    {fsStrikeOut, u"StrikeOut"},
};

} // namespace

TQXMemIniFile::TQXMemIniFile(const QString &FileName)
    : TCustomMemIniFile(FileName, TTextEncoding::Utf8)
{
    LoadValues();
}

TQXMemIniFile::~TQXMemIniFile() = default;

void TQXMemIniFile::LoadValues()
{
    QStringList *current = nullptr;
    for (const QString &line : FileLines()) {
        // Empty lines are not stored, while a line of blanks is. Lines ahead of the first header
        // have no section to join and are dropped.
        if (line.isEmpty())
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']'))
            current = &AddSection(line.mid(1, line.size() - 2));
        else if (current)
            current->append(line);
    }
}

void TQXMemIniFile::ReadSection(const QString &Section, QStringList &Strings) const
{
    Strings.clear();
    if (const TSection *section = FindSection(Section)) {
        for (const QString &line : section->Lines)
            Strings.append(LineName(line));
    }
}

void TQXMemIniFile::ReadSections(QStringList &Strings) const
{
    Strings.clear();
    for (const TSection &section : Sections())
        Strings.append(section.Name);
}

TFontStyles TQXMemIniFile::ReadFontStyle(const QString &Section, const QString &Ident,
                                         TFontStyles Default) const
{
    QString text;
    try {
        text = ReadString(Section, Ident, QString());
    } catch (const Exception &) {
        // The caller's style stands when the value cannot be read at all; a value that is
        // merely missing means no style.
        return Default;
    }
    // Starts with no style, so an empty text yields none. The search is case-sensitive: "[Bold
    // Italic]" gives fsBold and fsItalic, "[bold]" nothing.
    TFontStyles style;
    for (const TStyleWord &word : StyleWords) {
        if (text.contains(QStringView(word.Word)))
            style |= word.Style;
    }
    return style;
}

void TQXMemIniFile::WriteFontStyle(const QString &Section, const QString &Ident, TFontStyles Style)
{
    QStringList words;
    for (const TStyleWord &word : StyleWords) {
        if (Style.testFlag(word.Style))
            words.append(QString::fromUtf16(word.Word));
    }
    WriteString(Section, Ident, u'[' + words.join(u' ') + u']');
}

// Font's present values serve as the defaults, so a missing entry leaves that value alone, except
// that a missing style entry clears the style.
void TQXMemIniFile::ReadFont(const QString &Section, const QString &Prefix, TFont &Font) const
{
    Font.SetName(ReadString(Section, Prefix + QStringLiteral("Name"), Font.Name()));
    Font.SetSize(ReadInteger(Section, Prefix + QStringLiteral("Size"), Font.Size()));
    Font.SetStyle(ReadFontStyle(Section, Prefix + QStringLiteral("Style"), Font.Style()));
    Font.SetColor(ReadInteger(Section, Prefix + QStringLiteral("Color"), Font.Color()));
    Font.SetCharset(ReadInteger(Section, Prefix + QStringLiteral("Charset"), Font.Charset()));
}

void TQXMemIniFile::WriteFont(const QString &Section, const QString &Prefix, const TFont &Font)
{
    WriteString(Section, Prefix + QStringLiteral("Name"), Font.Name());
    WriteInteger(Section, Prefix + QStringLiteral("Size"), Font.Size());
    WriteFontStyle(Section, Prefix + QStringLiteral("Style"), Font.Style());
    WriteInteger(Section, Prefix + QStringLiteral("Color"), Font.Color());
    WriteInteger(Section, Prefix + QStringLiteral("Charset"), Font.Charset());
}
