#include "ConvertUnit.h"

#include "CommonNetUnit.h"
#include "StrUtilsLibrary.h"
#include "codepage/CodePage1250.h"
#include "qxTextFile.h"
#include "qxXMLDevice.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const QString EventName = QStringLiteral("Event");
const QString CommentName = QStringLiteral("Comment");
const QString DebugName = QStringLiteral("Debug");
const QString TimeName = QStringLiteral("time");
const QString IdName = QStringLiteral("id");
const QString NameName = QStringLiteral("name");
const QString IntErrName = QStringLiteral("intErr");
constexpr char FieldSeparator = '|';

// A run of bytes of a log line.
struct TBytes {
    const char *Begin;
    const char *End;
    qsizetype Size() const { return End - Begin; }
};

// Blanks and control characters off both ends, as the logs' writers padded their fields. The
// code page is ASCII below 0x80 and decodes every byte above to a character above 0x20, so the
// bytes tell what the characters would.
TBytes Trimmed(TBytes Field)
{
    while (Field.Begin < Field.End && static_cast<unsigned char>(*Field.Begin) <= 0x20)
        ++Field.Begin;
    while (Field.End > Field.Begin && static_cast<unsigned char>(Field.End[-1]) <= 0x20)
        --Field.End;
    return Field;
}

// Case-insensitive for ASCII letters; no character of the code page above 0x7F folds to one.
template <std::size_t N> bool SameText(TBytes Field, const char (&Lower)[N])
{
    if (std::size_t(Field.Size()) != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        char c = Field.Begin[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != Lower[i])
            return false;
    }
    return true;
}

