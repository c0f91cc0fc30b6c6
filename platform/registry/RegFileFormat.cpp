/*
 * Turns registry text files into lists of sections, applies those sections to a tree of keys, and
 * writes a tree back as text. Bytes are decoded to lines, RegParseFile collects one section per
 * bracketed key with its value entries in file order, RegApplySections carries them out on a
 * RegKeyNode tree, and RegFormatTree produces text the parser can take in again. Parsing and
 * applying are separate steps: a syntax error raises ERegistryException with file and line before
 * a tree has been touched. The writing helpers mirror the reading ones, so a change to escaping,
 * byte lists or type names has to be made on both sides.
 */
#include "registry/RegFileFormat.h"

#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace {

const QString Header5 = QStringLiteral("Windows Registry Editor Version 5.00");
// Accepted on reading; RegFormatTree writes Header5 in its place.
const QString Header4 = QStringLiteral("REGEDIT4");

// Raises the error as "file:line: reason", with lines counted from 1. It does not return, so the
// code after a failed check may rely on the condition checked.
[[noreturn]] void Fail(const QString &fileName, int line, const QString &reason)
{
    throw ERegistryException(QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(reason));
}

// The file's lines, decoded. UTF-8 is checked line by line so that a broken byte sequence
// is reported where it is instead of becoming replacement characters that a rewrite would
// then store for good.
QStringList DecodeLines(const QByteArray &bytes, const QString &fileName)
{
    QStringList lines;
    // The byte order mark decides the encoding: with this one the text is UTF-16 little-endian,
    // otherwise it is read as UTF-8, whose own mark is optional.
    if (bytes.startsWith("\xFF\xFE")) {
        // The mark is two bytes itself, so the whole size is even exactly when the text behind it
        // is.
        if (bytes.size() % 2 != 0)
            Fail(fileName, 1, QStringLiteral("UTF-16 text of odd length"));
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        const QString text = decoder(bytes.mid(2));
        if (decoder.hasError())
            Fail(fileName, 1, QStringLiteral("invalid UTF-16 text"));
        lines = text.split(QLatin1Char('\n'));
    } else {
        // One decoding of the whole text: a line end is never part of a UTF-8 sequence, so the
        // text holds a broken sequence exactly when one of its lines does, and only then is
        // it decoded line by line to say where.
        const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(body);
        if (decoder.hasError()) {
            // Each line decoded into one buffer, the lines themselves left in place: a broken
            // file costs no copy of every line.
            std::vector<QChar> buffer(std::size_t(decoder.requiredSpace(body.size())) + 1);
            // A view, so slicing out a line copies nothing.
            const QByteArrayView all(body);
            int lineNo = 1;
            for (qsizetype start = 0;; ++lineNo) {
                qsizetype end = all.indexOf('\n', start);
                if (end < 0)
                    end = all.size();
                // A new decoder for each line, so that the state left by one line cannot count
                // against the next.
                QStringDecoder lineDecoder(QStringDecoder::Utf8);
                lineDecoder.appendToBuffer(buffer.data(), all.sliced(start, end - start));
                if (lineDecoder.hasError())
                    Fail(fileName, lineNo, QStringLiteral("invalid UTF-8 text"));
                // A text ending in a line end gives one last empty slice here, with start equal to
                // the size, and the loop ends on it.
                if (end == all.size())
                    break;
                start = end + 1;
            }
            // The whole text was found broken, so the file is refused even if no line taken alone
            // reported an error.
            Fail(fileName, 1, QStringLiteral("invalid UTF-8 text"));
        }
        lines = text.split(QLatin1Char('\n'));
    }
    // The final line end ends the last line; it does not begin another.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        // Splitting at "\n" leaves the "\r" of a Windows line end on its line.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// Splits the key names of a file. A file names a key's subkeys after it, each by its whole
// path: the names a key shares with the key before it are that key's (shared) texts, so that a
// deep tree costs no new text for every name of every one of its keys.
class TKeyNameSplitter {
public:
    QStringList Split(const QString &name)
    {
        // previous looks into m_key without owning it, so m_key may be replaced only after the
        // comparison is over.
        const QStringView text(name), previous(m_key);
        std::size_t kept = 0;
        qsizetype pos = 0;
        // Counts the leading names both paths share. After HK\A\B (ends 2, 4, 6), the path HK\A\C
        // matches up to 2 and up to 4, then "\C" differs from "\B": two names are kept and only
        // "C" is new text.
        while (kept < m_ends.size()) {
            const qsizetype end = m_ends[kept];
            // A name must end where the old one did, at a separator or the end of the text;
            // otherwise HK\AB would pass as lying under HK\A. The comparison is exact, so a name
            // in another case gets a text of its own.
            if (end > text.size() || (end < text.size() && text[end] != QLatin1Char('\\')) ||
                text.sliced(pos, end - pos) != previous.sliced(pos, end - pos))
                break;
            pos = end;
            ++kept;
        }
        // Both lists are cut to the same length: m_ends[i] has to belong to m_parts[i] for the
        // next call.
        m_parts.resize(qsizetype(kept));
        m_ends.resize(kept);
        while (pos < text.size()) {
            qsizetype end = text.indexOf(QLatin1Char('\\'), pos);
            if (end < 0)
                end = text.size();
            // Empty names from leading, doubled or trailing separators are skipped, as in
            // RegSplitPath.
            if (end > pos) {
                m_parts.append(name.sliced(pos, end - pos));
                m_ends.push_back(end);
            }
            pos = end + 1;
        }
        m_key = name;
        // Returned as an implicitly shared copy: the caller can take names off it and m_parts
        // stays whole for the next key.
        return m_parts;
    }

private:
    QString m_key;
    QStringList m_parts;
    std::vector<qsizetype> m_ends; // where each of m_parts ends in m_key
};

// The digit's value, 0 to 15 in either case of letter, or -1 for another character.
int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const QString &text, int &pos, QString &out)
{
    // On failure pos stays as it was, and out holds whatever was read up to the end of the text.
    out.clear();
    for (int i = pos + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash escapes only a backslash or a quote. Before another character it stands for
        // itself, so "C:\temp" and "C:\\temp" both read as C:\temp.
        if (c == QLatin1Char('\\') && i + 1 < text.size() &&
            (text[i + 1] == QLatin1Char('\\') || text[i + 1] == QLatin1Char('"'))) {
            out += text[++i];
        } else if (c == QLatin1Char('"')) {
            pos = i + 1;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// Reads bytes such as "2c,1,ff"; one digit is enough for a byte. An empty list is valid and gives
// no bytes. After a false result out may hold the bytes before the bad one.
bool ParseHexList(const QString &list, QByteArray &out)
{
    out.clear();
    const QString trimmed = list.trimmed();
    if (trimmed.isEmpty())
        return true;
    QStringList items = trimmed.split(QLatin1Char(','));
    // One comma at the end is tolerated. A lone "," still fails, since an empty item remains.
    if (items.size() > 1 && items.last().trimmed().isEmpty())
        items.removeLast();
    for (const QString &item : items) {
        const QString byte = item.trimmed();
        if (byte.isEmpty() || byte.size() > 2)
            return false;
        int value = 0;
        for (QChar c : byte) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            // "2c" gives 2, then 2 * 16 + 12 = 44.
            value = value * 16 + d;
        }
        out.append(char(value));
    }
    return true;
}

// Takes the bytes two at a time; ParseData has refused an odd count before calling.
QString Utf16Text(const QByteArray &data)
{
    QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
    // The stored form carries a terminating null; anything after the first one is padding.
    const int end = text.indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    return text;
}

// The counterpart of Utf16Text, with the terminating null added: "A" becomes the four bytes 41 00
// 00 00 on a little-endian machine.
QByteArray Utf16Data(const QString &text)
{
    QByteArray data(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    data.append(2, '\0');
    return data;
}

// Parses the data part of a value line (after "="). The hex lists may continue over the
// following lines; next is the index of the first line not yet consumed.
RegValue ParseData(const QString &fileName, int lineNo, QString data, const QStringList &lines,
                   int &next)
{
    // The result carries no name; RegParseFile puts it in afterwards.
    RegValue value;
    data = data.trimmed();
    if (data.startsWith(QLatin1Char('"'))) {
        int pos = 0;
        if (!ReadQuoted(data, pos, value.Text))
            Fail(fileName, lineNo, QStringLiteral("string without its closing quote"));
        if (!data.mid(pos).trimmed().isEmpty())
            Fail(fileName, lineNo, QStringLiteral("text after the closing quote"));
        value.Type = REG_SZ;
        return value;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        // Eight digits fill 32 bits exactly, so toUInt below cannot overflow. Checking each
        // character also refuses a sign or a "0x" prefix, which toUInt would accept.
        bool ok = digits.size() >= 1 && digits.size() <= 8;
        for (QChar c : digits)
            ok = ok && HexDigit(c) >= 0;
        if (!ok)
            Fail(fileName, lineNo, QStringLiteral("a dword needs 1 to 8 hex digits"));
        value.Type = REG_DWORD;
        value.Number = digits.toUInt(nullptr, 16);
        return value;
    }
    if (!data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive))
        Fail(fileName, lineNo, QStringLiteral("unrecognised value data"));

    // The type of a plain "hex:" list; a number in brackets replaces it.
    std::uint32_t type = REG_BINARY;
    int colon = data.indexOf(QLatin1Char(':'));
    if (colon < 0)
        Fail(fileName, lineNo, QStringLiteral("unrecognised value data"));
    const QString kind = data.left(colon).trimmed();
    if (kind.compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) {
        // More than five characters means at least one between the brackets: "hex(2)" has six, and
        // mid(4, 1) gives "2". The length is tested first, which keeps kind[3] in range.
        bool ok = kind.size() > 5 && kind[3] == QLatin1Char('(') && kind.endsWith(QLatin1Char(')'));
        if (ok)
            type = kind.mid(4, kind.size() - 5).toUInt(&ok, 16);
        if (!ok)
            Fail(fileName, lineNo, QStringLiteral("unrecognised value type \"%1\"").arg(kind));
    }
    QString list = data.mid(colon + 1).trimmed();
    // "hex:01,02,\" followed by "  03,04" becomes "01,02,03,04". Moving next on makes RegParseFile
    // resume behind the list, while errors keep naming the line where the value began.
    while (list.endsWith(QLatin1Char('\\'))) {
        list.chop(1);
        if (next >= lines.size())
            Fail(fileName, lineNo, QStringLiteral("continued hex list at the end of the file"));
        list += lines[next++].trimmed();
    }
    QByteArray bytes;
    if (!ParseHexList(list, bytes))
        Fail(fileName, lineNo, QStringLiteral("bad hex byte list"));
    value.Type = type;
    // Strings and numbers are unpacked into Text and Number, so a REG_SZ written as hex(1) ends up
    // like a quoted one. The other types keep their raw bytes.
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (bytes.size() % 2 != 0)
            Fail(fileName, lineNo, QStringLiteral("string data of odd length"));
        value.Text = Utf16Text(bytes);
        break;
    case REG_DWORD:
        if (bytes.size() != 4)
            Fail(fileName, lineNo, QStringLiteral("a dword needs 4 bytes"));
        // Lowest byte first: 04,03,02,01 gives 0x01020304. The cast through uint8_t keeps a byte
        // above 7F from being sign-extended over the higher ones.
        value.Number = std::uint32_t(std::uint8_t(bytes[0])) |
                       std::uint32_t(std::uint8_t(bytes[1])) << 8 |
                       std::uint32_t(std::uint8_t(bytes[2])) << 16 |
                       std::uint32_t(std::uint8_t(bytes[3])) << 24;
        break;
    default:
        value.Data = bytes;
        break;
    }
    return value;
}

// The reverse of ReadQuoted: C:\a is written as C:\\a, and a quote gets a backslash before it.
void AppendEscaped(QString &out, const QString &text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
}

// A line feed inside a quoted text would split its line on reading, so AppendValue writes a text
// with control characters as a hex list.
bool HasControl(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

void AppendHexList(QString &out, const QByteArray &data)
{
    static constexpr char Digits[] = "0123456789abcdef";
    const qsizetype start = out.size();
    // Each byte takes two digits and each but the first a comma, so 3 bytes need 3 * 3 - 1 = 8
    // characters. No bytes is a case of its own, as the formula would give -1.
    out.resize(start + (data.isEmpty() ? 0 : data.size() * 3 - 1));
    // Taken after the resize, which may move the text.
    QChar *to = out.data() + start;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0)
            *to++ = QLatin1Char(',');
        const auto byte = std::uint8_t(data[i]);
        *to++ = QLatin1Char(Digits[byte >> 4]);
        *to++ = QLatin1Char(Digits[byte & 0xF]);
    }
}

