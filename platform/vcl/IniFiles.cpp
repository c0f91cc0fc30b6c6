#include "vcl/IniFiles.h"

#include "codepage/CodePage1250.h"
#include "vcl/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int HexDigit(QChar c)
{
    if (IsDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool HexToInt(QStringView digits, int &value)
{
    if (digits.size() > 8)
        return false;
    std::uint32_t result = 0;
    for (QChar c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        result = (result << 4) | std::uint32_t(digit);
    }
    // Eight hex digits cover the whole 32 bits, so a colour with its high bit set reads back
    // as the negative number it is.
    value = int(result);
    return true;
}

bool DecimalToInt(QStringView text, int &value)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return false;
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        result = result * 10 + (text[i].unicode() - u'0');
        if (result > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return false;
    value = int(result);
    return true;
}

bool TextToInt(const QString &text, int &value)
{
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        return HexToInt(QStringView(text).mid(2), value);
    return DecimalToInt(text, value);
}

bool IniTextToFloat(QString text, double &value)
{
    text = text.trimmed();
    if (text.count(u',') + text.count(u'.') > 1)
        return false;
    text.replace(u',', u'.');
    bool ok = false;
    const double result = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

// The case-folded name to look up, without a copy of its own for the usual names of ASCII
// characters: folding changes only their capitals there, and the lower-case name is given
// back as it is, a name with capitals folded into a buffer of this thread's that is reused.
// Valid until the next call on the thread.
const QString &FoldedForLookup(const QString &Name)
{
    thread_local QString folded;
    const char16_t *s = reinterpret_cast<const char16_t *>(Name.constData());
    const qsizetype n = Name.size();
    bool capitals = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] >= 0x80) {
            folded = Name.toCaseFolded();
            return folded;
        }
        capitals = capitals || (s[i] >= u'A' && s[i] <= u'Z');
    }
    if (!capitals)
        return Name;
    folded.resize(n);
    char16_t *d = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0; i < n; ++i)
        d[i] = s[i] >= u'A' && s[i] <= u'Z' ? char16_t(s[i] + (u'a' - u'A')) : s[i];
    return folded;
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString NativeName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

} // namespace

int TCustomIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    int value = Default;
    return TextToInt(ReadString(Section, Ident, QString()), value) ? value : Default;
}

void TCustomIniFile::WriteInteger(const QString &Section, const QString &Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TCustomIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString &Section, const QString &Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TCustomIniFile::ReadFloat(const QString &Section, const QString &Ident, double Default) const
{
    double value = Default;
    return IniTextToFloat(ReadString(Section, Ident, QString()), value) ? value : Default;
}

void TCustomIniFile::WriteFloat(const QString &Section, const QString &Ident, double Value)
{
    WriteString(Section, Ident, QString::number(Value, 'g', QLocale::FloatingPointShortest));
}

bool TCustomIniFile::SectionExists(const QString &Section) const
{
    QStringList names;
    ReadSection(Section, names);
    return !names.isEmpty();
}

bool TCustomIniFile::ValueExists(const QString &Section, const QString &Ident) const
{
    QStringList names;
    ReadSection(Section, names);
    return names.contains(Ident, Qt::CaseInsensitive);
}

void TCustomIniFile::CheckLineText(const QString &Section, const QString &Ident,
                                   const QString &Value)
{
    const auto hasBreak = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    QString fault;
    if (hasBreak(Section) || hasBreak(Ident) || hasBreak(Value))
        fault = QStringLiteral("a line break");
    else if (Ident.contains(u'='))
        fault = QStringLiteral("\"=\" in the key name");
    else if (Ident.startsWith(u'[') && Value.endsWith(u']'))
        fault = QStringLiteral("the form of a section header");
    if (!fault.isEmpty())
        throw EIniFileException(QStringLiteral("Cannot store [%1] %2 in an ini file: it holds %3")
                                    .arg(Section.simplified(), Ident.simplified(), fault));
}

QStringList TCustomIniFile::LoadLines(const QString &FileName, TTextEncoding Encoding)
{
    // Read whole in one go: the device's own buffer would only add a copy.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(NativeName(FileName), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Cannot read file \"%1\". %2")
                             .arg(NativeName(FileName), file.errorString()));
    return TextLines(data, Encoding);
}