std::uint16_t MarkerOf(TBytes Field)
{
    const TBytes marker = Trimmed(Field);
    if (SameText(marker, "[lrcerr]"))
        return 1;
    if (SameText(marker, "[msecerr]"))
        return 2;
    return 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "[" four hexadecimal digits "]" in front of the name give the event's identifier; the
// bracket is taken off even when the digits are not hexadecimal (identifier 0 then).
void SplitName(TBytes &Name, std::uint32_t &Identifier)
{
    Identifier = 0;
    if (Name.Size() < 6 || Name.Begin[0] != '[' || Name.Begin[5] != ']')
        return;
    std::uint32_t value = 0;
    bool hex = true;
    for (int i = 1; i <= 4; ++i) {
        const int digit = HexDigit(Name.Begin[i]);
        hex = hex && digit >= 0;
        value = value * 16 + std::uint32_t(std::max(digit, 0));
    }
    if (hex)
        Identifier = value;
    Name.Begin += 6;
}

// The XML date-time text without zone, 23 characters (Out has room for 24), of a time stamp
// in the form the relays write it: "yyyy.mm.dd", optionally " hh:mm:ss", optionally "," and
// one to three digits of milliseconds. Anything else (other blanks, a short form, a value out
// of range) is left to the general parser: false then.
bool QuickTimeText(TBytes Field, char *Out)
{
    const qsizetype n = Field.Size();
    if (!(n == 10 || n == 19 || (n >= 21 && n <= 23)))
        return false;
    auto load = [](const char *P) {
        std::uint64_t word;
        std::memcpy(&word, P, 8);
        return word;
    };
    // The field in three words, the parts it lacks taken from the full form, which are valid:
    // the whole is checked at once, digits and separators each where they belong.
    static constexpr char Full[24] = "0000.00.00 00:00:00,000";
    const char *const f = Field.Begin;
    const std::uint64_t full1 = load(Full + 8);
    const std::uint64_t full2 = load(Full + 16);
    std::uint64_t word[3] = {load(f), 0, 0};
    if (n == 10) {
        word[1] = (load(f + 2) >> 48) | (full1 & ~0xFFFFull);
        word[2] = full2;
    } else {
        word[1] = load(f + 8);
        const std::uint64_t field = ~0ull >> (64 - 8 * (n - 16));
        word[2] = ((load(f + n - 8) >> (8 * (24 - n))) & field) | (full2 & ~field);
    }
    constexpr std::uint64_t Highs = 0x8080808080808080ull;
    // The bytes of the separators in each word, and the top bits of its digits (the last
    // byte of the form is no digit).
    static constexpr std::uint64_t Separators[3] = {0xFF0000FF00000000ull, 0x0000FF0000FF0000ull,
                                                    0x00000000FF0000FFull};
    static constexpr std::uint64_t DigitHighs[3] = {0x0080800080808080ull, 0x8080008080008080ull,
                                                    0x0080808000808000ull};
    const std::uint64_t full[3] = {load(Full), full1, full2};
    std::uint64_t bad = 0;
    for (int w = 0; w < 3; ++w) {
        // A separator is the byte of the full form; a digit less '0' is 0 to 9, so adding
        // 0x76 leaves its top bit clear (no byte carries into the next one).
        bad |= (word[w] ^ full[w]) & Separators[w];
        const std::uint64_t digits = word[w] ^ 0x3030303030303030ull;
        bad |= (((digits & ~Highs) + 0x7676767676767676ull) | digits) & DigitHighs[w];
    }
    if (bad)
        return false;
    auto digit = [&word](int W, int Byte) { return int((word[W] >> (8 * Byte)) & 0xF); };
    const int year = digit(0, 0) * 1000 + digit(0, 1) * 100 + digit(0, 2) * 10 + digit(0, 3);
    const int month = digit(0, 5) * 10 + digit(0, 6);
    const int day = digit(1, 0) * 10 + digit(1, 1);
    const int hour = digit(1, 3) * 10 + digit(1, 4);
    const int minute = digit(1, 6) * 10 + digit(1, 7);
    const int second = digit(2, 1) * 10 + digit(2, 2);
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    if (day > Days[month - 1]) {
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        if (!(month == 2 && day == 29 && leap))
            return false;
    }
    // The digits stand as they are, the separators become those of XML ('.' to '-', ' ' to
    // 'T', ',' to '.'); only the milliseconds get their leading zeros.
    const int msecDigits = n > 19 ? int(n) - 20 : 0;
    const std::uint64_t msecField = (1ull << (8 * msecDigits)) - 1;
    const std::uint64_t msec = (((word[2] >> 32) & msecField) << (8 * (3 - msecDigits))) |
                               (0x303030ull >> (8 * msecDigits));
    const std::uint64_t out[3] = {word[0] ^ (0x03ull << 32) ^ (0x03ull << 56),
                                  word[1] ^ (0x74ull << 16),
                                  ((word[2] & 0xFFFFFFFFull) ^ (0x02ull << 24)) | (msec << 32)};
    std::memcpy(Out, out, 24);
    return true;
}

// The same for every other form: the general parser of log time stamps, and the XML
// date-time text of what it gives.
bool GeneralTimeText(TBytes Field, QByteArray &Out)
{
    TDateTime time;
    if (!ParseLogTimestamp(Windows1250ToUnicode(Field.Begin, Field.Size()), time))
        return false;
    Out = ReplaceAll(XMLTimeText(time, false), QStringLiteral("Z"), QString()).toUtf8();
    return true;
}

// The identifier as the "id" attribute gives it: at least four upper-case hexadecimal digits,
// as many as it needs. Returns the count written to Out (room for 8).
int IdText(std::uint32_t Identifier, char *Out)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    if (Identifier <= 0xFFFF) {
        for (int i = 0; i < 4; ++i)
            Out[i] = Hex[(Identifier >> (12 - 4 * i)) & 0xF];
        return 4;
    }
    int length = 0;
    for (std::uint32_t rest = Identifier; rest || length < 4; rest >>= 4)
        Out[length++] = Hex[rest & 0xF];
    std::reverse(Out, Out + length);
    return length;
}