// Writes one value in a form ParseData reads back to the same type. The whole value goes on one
// line, without continuations.
void AppendValue(QString &out, const RegValue &v)
{
    // An empty name stands for the key's default value, which the parser reads from "@".
    if (v.Name.isEmpty()) {
        out += QLatin1String("@=");
    } else {
        out += QLatin1Char('"');
        AppendEscaped(out, v.Name);
        out += QLatin1String("\"=");
    }
    switch (v.Type) {
    case REG_SZ:
        if (HasControl(v.Text)) {
            out += QLatin1String("hex(1):");
            AppendHexList(out, Utf16Data(v.Text));
        } else {
            out += QLatin1Char('"');
            AppendEscaped(out, v.Text);
            out += QLatin1Char('"');
        }
        break;
    case REG_EXPAND_SZ:
        out += QLatin1String("hex(2):");
        AppendHexList(out, Utf16Data(v.Text));
        break;
    case REG_DWORD:
        // Padded to eight digits: 26 is written as dword:0000001a.
        out += QStringLiteral("dword:%1").arg(v.Number, 8, 16, QLatin1Char('0'));
        break;
    case REG_BINARY:
        out += QLatin1String("hex:");
        AppendHexList(out, v.Data);
        break;
    default:
        // The type number is hexadecimal, as ParseData reads it: type 11 is written as hex(b).
        out += QStringLiteral("hex(%1):").arg(v.Type, 0, 16);
        AppendHexList(out, v.Data);
        break;
    }
}