QStringList TCustomIniFile::TextLines(const QByteArray &Data, TTextEncoding Encoding)
{
    static const QByteArray utf8Mark("\xEF\xBB\xBF");
    QString text;
    if (Encoding == TTextEncoding::Windows1250 && Data.startsWith(utf8Mark)) {
        // Many editors put the mark in front of a file they save as UTF-8: what follows is
        // that text, unless it is no UTF-8 at all.
        const QByteArray rest = Data.mid(utf8Mark.size());
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder.decode(rest);
        if (decoder.hasError())
            text = Windows1250ToUnicode(rest);
    } else if (Encoding == TTextEncoding::Windows1250) {
        text = Windows1250ToUnicode(Data);
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder.decode(Data);
    }

    QStringList lines;
    lines.reserve(text.count(u'\n') + 1);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

void TCustomIniFile::SaveLines(const QString &FileName, const QStringList &Lines,
                               TTextEncoding Encoding)
{
    QByteArray data;
    for (const QString &line : Lines) {
        data += Encoding == TTextEncoding::Windows1250 ? UnicodeToWindows1250(line) : line.toUtf8();
        data += "\r\n";
    }
    // Written in one go: the device's own buffer would only add a copy.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(NativeName(FileName), file.errorString()));
    // The buffer is flushed and checked before the commit: a write that fails part way
    // (disk full) otherwise shows only in the flush, and the commit would still put the
    // truncated file in place of the old one.
    if (file.write(data) != data.size() || !file.flush() || !file.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2")
                              .arg(NativeName(FileName), file.errorString()));
}

// ---------------------------------------------------------------------------------------------

TCustomMemIniFile::TCustomMemIniFile(const QString &FileName, TTextEncoding Encoding)
    : TCustomIniFile(FileName), m_encoding(Encoding)
{}

TCustomMemIniFile::~TCustomMemIniFile() = default;

QStringList TCustomMemIniFile::FileLines() const
{
    if (FileName().isEmpty() || !QFileInfo::exists(FileName()))
        return {};
    return LoadLines(FileName(), m_encoding);
}

QStringList &TCustomMemIniFile::AddSection(const QString &Name)
{
    const QString key = Name.toCaseFolded();
    if (!m_sectionIndex.contains(key))
        m_sectionIndex.insert(key, m_sections.size());
    m_sections.append({Name, {}, {}, 0});
    return m_sections.last().Lines;
}

void TCustomMemIniFile::Clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
    m_lastFound = -1;
}

void TCustomMemIniFile::IndexSections()
{
    m_sectionIndex.clear();
    m_lastFound = -1;
    for (qsizetype i = m_sections.size() - 1; i >= 0; --i)
        m_sectionIndex.insert(m_sections[i].Name.toCaseFolded(), i);
}

const TCustomMemIniFile::TSection *TCustomMemIniFile::FindSection(const QString &Section) const
{
    // Readers ask for one section's keys in a row: the name found last is known without
    // folding it again.
    if (m_lastFound >= 0 && Section == m_lastFoundName)
        return &m_sections[m_lastFound];
    const auto found = m_sectionIndex.constFind(FoldedForLookup(Section));
    if (found == m_sectionIndex.constEnd())
        return nullptr;
    m_lastFoundName = Section;
    m_lastFound = *found;
    return &m_sections[*found];
}

TCustomMemIniFile::TSection *TCustomMemIniFile::FindSection(const QString &Section)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(Section));
}

qsizetype TCustomMemIniFile::IndexOfName(const QStringList &Lines, const QString &Ident)
{
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const qsizetype equals = Lines[i].indexOf(u'=');
        if (equals >= 0 && SameName(Lines[i].left(equals), Ident))
            return i;
    }
    return -1;
}

qsizetype TCustomMemIniFile::IndexOfName(const TSection &Section, const QString &Ident)
{
    if (Section.KeysIndexed > Section.Lines.size()) {
        Section.Keys.clear();
        Section.KeysIndexed = 0;
    }
    for (; Section.KeysIndexed < Section.Lines.size(); ++Section.KeysIndexed) {
        const QString &line = Section.Lines[Section.KeysIndexed];
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).toCaseFolded();
        if (!Section.Keys.contains(key))
            Section.Keys.insert(key, Section.KeysIndexed);
    }
    const auto found = Section.Keys.constFind(FoldedForLookup(Ident));
    return found == Section.Keys.constEnd() ? -1 : *found;
}