void AddEvent(const TXMLNode &Events, TBytes NameUtf8, TBytes CommentUtf8, std::uint32_t Identifier,
              TXMLNode &EventNode, std::uint16_t Marker, TBytes TimeUtf8)
{
    EventNode = Events.AddChild(EventName);
    EventNode.SetAttributeUtf8(TimeName, TimeUtf8.Begin, TimeUtf8.Size());
    if (Identifier > 0) {
        char id[8];
        EventNode.SetAttributeUtf8(IdName, id, IdText(Identifier, id));
    }
    EventNode.SetAttributeUtf8(NameName, NameUtf8.Begin, NameUtf8.Size());
    EventNode.AddChild(CommentName).SetTextUtf8(CommentUtf8.Begin, CommentUtf8.Size());
    if (Marker != 0)
        EventNode.AddChild(DebugName).SetAttribute(IntErrName, QString::number(Marker));
}

// The names of the event file, as they go out.
struct TEventTags {
    TXMLName Event{EventName}, Comment{CommentName}, Debug{DebugName}, Time{TimeName}, Id{IdName},
        Name{NameName}, IntErr{IntErrName};
};
const TEventTags &EventTags()
{
    static const TEventTags tags;
    return tags;
}

// The logs' code page as the event file takes its bytes.
const TXMLCodePage &LogCodePage()
{
    static const TXMLCodePage codePage(Windows1250UpperHalf);
    return codePage;
}

// The events of a log written straight into the file, name and comment as the log's bytes:
// the elements and attributes AddEvent makes, in its order, an empty comment as an empty
// element. A million events through the element calls would cost more than their bytes, so
// each takes the markup made once for its shape, laid out as those calls lay it out; an event
// too large for one look at the room (a line of hundreds of kilobytes) goes through the calls.
class TEventWriter {
public:
    explicit TEventWriter(TXMLStream &Out) : m_out(Out)
    {
        const TEventTags &tags = EventTags();
        const QByteArray event = Out.LineStart(1);
        const QByteArray inner = Out.LineStart(2);
        m_open.Set(event + '<' + tags.Event.Utf8() + ' ' + tags.Time.Utf8() + "=\"");
        m_id.Set("\" " + tags.Id.Utf8() + "=\"");
        m_name.Set("\" " + tags.Name.Utf8() + "=\"");
        m_comment.Set("\">" + inner + '<' + tags.Comment.Utf8());
        m_commentEnd.Set("</" + tags.Comment.Utf8() + '>');
        m_debug.Set(inner + '<' + tags.Debug.Utf8() + ' ' + tags.IntErr.Utf8() + "=\"");
        m_close.Set(event + "</" + tags.Event.Utf8() + '>');
        m_fixed = m_open.Size + m_id.Size + m_name.Size + m_comment.Size + m_commentEnd.Size +
                  m_debug.Size + m_close.Size + 64;
    }

    void Write(TBytes Name, TBytes Comment, std::uint32_t Identifier, std::uint16_t Marker,
               TBytes TimeUtf8)
    {
        const TXMLCodePage &codePage = m_codePage;
        const std::size_t room = m_fixed + std::size_t(TimeUtf8.Size()) +
                                 TXMLCodePage::Room(std::size_t(Name.Size())) +
                                 TXMLCodePage::Room(std::size_t(Comment.Size()));
        if (room > TXMLStream::MaxRoom) {
            WriteElements(Name, Comment, Identifier, Marker, TimeUtf8);
            return;
        }
        char *out = m_out.Room(room);
        out = m_open.Put(out);
        if (TimeUtf8.Size() == 23) {
            std::memcpy(out, TimeUtf8.Begin, 23);
            out += 23;
        } else {
            out = std::copy(TimeUtf8.Begin, TimeUtf8.End, out);
        }
        if (Identifier > 0) {
            out = m_id.Put(out);
            out += IdText(Identifier, out);
        }
        out = m_name.Put(out);
        out = codePage.Put(out, Name.Begin, std::size_t(Name.Size()), true);
        out = m_comment.Put(out);
        if (Comment.Size() > 0) {
            *out++ = '>';
            out = codePage.Put(out, Comment.Begin, std::size_t(Comment.Size()), false);
            out = m_commentEnd.Put(out);
        } else {
            *out++ = '/';
            *out++ = '>';
        }
        if (Marker != 0) {
            out = m_debug.Put(out);
            out = std::to_chars(out, out + 8, Marker).ptr;
            *out++ = '"';
            *out++ = '/';
            *out++ = '>';
        }
        m_out.Commit(m_close.Put(out));
    }

private:
    // A piece of markup copied in one fixed-size move (the room has that to spare).
    struct TFragment {
        static constexpr std::size_t Move = 32;
        char Text[Move] = {};
        QByteArray Long;
        std::size_t Size = 0;