// Writes a key before its subkeys, recursively, each under its full path. A key without values
// still gets its section, or it would be lost on the next reading.
void FormatKey(QString &out, const QString &fullName, const RegKeyNode &key, bool writeSelf)
{
    if (writeSelf) {
        out += QLatin1Char('[');
        out += fullName;
        out += QLatin1String("]\n");
        for (const RegValue &v : key.Values) {
            AppendValue(out, v);
            out += QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    }
    // The map is keyed by the folded name; the path is built from Name, which keeps the spelling.
    for (const auto &[folded, sub] : key.SubKeys)
        FormatKey(out, fullName + QLatin1Char('\\') + sub->Name, *sub, true);
}

} // namespace

TRegDataType RegValue::DataType() const
{
    switch (Type) {
    case REG_SZ:
        return rdString;
    case REG_EXPAND_SZ:
        return rdExpandString;
    case REG_DWORD:
        return rdInteger;
    case REG_BINARY:
        return rdBinary;
    default:
        return rdUnknown;
    }
}

// The size of the data in its binary form: a string counts two bytes per character plus its
// terminating null, so "abc" takes 8.
int RegValue::DataSize() const
{
    switch (Type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return int(Text.size() + 1) * 2;
    case REG_DWORD:
        return 4;
    default:
        return int(Data.size());
    }
}