QString TCustomMemIniFile::ReadString(const QString &Section, const QString &Ident,
                                      const QString &Default) const
{
    const TSection *section = FindSection(Section);
    if (!section)
        return Default;
    const qsizetype index = IndexOfName(*section, Ident);
    if (index < 0)
        return Default;
    const QString &line = section->Lines[index];
    return line.mid(line.indexOf(u'=') + 1);
}

void TCustomMemIniFile::WriteString(const QString &Section, const QString &Ident,
                                    const QString &Value)
{
    CheckLineText(Section, Ident, Value);
    const QString line = Ident + u'=' + Value;
    TSection *section = FindSection(Section);
    if (!section) {
        AddSection(Section);
        section = &m_sections.last();
    }
    const qsizetype index = IndexOfName(*section, Ident);
    if (index < 0)
        section->Lines.append(line);
    else
        section->Lines[index] = line;
}

void TCustomMemIniFile::ReadSectionValues(const QString &Section, QStringList &Strings) const
{
    Strings.clear();
    if (const TSection *section = FindSection(Section))
        Strings = section->Lines;
}

void TCustomMemIniFile::EraseSection(const QString &Section)
{
    const auto found = m_sectionIndex.constFind(FoldedForLookup(Section));
    if (found == m_sectionIndex.constEnd())
        return;
    m_sections.removeAt(*found);
    IndexSections();
}

void TCustomMemIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    if (TSection *section = FindSection(Section)) {
        const qsizetype index = IndexOfName(*section, Ident);
        if (index >= 0) {
            section->Lines.removeAt(index);
            section->Keys.clear();
            section->KeysIndexed = 0;
        }
    }
}

void TCustomMemIniFile::UpdateFile()
{
    QStringList lines;
    for (const TSection &section : m_sections) {
        lines.append(u'[' + section.Name + u']');
        lines.append(section.Lines);
        lines.append(QString());
    }
    SaveLines(FileName(), lines, m_encoding);
}

// ---------------------------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString &FileName)
    : TCustomMemIniFile(FileName, TTextEncoding::Windows1250)
{
    LoadValues(FileLines());
}

TMemIniFile::TMemIniFile(const QString &FileName, const QByteArray &Bytes)
    : TCustomMemIniFile(FileName, TTextEncoding::Windows1250)
{
    LoadValues(TextLines(Bytes, TTextEncoding::Windows1250));
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadValues(const QStringList &Lines)
{
    QStringList *current = nullptr;
    for (const QString &raw : Lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            current = &AddSection(line.mid(1, line.size() - 2).trimmed());
        } else if (current) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0) {
                current->append(line);
                continue;
            }
            const QStringView ident = QStringView(line).left(equals).trimmed();
            const QStringView value = QStringView(line).mid(equals + 1).trimmed();
            // Most lines have no blanks around "=" and are kept as they are, without a copy.
            if (ident.size() + 1 + value.size() == line.size()) {
                current->append(line);
                continue;
            }
            QString kept;
            kept.reserve(ident.size() + 1 + value.size());
            kept.append(ident).append(u'=').append(value);
            current->append(kept);
        }
    }
}

void TMemIniFile::ReadSection(const QString &Section, QStringList &Strings) const
{
    Strings.clear();
    if (const TSection *section = FindSection(Section)) {
        for (const QString &line : section->Lines) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals >= 0)
                Strings.append(line.left(equals));
        }
    }
}

bool TMemIniFile::SectionExists(const QString &Section) const
{
    // ReadSection lists a name for every line with "=".
    const TSection *section = FindSection(Section);
    return section && std::any_of(section->Lines.cbegin(), section->Lines.cend(),
                                  [](const QString &line) { return line.contains(u'='); });
}

bool TMemIniFile::ValueExists(const QString &Section, const QString &Ident) const
{
    // The names ReadSection lists, found through the section's key index rather than listed
    // for every call.
    const TSection *section = FindSection(Section);
    return section && IndexOfName(*section, Ident) >= 0;
}

void TMemIniFile::ReadSections(QStringList &Strings) const
{
    Strings.clear();
    for (const TSection &section : Sections()) {
        if (!Strings.contains(section.Name, Qt::CaseInsensitive))
            Strings.append(section.Name);
    }
}

int TMemIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    int value = Default;
    return TryPrefixedStrToInt(ReadString(Section, Ident, QString()), value) ? value : Default;
}