        void Set(const QByteArray &Markup)
        {
            Size = std::size_t(Markup.size());
            Long = Markup;
            std::memcpy(Text, Markup.constData(), std::min(Size, Move));
        }
        char *Put(char *Out) const
        {
            if (Size <= Move)
                std::memcpy(Out, Text, Move);
            else
                std::memcpy(Out, Long.constData(), Size);
            return Out + Size;
        }
    };

    void WriteElements(TBytes Name, TBytes Comment, std::uint32_t Identifier, std::uint16_t Marker,
                       TBytes TimeUtf8)
    {
        const TXMLCodePage &codePage = LogCodePage();
        const TEventTags &tags = EventTags();
        m_out.StartElement(tags.Event, false);
        m_out.Attribute(tags.Time, TimeUtf8.Begin, TimeUtf8.Size());
        if (Identifier > 0) {
            // Room for the writer's look at short values in whole words.
            char id[32];
            m_out.Attribute(tags.Id, id, IdText(Identifier, id));
        }
        m_out.Attribute(tags.Name, Name.Begin, Name.Size(), codePage);
        const bool noComment = Comment.Size() == 0;
        m_out.StartElement(tags.Comment, noComment);
        if (!noComment) {
            m_out.Characters(Comment.Begin, Comment.Size(), codePage);
            m_out.EndElement();
        }
        if (Marker != 0) {
            char marker[32];
            const char *const markerEnd = std::to_chars(marker, marker + sizeof marker, Marker).ptr;
            m_out.StartElement(tags.Debug, true);
            m_out.Attribute(tags.IntErr, marker, markerEnd - marker);
        }
        m_out.EndElement();
    }

    TXMLStream &m_out;
    const TXMLCodePage &m_codePage = LogCodePage();
    TFragment m_open, m_id, m_name, m_comment, m_commentEnd, m_debug, m_close;
    std::size_t m_fixed = 0;
};

// One pass over a log: its lines as they come, read from the file in large steps.
class TLogLines {
public:
    // The buffer holds a step, or the whole log when it is shorter: a small log costs no
    // megabyte of memory to clear. It serves every log of the walk, so that the kernel need
    // not find and clear it anew for each; one grown for a long line goes back to a step.
    explicit TLogLines(TqxTextFile &Reader) : m_reader(Reader), m_buffer(WalkBuffer())
    {
        if (m_buffer.size() > StepBytes) {
            m_buffer.resize(StepBytes);
            m_buffer.shrink_to_fit();
        }
        m_buffer.resize(
            std::max(m_buffer.size(), std::min<std::size_t>(StepBytes, Unread(Reader))));
    }

    // The next line without its terminator, cut at its first NUL byte, and where its first
    // four field separators are (Separators of them); false at the end.
    bool Next(TBytes &Line, const char *(&Separator)[4], int &Separators)
    {
        while (true) {
            const char *const end = m_buffer.data() + m_filled;
            const char *from = m_buffer.data() + m_next;
            const char *nul = nullptr;
            Separators = 0;
            if (const char *cr = Scan(from, end, nul, Separator, Separators)) {
                Line = {from, nul ? nul : cr};
                m_next = std::size_t(cr + 2 - m_buffer.data());
                return true;
            }
            if (!Fill()) {
                if (m_next >= m_filled)
                    return false;
                // The last line needs no terminator.
                Line = {from, nul ? nul : end};
                m_next = m_filled;
                return true;
            }
        }
    }

