#include "vcl/IniFiles.h"

#include "codepage/CodePage1250.h"
#include "vcl/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// The case-folded name to look up, without a copy of its own for the usual lower-case names
// of ASCII characters, which folding leaves as they are; any other name is folded into a buffer
// of this thread's that is reused. Valid until the next call on the thread. The name is
// looked at by Qt's own passes, which take it many characters at a time.
const QString &FoldedForLookup(const QString &Name)
{
    if (QtPrivate::isAscii(Name) && Name.isLower())
        return Name;
    thread_local QString folded;
    folded.resize(Name.size());
    std::memcpy(folded.data(), Name.constData(), std::size_t(Name.size()) * sizeof(QChar));
    folded = std::move(folded).toCaseFolded();
    return folded;
}

QString NativeName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

// The room for lines a section written afresh is given from the start.
constexpr qsizetype NewSectionLines = 8;

// As many links as the system itself follows before it gives up.
constexpr int MaxLinkDepth = 40;
// Names already taken are tried again with other letters, as long as this.
constexpr int TemporaryNameAttempts = 100;

// Six letters or digits at random, for a name nobody else picks.
QByteArray RandomSuffix()
{
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    quint64 bits = QRandomGenerator::global()->generate64();
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix) {
        c = Letters[bits % (sizeof(Letters) - 1)];
        bits /= sizeof(Letters) - 1;
    }
    return suffix;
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

bool TCustomIniFile::ReadsAsHeader(const QString &Ident, const QString &Value)
{
    // What LoadValues takes for a header, the line's blanks aside.
    return Ident.trimmed().startsWith(u'[') && Value.trimmed().endsWith(u']');
}

void TCustomIniFile::CheckLineText(const QString &Section, const QString &Ident,
                                   const QString &Value)
{
    const auto hasBreak = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    QString fault;
    if (hasBreak(Section) || hasBreak(Ident) || hasBreak(Value))
        fault = QStringLiteral(u"zawiera znak końca wiersza");
    else if (Ident.contains(u'='))
        fault = QStringLiteral(u"nazwa klucza zawiera znak \"=\"");
    else if (ReadsAsHeader(Ident, Value))
        fault = QStringLiteral(u"ma postać nagłówka sekcji");
    if (!fault.isEmpty())
        throw EIniFileException(
            QStringLiteral(u"Nie można zapisać klucza %2 w sekcji [%1] pliku ini: %3")
                .arg(Section.simplified(), Ident.simplified(), fault));
}

QByteArray TCustomIniFile::LoadBytes(const QString &FileName)
{
    // Read whole in one go: the device's own buffer would only add a copy.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral(u"Nie można otworzyć pliku \"%1\": %2")
                              .arg(NativeName(FileName), file.errorString()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral(u"Nie można odczytać pliku \"%1\": %2")
                             .arg(NativeName(FileName), file.errorString()));
    return data;
}

QString TCustomIniFile::DecodedText(const QByteArray &Data, TTextEncoding Encoding)
{
    static const QByteArray utf8Mark("\xEF\xBB\xBF");
    if (Encoding == TTextEncoding::Windows1250 && Data.startsWith(utf8Mark)) {
        // Many editors put the mark in front of a file they save as UTF-8: what follows is
        // that text, unless it is no UTF-8 at all.
        const QByteArrayView rest = QByteArrayView(Data).sliced(utf8Mark.size());
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(rest);
        return decoder.hasError() ? Windows1250ToUnicode(rest.data(), rest.size()) : text;
    }
    // Many editors save UTF-8 without the mark as well; text of the code page with letters
    // beyond ASCII is almost never valid UTF-8 too, and a file of ASCII alone reads the same
    // either way.
    if (Encoding == TTextEncoding::Windows1250 && !IsUtf8BeyondAscii(Data))
        return Windows1250ToUnicode(Data);
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(Data);
}