// Walks down one name at a time through the folded names and gives up at the first one missing. An
// empty path finds this node itself. The node stays owned by the tree, so the pointer ends with
// the key.
const RegKeyNode *RegKeyNode::Find(const QStringList &path) const
{
    const RegKeyNode *node = this;
    for (const QString &name : path) {
        const auto it = node->SubKeys.find(Fold(name));
        if (it == node->SubKeys.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

RegKeyNode *RegKeyNode::Find(const QStringList &path)
{
    // as_const selects the const overload; without it this would call itself endlessly. Casting
    // the const away is allowed because this object is not const here.
    return const_cast<RegKeyNode *>(std::as_const(*this).Find(path));
}

// Like Find, but creates each missing key on the way. A key already there keeps its spelling.
// created is set to true when something was made and otherwise left alone, so one flag can collect
// over several calls.
RegKeyNode *RegKeyNode::Ensure(const QStringList &path, bool *created)
{
    RegKeyNode *node = this;
    for (const QString &name : path) {
        // Inserts an empty pointer when the name is new, which is filled at once: Find follows
        // these pointers without a check.
        auto &slot = node->SubKeys[Fold(name)];
        if (!slot) {
            slot = std::make_unique<RegKeyNode>(name);
            if (created)
                *created = true;
        }
        node = slot.get();
    }
    return node;
}

// Removes the key with everything below it; pointers into that branch are dead afterwards. False
// when the key does not exist or the path is empty, since a node cannot remove itself.
bool RegKeyNode::Remove(const QStringList &path)
{
    if (path.isEmpty())
        return false;
    RegKeyNode *parent = Find(path.mid(0, path.size() - 1));
    return parent && parent->SubKeys.erase(Fold(path.last())) > 0;
}

// Compares folded names one by one; an empty name finds the default value. The pointer leads into
// Values, so do not keep it over a change to them.
const RegValue *RegKeyNode::FindValue(const QString &name) const
{
    const QString folded = Fold(name);
    for (const RegValue &v : Values) {
        if (Fold(v.Name) == folded)
            return &v;
    }
    return nullptr;
}

void RegKeyNode::SetValue(const RegValue &value)
{
    if (auto *existing = const_cast<RegValue *>(FindValue(value.Name))) {
        // A value set again keeps its place and its first spelling; the name is saved because the
        // assignment overwrites it.
        const QString name = existing->Name;
        *existing = value;
        existing->Name = name;
    } else {
        Values.push_back(value);
    }
}

bool RegKeyNode::RemoveValue(const QString &name)
{
    // Stops at the first match, which is enough as long as values are added through SetValue: it
    // does not add a second one of the same folded name.
    const QString folded = Fold(name);
    for (auto it = Values.begin(); it != Values.end(); ++it) {
        if (Fold(it->Name) == folded) {
            Values.erase(it);
            return true;
        }
    }
    return false;
}

QStringList RegSplitPath(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

std::vector<RegFileSection> RegParseFile(const QByteArray &bytes, const QString &fileName)
{
    const QStringList lines = DecodeLines(bytes, fileName);
    // value(0) gives an empty text if there is no line, so an empty file fails on the header.
    const QString first = lines.value(0).trimmed();
    if (first != Header5 && first != Header4)
        Fail(fileName, 1, QStringLiteral("the first line must be \"%1\"").arg(Header5));

    std::vector<RegFileSection> sections;
    // Kept for the whole file, as it shares names between one key and the next.
    TKeyNameSplitter splitter;
    int next = 1;
    while (next < lines.size()) {
        // next counts from 0 and lines from 1; taken before next moves on.
        const int lineNo = next + 1;
        const QString line = lines[next++].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                Fail(fileName, lineNo, QStringLiteral("key name without its closing \"]\""));
            QString name = line.mid(1, line.size() - 2).trimmed();
            RegFileSection section;
            section.Line = lineNo;
            // "[-Root\Key]" deletes the key; the minus must go before the path is split.
            if (name.startsWith(QLatin1Char('-'))) {
                section.Delete = true;
                name.remove(0, 1);
            }
            QStringList path = splitter.Split(name);
            if (path.isEmpty())
                Fail(fileName, lineNo, QStringLiteral("empty key name"));
            // The splitter returns no empty names, so front() and back() in the checks below have
            // a character to look at.
            section.Root = path.takeFirst();
            // Behind separators a root may begin with the minus that marks a deletion, or with
            // a blank, and before them a name may end with a blank: the key written back would
            // read as that deletion, or under a name without the blank (a line is read without
            // the blanks around it). Every key of the path is written back as a section of its
            // own, where its name is the last.
            if (section.Root.startsWith(QLatin1Char('-')) || section.Root.front().isSpace())
                Fail(fileName, lineNo,
                     QStringLiteral("a root name cannot begin with \"-\" or a blank"));
            const auto endsWithBlank = [](const QString &name) { return name.back().isSpace(); };
            if (endsWithBlank(section.Root) ||
                std::any_of(path.cbegin(), path.cend(), endsWithBlank))
                Fail(fileName, lineNo, QStringLiteral("a key name cannot end with a blank"));
            section.Path = path;
            if (section.Delete && path.isEmpty())
                Fail(fileName, lineNo, QStringLiteral("a root cannot be deleted"));
            sections.push_back(std::move(section));
            continue;
        }

        RegFileSection::Entry entry;
        entry.Line = lineNo;
        int pos = 0;
        // The name stays empty for "@". That is why a quoted empty name is refused below: it would
        // mean the default value too.
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            if (!ReadQuoted(line, pos, entry.Value.Name))
                Fail(fileName, lineNo, QStringLiteral("value name without its closing quote"));
            if (entry.Value.Name.isEmpty())
                Fail(fileName, lineNo, QStringLiteral("empty value name (the default value is @)"));
        } else {
            Fail(fileName, lineNo, QStringLiteral("neither a key nor a value"));
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            Fail(fileName, lineNo, QStringLiteral("\"=\" missing after the value name"));
        if (sections.empty())
            Fail(fileName, lineNo, QStringLiteral("value before the first key"));
        const QString data = line.mid(pos + 1).trimmed();
        // A bare minus deletes the value. The string "-" still has its quotes here and is read as
        // data.
        if (data == QLatin1String("-")) {
            entry.Delete = true;
        } else {
            // ParseData returns a whole new value with an empty name, which would wipe out the one
            // just read.
            const QString name = entry.Value.Name;
            entry.Value = ParseData(fileName, lineNo, data, lines, next);
            entry.Value.Name = name;
        }
        sections.back().Entries.push_back(std::move(entry));
    }
    return sections;
}

// Carries out the sections in the order given, so a later one overrides an earlier one. Root is
// not looked at: the caller must pass just the sections that belong to this root. Returns whether
// the tree was changed.
bool RegApplySections(RegKeyNode &root, const std::vector<const RegFileSection *> &sections)
{
    bool changed = false;
    for (const RegFileSection *section : sections) {
        if (section->Delete) {
            // The call comes first in the "or": the other way round, nothing more would be removed
            // once changed is true. The same holds for RemoveValue below.
            changed = root.Remove(section->Path) || changed;
            continue;
        }
        RegKeyNode *key = root.Ensure(section->Path, &changed);
        for (const RegFileSection::Entry &entry : section->Entries) {
            if (entry.Delete) {
                changed = key->RemoveValue(entry.Value.Name) || changed;
            } else {
                key->SetValue(entry.Value);
                // Setting a value counts as a change even when it equals the old one.
                changed = true;
            }
        }
    }
    return changed;
}

// Formats key, which lies at path under rootName, with all its subkeys. The result is UTF-8
// without a byte order mark and with plain "\n" line ends, which DecodeLines reads.
QByteArray RegFormatTree(const QString &rootName, const QStringList &path, const RegKeyNode &key)
{
    QString out = Header5 + QStringLiteral("\n\n");
    QString fullName = rootName;
    for (const QString &name : path)
        fullName += QLatin1Char('\\') + name;
    // A root gets a section of its own only if it has values, whereas a key below the root is
    // written even when empty, so that it exists after reading.
    FormatKey(out, fullName, key, !path.isEmpty() || !key.Values.empty());
    return out.toUtf8();
}