    // The first bytes of the log, up to Length (fewer when it is shorter).
    TBytes Start(std::size_t Length)
    {
        while (m_filled - m_next < Length && Fill()) {
        }
        return {m_buffer.data() + m_next,
                m_buffer.data() + m_next + std::min(Length, m_filled - m_next)};
    }

private:
    static constexpr std::size_t StepBytes = std::size_t(1) << 20;

    // One look at every byte: the CR LF that ends the line (nullptr when the bytes end
    // first), the first NUL and the first four separators before it.
    static const char *Scan(const char *From, const char *End, const char *&Nul,
                            const char *(&Separator)[4], int &Separators)
    {
        auto at = [&](const char *c) -> bool {
            if (*c == '\r')
                return End - c >= 2 && c[1] == '\n';
            if (Nul)
                return false;
            if (*c == 0)
                Nul = c;
            else if (Separators < 4)
                Separator[Separators++] = c;
            return false;
        };
        const char *p = From;
#ifdef __SSE2__
        for (; End - p >= 16; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8(FieldSeparator))),
                             _mm_cmpeq_epi8(bytes, _mm_setzero_si128()))));
            for (; mask; mask &= mask - 1) {
                const char *c = p + __builtin_ctz(mask);
                if (at(c))
                    return c;
            }
        }
#endif
        for (; p < End; ++p) {
            if ((*p == '\r' || *p == FieldSeparator || *p == 0) && at(p))
                return p;
        }
        return nullptr;
    }

    static std::vector<char> &WalkBuffer()
    {
        static thread_local std::vector<char> buffer;
        return buffer;
    }

    // The bytes of the log not yet read.
    static std::size_t Unread(const TqxTextFile &Reader)
    {
        return std::size_t(std::max(Reader.ContentLength() - Reader.Position, 0));
    }

    // Moves what is left to the front and reads the next step behind it; a line longer than
    // the buffer makes it grow, never by more than the rest of the log needs. False at the
    // end of the log.
    bool Fill()
    {
        if (m_reader.Eof())
            return false;
        const std::size_t left = m_filled - m_next;
        std::memmove(m_buffer.data(), m_buffer.data() + m_next, left);
        m_next = 0;
        m_filled = left;
        const std::size_t unread = Unread(m_reader);
        if (m_buffer.size() - m_filled < std::min(unread, StepBytes / 2))
            m_buffer.resize(std::max(m_buffer.size() * 2, m_filled + std::min(unread, StepBytes)));
        const std::size_t room = std::min<std::size_t>(m_buffer.size() - m_filled, 0x40000000);
        m_filled += std::size_t(m_reader.ReadBlock(m_buffer.data() + m_filled, std::int32_t(room)));
        return true;
    }

    TqxTextFile &m_reader;
    std::vector<char> &m_buffer;
    std::size_t m_next = 0;
    std::size_t m_filled = 0;
};

// A file that starts with the XML declaration has been converted already (also when an
// editor put a UTF-8 byte-order mark in front of it).
bool IsXmlStart(TBytes Start)
{
    static const QByteArray Declaration = QByteArrayLiteral("<?xml version");
    static const QByteArray MarkedDeclaration = QByteArrayLiteral("\xEF\xBB\xBF<?xml version");
    const QByteArrayView start(Start.Begin, Start.Size());
    return start.startsWith(Declaration) || start.startsWith(MarkedDeclaration);
}

