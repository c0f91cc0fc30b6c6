#include "QXIniFiles.h"

#include <QFileInfo>

namespace {

// The name of a line is the text before its first "=", blanks included; a line without "="
// has an empty name but is never found by name.
QString LineName(const QString &line)
{
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.left(equals);
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct TStyleWord {
    TFontStyle Style;
    const char16_t *Word;
};

constexpr TStyleWord StyleWords[] = {
    {fsBold, u"Bold"},
    {fsItalic, u"Italic"},
    {fsUnderline, u"Underline"},
    {fsStrikeOut, u"StrikeOut"},
};

} // namespace

TQXMemIniFile::TQXMemIniFile(const QString &FileName) : TCustomIniFile(FileName)
{
    LoadValues();
}

TQXMemIniFile::~TQXMemIniFile() = default;

void TQXMemIniFile::LoadValues()
{
    m_sections.clear();
    if (FileName().isEmpty() || !QFileInfo::exists(FileName()))
        return;
    TSection *current = nullptr;
    for (const QString &line : LoadLines(FileName())) {
        if (line.isEmpty())
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            m_sections.append({line.mid(1, line.size() - 2), {}});
            current = &m_sections.last();
        } else if (current) {
            current->Lines.append(line);
        }
    }
}

const TQXMemIniFile::TSection *TQXMemIniFile::FindSection(const QString &Section) const
{
    for (const TSection &section : m_sections) {
        if (SameName(section.Name, Section))
            return &section;
    }
    return nullptr;
}

TQXMemIniFile::TSection *TQXMemIniFile::FindSection(const QString &Section)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(Section));
}

qsizetype TQXMemIniFile::IndexOfName(const QStringList &Lines, const QString &Ident)
{
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const qsizetype equals = Lines[i].indexOf(u'=');
        if (equals >= 0 && SameName(Lines[i].left(equals), Ident))
            return i;
    }
    return -1;
}

QString TQXMemIniFile::ReadString(const QString &Section, const QString &Ident,
                                  const QString &Default) const
{
    const TSection *section = FindSection(Section);
    if (!section)
        return Default;
    const qsizetype index = IndexOfName(section->Lines, Ident);
    if (index < 0)
        return Default;
    const QString &line = section->Lines[index];
    return line.mid(line.indexOf(u'=') + 1);
}

void TQXMemIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    CheckLineText(Section, Ident, Value);
    const QString line = Ident + u'=' + Value;
    TSection *section = FindSection(Section);
    if (!section) {
        m_sections.append({Section, {}});
        section = &m_sections.last();
    }
    const qsizetype index = IndexOfName(section->Lines, Ident);
    if (index < 0)
        section->Lines.append(line);
    else
        section->Lines[index] = line;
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
    for (const TSection &section : m_sections)
        Strings.append(section.Name);
}

void TQXMemIniFile::ReadSectionValues(const QString &Section, QStringList &Strings) const
{
    Strings.clear();
    if (const TSection *section = FindSection(Section))
        Strings = section->Lines;
}

void TQXMemIniFile::EraseSection(const QString &Section)
{
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (SameName(m_sections[i].Name, Section)) {
            m_sections.removeAt(i);
            return;
        }
    }
}

void TQXMemIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    if (TSection *section = FindSection(Section)) {
        const qsizetype index = IndexOfName(section->Lines, Ident);
        if (index >= 0)
            section->Lines.removeAt(index);
    }
}

void TQXMemIniFile::UpdateFile()
{
    QStringList lines;
    for (const TSection &section : m_sections) {
        lines.append(u'[' + section.Name + u']');
        lines.append(section.Lines);
        lines.append(QString());
    }
    SaveLines(FileName(), lines);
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