QStringList TCustomIniFile::LoadLines(const QString &FileName, TTextEncoding Encoding)
{
    const QString text = DecodedText(LoadBytes(FileName), Encoding);
    QStringList lines;
    lines.reserve(text.count(u'\n') + 1);
    ForEachLine(text, [&lines](QStringView line) { lines.append(line.toString()); });
    return lines;
}

void TCustomIniFile::SaveText(const QString &FileName, QStringView Text, TTextEncoding Encoding)
{
    const QByteArray data =
        Encoding == TTextEncoding::Windows1250 ? UnicodeToWindows1250(Text) : Text.toUtf8();
    const auto failure = [&FileName](const char16_t *What, int Error) {
        return QStringLiteral(u"%1 \"%2\": %3")
            .arg(QString::fromUtf16(What), NativeName(FileName), qt_error_string(Error));
    };
    const auto createError = [&](int Error) {
        return EFCreateError(failure(u"Nie można utworzyć pliku", Error));
    };
    const auto writeError = [&](int Error) {
        return EWriteError(failure(u"Nie można zapisać pliku", Error));
    };
    if (FileName.isEmpty())
        throw createError(ENOENT);

    // A link stays a link: the file it leads to is the one replaced.
    QByteArray path = QFile::encodeName(FileName);
    struct stat status {};
    bool exists = ::lstat(path.constData(), &status) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        QByteArray target = path;
        for (int depth = 0; depth < MaxLinkDepth && exists && S_ISLNK(status.st_mode); ++depth) {
            QByteArray link(qsizetype(status.st_size > 0 ? status.st_size + 1 : PATH_MAX),
                            Qt::Uninitialized);
            const ssize_t length = ::readlink(target.constData(), link.data(), size_t(link.size()));
            if (length < 0 || length >= link.size())
                break;
            link.truncate(length);
            const qsizetype slash = target.lastIndexOf('/');
            target = link.startsWith('/') || slash < 0 ? link : target.left(slash + 1) + link;
            exists = ::lstat(target.constData(), &status) == 0;
        }
        if (exists && S_ISLNK(status.st_mode))
            throw createError(ELOOP);
        path = target;
    }
    if (exists && S_ISDIR(status.st_mode))
        throw createError(EISDIR);
    // A file its owner made read-only is not replaced behind their back.
    if (exists && ::access(path.constData(), W_OK) != 0)
        throw createError(errno);

    // The new text goes into a file of its own beside the old one, renamed over it once whole
    // and on the disk: a write that fails part way (disk full, a size limit) or a crash leaves
    // the old file as it was. Until its mode is the old file's, nobody else may open it. Where
    // the file system allows, that file has no name until it is whole, so that a process
    // killed while it writes leaves nothing behind in the folder.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    const mode_t mode = exists ? 0600 : 0666;
    QByteArray temporary;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const bool named = fd < 0;
    for (int attempt = 0; fd < 0 && attempt < TemporaryNameAttempts; ++attempt) {
        temporary = path + '.' + RandomSuffix();
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw createError(errno);
    const auto discard = [&](int Error) {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return writeError(Error);
    };
    if (exists && ::fchmod(fd, status.st_mode & 0777) != 0)
        throw discard(errno);
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t count =
            ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            throw discard(count == 0 ? EIO : errno);
    }
    // A file system that cannot sync has nothing to wait for; any other failure may have lost
    // the text.
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        throw discard(errno);
    if (!named) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        int error = EEXIST;
        for (int attempt = 0; error == EEXIST && attempt < TemporaryNameAttempts; ++attempt) {
            temporary = path + '.' + RandomSuffix();
            error = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporary.constData(),
                             AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : errno;
        }
        if (error != 0) {
            temporary.clear();
            throw discard(error);
        }
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        throw discard(errno);
    if (::rename(temporary.constData(), path.constData()) != 0)
        throw discard(errno);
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

QString TCustomMemIniFile::FileText() const
{
    if (FileName().isEmpty() || !QFileInfo::exists(FileName()))
        return {};
    return DecodedText(LoadBytes(FileName()), m_encoding);
}