QStringList LogNames(const QString &Folder, const QString &Extension)
{
    QStringList names;
    const QStringList entries = QDir(Folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries)
        if (entry.endsWith(Extension, Qt::CaseInsensitive))
            names.append(entry);
    // Names compare without regard to case, as on the system the logs come from; the exact
    // spelling only decides between names that differ in case alone.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int byCase = a.compare(b, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
}

} // namespace

void AddEventNode(const TXMLNode &Events, const QString &Name, const QString &Comment,
                  std::uint32_t Identifier, TXMLNode &EventNode, std::uint16_t Marker,
                  TDateTime Time)
{
    const QByteArray name = Name.toUtf8();
    const QByteArray comment = Comment.toUtf8();
    const QByteArray time =
        ReplaceAll(XMLTimeText(Time, false), QStringLiteral("Z"), QString()).toUtf8();
    auto bytes = [](const QByteArray &Text) {
        return TBytes{Text.constData(), Text.constData() + Text.size()};
    };
    AddEvent(Events, bytes(name), bytes(comment), Identifier, EventNode, Marker, bytes(time));
}

void ConvertLogFile(const QString &Path)
{
    // Only plain files: a link is never followed into a rewrite of its target, and a pipe or
    // device would block the walk or be destroyed by it.
    struct stat entry;
    if (::lstat(QFile::encodeName(Path).constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return;

    auto reader = std::make_unique<TqxTextFile>(Path, fmOpenRead | fmShareDenyNone);
    reader->Reset();
    // One pass over the log: its start says whether it is XML already, then its lines follow.
    TLogLines lines(*reader);
    if (IsXmlStart(lines.Start(16)))
        return;

    TqxXMLDevice xml(Path);
    TXMLNode device = xml.FindOrAddDeviceNode(nullptr);
    TXMLNode events = xml.FindNodeChecked(device, QStringLiteral("Events"), true);
    if (events.IsNull())
        events = device.AddChild(QStringLiteral("Events"));

    // The events go into the file as the lines are read: a log of a million lines never
    // stands in memory as a tree. The file replaces the log only once it is complete.
    xml.SaveDocument(events, [&](TXMLStream &Out) {
        TEventWriter events(Out);
        TBytes line;
        char quickTime[24];
        QByteArray generalTime;
        const char *separator[4];
        int separators = 0;
        while (lines.Next(line, separator, separators)) {
            // The fields: up to the first four separators; a missing field is empty.
            TBytes fields[4];
            for (int i = 0; i < 4; ++i) {
                const char *begin =
                    i == 0 ? line.Begin : (i <= separators ? separator[i - 1] + 1 : line.End);
                fields[i] = {begin, i < separators ? separator[i] : line.End};
            }
            TBytes time{quickTime, quickTime + 23};
            if (!QuickTimeText(fields[0], quickTime)) {
                if (!GeneralTimeText(fields[0], generalTime))
                    continue;
                time = {generalTime.constData(), generalTime.constData() + generalTime.size()};
            }
            const std::uint16_t marker = MarkerOf(fields[3]);
            TBytes name = Trimmed(fields[1]);
            std::uint32_t identifier = 0;
            SplitName(name, identifier);
            const TBytes comment = Trimmed(fields[2]);
            events.Write(name, comment, identifier, marker, time);
        }
        // Every line is read and the mapping gone before the file takes the log's place.
        reader.reset();
    });
}

void ConvertDataFolder()
{
    bool siteNameAsDirectory = false;
    bool deviceNameAsDirectory = false;
    QString folder;
    GetPathSetting(OrvixRegistryKey, QStringLiteral("AppDataPath"), siteNameAsDirectory,
                   deviceNameAsDirectory, folder);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // No folder is no folder: an empty setting must never turn into the file system's root.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    folder += QLatin1Char('/');

    for (const QString &extension : {QStringLiteral(".quen"), QStringLiteral(".plim")}) {
        for (const QString &name : LogNames(folder, extension)) {
            ConvertLogFile(folder + name);
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    }
}