QStringList &TCustomMemIniFile::AddSection(const QString &Name)
{
    if (!m_sectionIndex.contains(FoldedForLookup(Name)))
        m_sectionIndex.insert(Name.toCaseFolded(), m_sections.size());
    m_sections.append({Name, {}, {}, 0});
    return m_sections.last().Lines;
}

void TCustomMemIniFile::ReserveSections(qsizetype Count)
{
    m_sections.reserve(m_sections.size() + Count);
    m_sectionIndex.reserve(m_sectionIndex.size() + Count);
}

std::vector<bool> TCustomMemIniFile::FirstOfNames() const
{
    std::vector<bool> first(std::size_t(m_sections.size()), false);
    for (const qsizetype index : m_sectionIndex)
        first[std::size_t(index)] = true;
    return first;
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
    // No name holds "="; any other name matches only a line with "=" right after as many
    // characters: no character folds to "=", and names are compared character for character.
    if (Ident.contains(u'='))
        return -1;
    const qsizetype length = Ident.size();
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const QString &line = Lines[i];
        if (line.size() > length && line[length] == u'=' &&
            QStringView(line).left(length).compare(Ident, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype TCustomMemIniFile::IndexOfName(const TSection &Section, const QString &Ident)
{
    // Up to this many lines a scan costs less than the folded copy of every key the index
    // keeps.
    constexpr qsizetype ScannedLines = 16;
    if (Section.Lines.size() <= ScannedLines)
        return IndexOfName(Section.Lines, Ident);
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

const QString *TCustomMemIniFile::ValueLine(const QString &Section, const QString &Ident,
                                            qsizetype &Start) const
{
    const TSection *section = FindSection(Section);
    if (!section)
        return nullptr;
    const qsizetype index = IndexOfName(*section, Ident);
    if (index < 0)
        return nullptr;
    const QString &line = section->Lines[index];
    Start = line.indexOf(u'=') + 1;
    return &line;
}

QString TCustomMemIniFile::ReadString(const QString &Section, const QString &Ident,
                                      const QString &Default) const
{
    qsizetype start = 0;
    const QString *line = ValueLine(Section, Ident, start);
    return line ? line->mid(start) : Default;
}

void TCustomMemIniFile::WriteString(const QString &Section, const QString &Ident,
                                    const QString &Value)
{
    CheckLineText(Section, Ident, Value);
    QString line;
    line.reserve(Ident.size() + 1 + Value.size());
    line.append(Ident).append(u'=').append(Value);
    TSection *section = FindSection(Section);
    if (!section) {
        // A section written afresh gets its keys one by one: room for the usual few keys from
        // the start spares the list growing for each.
        AddSection(Section).reserve(NewSectionLines);
        section = &m_sections.last();
    }
    const qsizetype index = IndexOfName(*section, Ident);
    if (index < 0)
        section->Lines.append(std::move(line));
    else
        section->Lines[index] = std::move(line);
}

void TCustomMemIniFile::ReadSectionValues(const QString &Section, QStringList &Strings) const
{
    // Assigned rather than cleared first: clearing a list that shares its lines makes a
    // new one.
    const TSection *section = FindSection(Section);
    Strings = section ? section->Lines : QStringList();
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

bool TCustomMemIniFile::FindUnencodable(QString &Section, QString &Line, QString &Character) const
{
    if (m_encoding != TTextEncoding::Windows1250)
        return false;
    const auto found = [&](const QString &Text, qsizetype At) {
        if (At < 0)
            return false;
        Character = Text.mid(At, QChar::isHighSurrogate(Text[At].unicode()) &&
                                         At + 1 < Text.size() && Text[At + 1].isLowSurrogate()
                                     ? 2
                                     : 1);
        return true;
    };
    for (const TSection &section : m_sections) {
        Section = section.Name;
        Line.clear();
        if (found(section.Name, FirstOutsideWindows1250(section.Name)))
            return true;
        for (const QString &line : section.Lines) {
            Line = line;
            if (found(line, FirstOutsideWindows1250(line)))
                return true;
        }
    }
    Section.clear();
    Line.clear();
    return false;
}

void TCustomMemIniFile::UpdateFile()
{
    // The code page would keep another character in its place: the file would hold a text
    // that nobody wrote.
    QString badSection;
    QString badLine;
    QString character;
    if (FindUnencodable(badSection, badLine, character))
        throw EIniFileException(
            QStringLiteral(u"Nie można zapisać pliku \"%1\": znaku \"%2\" (sekcja [%3]) nie ma "
                           u"w stronie kodowej Windows-1250")
                .arg(NativeName(FileName()), character, badSection));
    QString text;
    qsizetype size = 0;
    for (const TSection &section : std::as_const(m_sections)) {
        size += section.Name.size() + 6;
        for (const QString &line : section.Lines)
            size += line.size() + 2;
    }
    text.reserve(size);
    for (const TSection &section : std::as_const(m_sections)) {
        text.append(u'[').append(section.Name).append(u"]\r\n");
        for (const QString &line : section.Lines)
            text.append(line).append(u"\r\n");
        text.append(u"\r\n");
    }
    SaveText(FileName(), text, m_encoding);
}

// ---------------------------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString &FileName)
    : TCustomMemIniFile(FileName, TTextEncoding::Windows1250)
{
    LoadValues(FileText());
}

TMemIniFile::TMemIniFile(const QString &FileName, const QByteArray &Bytes)
    : TCustomMemIniFile(FileName, TTextEncoding::Windows1250)
{
    LoadValues(DecodedText(Bytes, TTextEncoding::Windows1250));
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadValues(QStringView Text)
{
    enum class TKind { Skipped, Header, Value };
    // Blanks around a line do not count; empty lines and comments are skipped.
    const auto kindOf = [](QStringView line) {
        if (line.isEmpty() || line.startsWith(u';'))
            return TKind::Skipped;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']'))
            return TKind::Header;
        return TKind::Value;
    };
    // The lines of each section counted first, so that every list is made once at its size
    // rather than grown line by line; lines before the first section are not kept.
    QVarLengthArray<qsizetype, 64> counts;
    ForEachLine(Text, [&](QStringView raw) {
        const TKind kind = kindOf(raw.trimmed());
        if (kind == TKind::Header)
            counts.append(0);
        else if (kind == TKind::Value && !counts.isEmpty())
            ++counts.back();
    });
    ReserveSections(counts.size());

    QStringList *current = nullptr;
    qsizetype section = 0;
    ForEachLine(Text, [&](QStringView raw) {
        const QStringView line = raw.trimmed();
        const TKind kind = kindOf(line);
        if (kind == TKind::Header) {
            current = &AddSection(line.mid(1, line.size() - 2).trimmed().toString());
            current->reserve(counts[section++]);
            return;
        }
        if (kind == TKind::Skipped || !current)
            return;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            current->append(line.toString());
            return;
        }
        const QStringView ident = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        if (ident.size() + 1 + value.size() == line.size()) {
            current->append(line.toString());
            return;
        }
        QString kept;
        kept.reserve(ident.size() + 1 + value.size());
        kept.append(ident).append(u'=').append(value);
        current->append(std::move(kept));
    });
}

void TMemIniFile::ReadSection(const QString &Section, QStringList &Strings) const
{
    Strings.clear();
    if (const TSection *section = FindSection(Section)) {
        Strings.reserve(section->Lines.size());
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
    ForEachSection([&Strings](const QString &Name, const QStringList &) { Strings.append(Name); });
}

int TMemIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    qsizetype start = 0;
    const QString *line = ValueLine(Section, Ident, start);
    if (!line)
        return Default;
    // The number is read where it stands in its line, without a copy made for one reading.
    const QString text = QString::fromRawData(line->constData() + start, line->size() - start);
    int value = Default;
    return TryPrefixedStrToInt(text, value) ? value : Default;
}
