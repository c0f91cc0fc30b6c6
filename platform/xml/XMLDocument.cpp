#include "XMLDocument.h"
#include "XMLWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// ---- texts --------------------------------------------------------------------------------

// The UTF-8 form of UTF-16 text: a surrogate pair as its four bytes, a lone surrogate in the
// three-byte form of its own value, so that nothing is lost. At most 3 bytes per unit.
char *EncodeUtf8(QStringView Text, char *Out)
{
    const char16_t *s = Text.utf16();
    const qsizetype n = Text.size();
    auto *out = reinterpret_cast<unsigned char *>(Out);
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = s[i];
        if (c < 0x80) {
            *out++ = (unsigned char)c;
        } else if (c < 0x800) {
            *out++ = (unsigned char)(0xC0 | (c >> 6));
            *out++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t u = QChar::surrogateToUcs4(char16_t(c), s[++i]);
            *out++ = (unsigned char)(0xF0 | (u >> 18));
            *out++ = (unsigned char)(0x80 | ((u >> 12) & 0x3F));
            *out++ = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (u & 0x3F));
        } else {
            *out++ = (unsigned char)(0xE0 | (c >> 12));
            *out++ = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (c & 0x3F));
        }
    }
    return reinterpret_cast<char *>(out);
}

// The reverse of EncodeUtf8, for texts the document holds (well-formed by construction).
QString DecodeUtf8(const char *Text, std::uint32_t Length)
{
    QString text(qsizetype(Length), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *s = reinterpret_cast<const unsigned char *>(Text);
    const unsigned char *const end = s + Length;
    while (s < end) {
        const unsigned char b = *s;
        if (b < 0x80) {
            *out++ = b;
            ++s;
        } else if (b < 0xE0 && s + 1 < end) {
            *out++ = char16_t(((b & 0x1F) << 6) | (s[1] & 0x3F));
            s += 2;
        } else if (b < 0xF0 && s + 2 < end) {
            *out++ = char16_t(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
            s += 3;
        } else if (s + 3 < end) {
            const char32_t u = (char32_t(b & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
                               (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            *out++ = QChar::highSurrogate(u);
            *out++ = QChar::lowSurrogate(u);
            s += 4;
        } else {
            *out++ = 0xFFFD; // cut short: cannot happen for texts this document wrote
            break;
        }
    }
    text.truncate(out - reinterpret_cast<char16_t *>(text.data()));
    return text;
}

// What a byte needs on output. Text and attribute values differ in the white space: a line
// feed or TAB stays as it is in text, in a value it would be read back as a blank.
enum TByteClass : std::uint8_t {
    bcPlain,
    bcMarkup,   // < > & "
    bcCarriage, // carriage return: a parser would read it back as a line feed
    bcSpace,    // TAB, line feed: escaped in attribute values only
    bcInvalid,  // control characters XML 1.0 cannot carry
    bcLeadE,    // 0xED and 0xEF start the sequences of lone surrogates, U+FFFE and U+FFFF
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses()
{
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0; b < 0x20; ++b)
        classes[std::size_t(b)] = bcInvalid;
    classes['\t'] = bcSpace;
    classes['\n'] = bcSpace;
    classes['\r'] = bcCarriage;
    classes['<'] = bcMarkup;
    classes['>'] = bcMarkup;
    classes['&'] = bcMarkup;
    classes['"'] = bcMarkup;
    classes[0xED] = bcLeadE;
    classes[0xEF] = bcLeadE;
    return classes;
}
constexpr std::array<std::uint8_t, 256> ByteClasses = MakeByteClasses();

// A name as it goes out: UTF-8, with every character XML 1.0 cannot carry (a control
// character, a lone surrogate, U+FFFE, U+FFFF) replaced by U+FFFD.
QByteArray OutputName(QStringView Name)
{
    // Names are mostly printable ASCII, which goes out as it is.
    const char16_t *text = Name.utf16();
    if (std::all_of(text, text + Name.size(), [](char16_t c) { return c >= 0x20 && c < 0x80; }))
        return Name.toLatin1();
    QString safe = Name.toString();
    char16_t *s = reinterpret_cast<char16_t *>(safe.data());
    for (qsizetype i = 0; i < safe.size(); ++i) {
        const char16_t c = s[i];
        if (QChar::isHighSurrogate(c) && i + 1 < safe.size() && QChar::isLowSurrogate(s[i + 1])) {
            ++i;
            continue;
        }
        if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || QChar::isSurrogate(c) || c >= 0xFFFE)
            s[i] = 0xFFFD;
    }
    QByteArray utf8(safe.size() * 3, Qt::Uninitialized);
    utf8.truncate(EncodeUtf8(safe, utf8.data()) - utf8.data());
    return utf8;
}

// Short texts compared and copied in words, the last word overlapping: no call for the few
// dozen bytes of an attribute value.
bool SameBytes(const char *A, const char *B, std::size_t Length)
{
    if (Length < 8 || Length > 64)
        return std::memcmp(A, B, Length) == 0;
    std::uint64_t a, b, differ = 0;
    for (std::size_t i = 0; i + 8 < Length; i += 8) {
        std::memcpy(&a, A + i, 8);
        std::memcpy(&b, B + i, 8);
        differ |= a ^ b;
    }
    std::memcpy(&a, A + Length - 8, 8);
    std::memcpy(&b, B + Length - 8, 8);
    return (differ | (a ^ b)) == 0;
}

void CopyBytes(char *To, const char *From, std::size_t Length)
{
    if (Length < 8 || Length > 64) {
        std::memcpy(To, From, Length);
        return;
    }
    for (std::size_t i = 0; i + 8 < Length; i += 8)
        std::memcpy(To + i, From + i, 8);
    std::memcpy(To + Length - 8, From + Length - 8, 8);
}

QString SystemError(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

// ---- output -------------------------------------------------------------------------------

namespace {

char *PutEntity(char *Out, unsigned char Byte)
{
    const char *entity = Byte == '<'   ? "&lt;"
                         : Byte == '>' ? "&gt;"
                         : Byte == '&' ? "&amp;"
                                       : "&quot;";
    const std::size_t length = Byte == '<' || Byte == '>' ? 4 : Byte == '&' ? 5 : 6;
    std::memcpy(Out, entity, length);
    return Out + length;
}

char *PutReplacement(char *Out)
{
    std::memcpy(Out, "\xEF\xBF\xBD", 3);
    return Out + 3;
}

} // namespace

namespace {
// A buffer of the full size that a writer left, for the next one: a folder of large files
// otherwise has the kernel find and clear the same two megabytes for each of them.
std::atomic<char *> IdleWriterBuffer{nullptr};
} // namespace

TXMLWriter::TXMLWriter(int Fd, bool AutoIndent, const QByteArray &Indent)
    : m_fd(Fd), m_autoIndent(AutoIndent), m_indent(Indent)
{
    std::size_t size = BufferBytes;
    m_buffer.reset(IdleWriterBuffer.exchange(nullptr));
    if (!m_buffer) {
        size = InitialBytes;
        m_buffer.reset(static_cast<char *>(std::aligned_alloc(DirectAlignment, size)));
    }
    if (!m_buffer)
        throw std::bad_alloc();
    m_end = m_buffer.get() + size;
    m_out = m_buffer.get();
    m_lineStarts = QByteArray("\n");
    for (int i = 0; i < LineStartLevels; ++i)
        m_lineStarts += m_indent;
    // Whole blocks go to the disk straight from the buffer: copying a file of hundreds of
    // megabytes into the page cache first, and writing it back from there at the sync,
    // cost more processor time than making its text. Where the file system cannot, the
    // file is written the usual way.
    const int flags = ::fcntl(m_fd, F_GETFL);
    m_direct = flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) == 0;
}

TXMLWriter::~TXMLWriter()
{
    if (std::size_t(m_end - m_buffer.get()) == BufferBytes) {
        char *const idle = IdleWriterBuffer.exchange(m_buffer.release());
        std::free(idle);
    }
}

bool TXMLWriter::Flush()
{
    // The whole blocks the direct way still, the short rest through the page cache.
    if (m_direct)
        Drain();
    SetDirect(false);
    if (!m_error)
        WriteAll(m_buffer.get(), std::size_t(m_out - m_buffer.get()));
    m_out = m_buffer.get();
    return !m_error;
}

void TXMLWriter::StartDocument(const QByteArray &Version)
{
    FinishStartTag(false);
    Put("<?xml version=\"");
    Put(Version.constData(), std::size_t(Version.size()));
    Put("\" encoding=\"UTF-8\"?>");
}

void TXMLWriter::EndDocument()
{
    // Every element with content is closed by now; an empty one may still be open.
    if (m_depth > 0)
        EndElement(QByteArray());
    Put("\n");
}

void TXMLWriter::CData(const char *Text, std::uint32_t Length)
{
    FinishStartTag(true);
    Put("<![CDATA[");
    // "]]>" cannot stand inside a section: it is split across two.
    const char *const end = Text + Length;
    const char *from = Text;
    for (const char *at = Text; end - at >= 3; ++at) {
        if (at[0] == ']' && at[1] == ']' && at[2] == '>') {
            PutRaw(from, std::size_t(at - from));
            Put("]]]]><![CDATA[>");
            from = at + 3;
            at += 2;
        }
    }
    PutRaw(from, std::size_t(end - from));
    Put("]]>");
}

void TXMLWriter::Comment(const char *Text, std::uint32_t Length)
{
    if (!FinishStartTag(false) && m_autoIndent)
        Indent(m_depth);
    Put("<!--");
    PutRaw(Text, Length);
    Put("-->");
    m_inStartTag = m_lastWasStartTag = false;
}

void TXMLWriter::Instruction(const QByteArray &Target, const char *Data, std::uint32_t Length)
{
    if (!FinishStartTag(false) && m_autoIndent)
        Indent(m_depth);
    Put("<?");
    Put(Target.constData(), std::size_t(Target.size()));
    if (Data) {
        Put(" ");
        PutRaw(Data, Length);
    }
    Put("?>");
}

char *TXMLWriter::MakeRoom(std::size_t Bytes)
{
    Reserve(Bytes);
    // A tag deeper or a name longer than the full buffer holds: a buffer large enough.
    if (std::size_t(m_end - m_out) < Bytes)
        Grow(std::size_t(m_out - m_buffer.get()) + Bytes, ~std::size_t(0));
    return m_out;
}

void TXMLWriter::Grow(std::size_t Needed, std::size_t Limit)
{
    std::size_t size = std::size_t(m_end - m_buffer.get());
    while (size < Needed && size < Limit)
        size *= 2;
    size = std::min(size, Limit);
    // Blocks written past the page cache are whole.
    size = (size + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
    std::unique_ptr<char, TFree> grown(
        static_cast<char *>(std::aligned_alloc(DirectAlignment, size)));
    if (!grown)
        throw std::bad_alloc();
    const auto used = std::size_t(m_out - m_buffer.get());
    std::memcpy(grown.get(), m_buffer.get(), used);
    m_buffer = std::move(grown);
    m_out = m_buffer.get() + used;
    m_end = m_buffer.get() + size;
}

void TXMLWriter::Drain()
{
    if (m_error) {
        m_out = m_buffer.get();
        return;
    }
    const auto used = std::size_t(m_out - m_buffer.get());
    const std::size_t whole = m_direct ? used / DirectAlignment * DirectAlignment : used;
    WriteAll(m_buffer.get(), whole);
    std::memmove(m_buffer.get(), m_buffer.get() + whole, used - whole);
    m_out = m_buffer.get() + (used - whole);
}

void TXMLWriter::SetDirect(bool On)
{
    if (m_direct == On)
        return;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0 && ::fcntl(m_fd, F_SETFL, On ? flags | O_DIRECT : flags & ~O_DIRECT) == 0)
        m_direct = On;
}

void TXMLWriter::PutLong(const char *Text, std::size_t Length)
{
    while (Length > 0) {
        Reserve(std::min(Length, Slice));
        const std::size_t part = std::min(Length, std::size_t(m_end - m_out));
        std::memcpy(m_out, Text, part);
        m_out += part;
        Text += part;
        Length -= part;
    }
}

void TXMLWriter::PutChecked(const char *Text, std::size_t Length, bool Escape, bool InAttribute)
{
#ifdef __SSE2__
    // Most values are a few dozen bytes that need nothing: looked at sixteen at a time
    // (the last sixteen overlapping), then copied at once.
    if (Length >= 16 && Length <= 64 && std::size_t(m_end - m_out) >= Length) {
        bool plain = true;
        for (std::size_t i = 0; plain && i + 16 < Length; i += 16)
            plain = TXMLWriter::PlainBytes(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(Text + i)));
        if (plain && TXMLWriter::PlainBytes(
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(Text + Length - 16)))) {
            CopyBytes(m_out, Text, Length);
            m_out += Length;
            return;
        }
    }
#endif
    const auto *s = reinterpret_cast<const unsigned char *>(Text);
    const unsigned char *const end = s + Length;
    while (s < end) {
        const std::size_t part = std::min(std::size_t(end - s), Slice);
        Reserve(std::max<std::size_t>(part * MaxGrowth, 16));
        const unsigned char *const stop = s + part;
        char *out = m_out;
        while (s < stop) {
            // Most bytes need nothing: many at a time while none of them does.
#ifdef __SSE2__
            while (stop - s >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
                const __m128i control =
                    _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
                const __m128i markup =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
                const __m128i leads =
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xED))),
                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xEF))));
                if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, markup), leads)))
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
                out += 16;
                s += 16;
            }
            if (stop - s < 16 && stop - s > 0) {
                // The short rest, looked at through a copy: reading past the text could
                // leave its block.
                alignas(16) unsigned char rest[16];
                std::memset(rest, 'a', sizeof rest);
                const auto n = std::size_t(stop - s);
                CopyShort(reinterpret_cast<char *>(rest), reinterpret_cast<const char *>(s), n);
                if (TXMLWriter::PlainBytes(
                        _mm_load_si128(reinterpret_cast<const __m128i *>(rest)))) {
                    std::memcpy(out, rest, 16); // at least 16 bytes were reserved
                    out += n;
                    s = stop;
                    break;
                }
            }
#endif
            while (stop - s >= 8 && TXMLWriter::PlainWord(s)) {
                std::memcpy(out, s, 8);
                out += 8;
                s += 8;
            }
            if (s >= stop)
                break;
            const unsigned char b = *s;
            switch (ByteClasses[b]) {
            case bcPlain:
                *out++ = char(b);
                ++s;
                continue;
            case bcMarkup:
                if (Escape) {
                    out = PutEntity(out, b);
                } else {
                    *out++ = char(b);
                }
                ++s;
                continue;
            case bcCarriage:
                if (Escape) {
                    std::memcpy(out, "&#13;", 5);
                    out += 5;
                } else {
                    *out++ = char(b);
                }
                ++s;
                continue;
            case bcSpace:
                if (Escape && InAttribute) {
                    const char *entity = b == '\t' ? "&#9;" : "&#10;";
                    const std::size_t length = b == '\t' ? 4 : 5;
                    std::memcpy(out, entity, length);
                    out += length;
                } else {
                    *out++ = char(b);
                }
                ++s;
                continue;
            case bcInvalid:
                out = PutReplacement(out);
                ++s;
                continue;
            case bcLeadE:
                // A sequence of three bytes; texts are whole sequences, so the two
                // behind the lead byte are there, though maybe in the next slice.
                if (end - s >= 3) {
                    const bool surrogate = b == 0xED && s[1] >= 0xA0;
                    const bool nonCharacter = b == 0xEF && s[1] == 0xBF && s[2] >= 0xBE;
                    if (surrogate || nonCharacter) {
                        out = PutReplacement(out);
                    } else {
                        std::memcpy(out, s, 3);
                        out += 3;
                    }
                    s += 3;
                } else {
                    *out++ = char(b);
                    ++s;
                }
                continue;
            }
        }
        m_out = out;
    }
}

namespace {

// The output of one character in a text or an attribute value, packed as TXMLCodePage keeps
// it: the bytes in memory order, their count in the last.
std::uint64_t CodedEntry(char16_t Character, bool InAttribute)
{
    static_assert(std::endian::native == std::endian::little);
    unsigned char bytes[8] = {};
    char *const out = reinterpret_cast<char *>(bytes);
    char *end = out;
    if (Character < 0x80) {
        const auto b = static_cast<unsigned char>(Character);
        switch (ByteClasses[b]) {
        case bcMarkup:
            end = PutEntity(out, b);
            break;
        case bcCarriage:
            end = std::copy_n("&#13;", 5, out);
            break;
        case bcSpace:
            if (InAttribute)
                end = b == '\t' ? std::copy_n("&#9;", 4, out) : std::copy_n("&#10;", 5, out);
            else
                *end++ = char(b);
            break;
        case bcInvalid:
            end = PutReplacement(out);
            break;
        default:
            *end++ = char(b);
            break;
        }
    } else if (QChar::isSurrogate(Character) || Character >= 0xFFFE) {
        end = PutReplacement(out);
    } else {
        end = EncodeUtf8(QStringView(&Character, 1), out);
    }
    bytes[7] = static_cast<unsigned char>(end - out);
    std::uint64_t entry;
    std::memcpy(&entry, bytes, 8);
    return entry;
}

// Without the population count instruction of later processors: four lowest bits taken off.
__attribute__((always_inline)) inline bool AtMostFourBits(unsigned Bits)
{
    for (int i = 0; i < 4; ++i)
        Bits &= Bits - 1;
    return Bits == 0;
}

// Stores an entry's bytes (as a whole word: room for eight is needed) and moves past them.
__attribute__((always_inline)) inline char *PutEntry(char *Out, std::uint64_t Entry)
{
    std::memcpy(Out, &Entry, 8);
    return Out + (Entry >> 56);
}

} // namespace

TXMLCodePage::TXMLCodePage(const char16_t (&UpperHalf)[128])
{
    for (int b = 0; b < 256; ++b) {
        const char16_t character = b < 0x80 ? char16_t(b) : UpperHalf[b - 0x80];
        m_text[b] = CodedEntry(character, false);
        m_attribute[b] = CodedEntry(character, true);
    }
}

char *TXMLCodePage::Put(char *Out, const char *Text, std::size_t Length, bool InAttribute) const
{
    // Every byte through its entry, without a branch: texts of the logs hold a letter beyond
    // ASCII every few bytes, and a test for runs that need nothing would fail as often as it
    // held, costing more than it saved. Four at a time, the stores independent of the loads.
    const std::uint64_t *const table = InAttribute ? m_attribute : m_text;
    const auto *s = reinterpret_cast<const unsigned char *>(Text);
    const unsigned char *const stop = s + Length;
    char *out = Out;
#ifdef __SSE2__
    // A whole text of printable ASCII but the markup characters, as many are, is copied as it
    // stands: one test for the text, not one for each piece of it.
    if (Length >= 16) {
        auto plain = [](const unsigned char *P) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
            const __m128i printable = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F));
            const __m128i markup =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))),
                             _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
            return _mm_movemask_epi8(_mm_andnot_si128(markup, printable));
        };
        int all = plain(stop - 16);
        for (const unsigned char *p = s; stop - p > 16; p += 16)
            all &= plain(p);
        if (all == 0xFFFF) {
            for (; stop - s > 16; s += 16, out += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
            const auto rest = std::size_t(stop - s);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + rest - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(stop - 16)));
            return out + rest;
        }
    }
#endif
    for (; stop - s >= 4; s += 4) {
        const std::uint64_t a = table[s[0]], b = table[s[1]], c = table[s[2]], d = table[s[3]];
        out = PutEntry(out, a);
        out = PutEntry(out, b);
        out = PutEntry(out, c);
        out = PutEntry(out, d);
    }
    for (; s < stop; ++s)
        out = PutEntry(out, table[*s]);
    return out;
}

void TXMLWriter::PutCoded(const char *Text, std::size_t Length, const TXMLCodePage &CodePage,
                          bool InAttribute)
{
    while (Length > 0) {
        const std::size_t part = std::min(Length, Slice);
        Reserve(TXMLCodePage::Room(part));
        m_out = CodePage.Put(m_out, Text, part, InAttribute);
        Text += part;
        Length -= part;
    }
}

void TXMLWriter::WriteAll(const char *Data, std::size_t Length)
{
    while (Length > 0) {
        const ssize_t done = ::write(m_fd, Data, Length);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // A file system or device with other alignment rules: the usual way then.
            if (errno == EINVAL && m_direct) {
                SetDirect(false);
                if (!m_direct)
                    continue;
            }
            m_error = errno;
            return;
        }
        // Whatever was written, the rest is no longer aligned for the direct way.
        if (m_direct && std::size_t(done) % DirectAlignment != 0)
            SetDirect(false);
        Data += done;
        Length -= std::size_t(done);
    }
}

// Blocks given back are kept for the next document, up to a bound: memory the process has
// touched once costs nothing to reuse, while fresh pages must be found and cleared by the
// kernel, which for a folder of large files took a third of the whole conversion.
namespace {
constexpr std::size_t IdleBlockLimit = 64;
std::mutex IdleBlocksLock;
std::vector<void *> IdleBlocks;
// The text of an empty, not null, text.
const char EmptyText[1] = {0};
// How many short texts are remembered for sharing.
constexpr std::size_t RecentTexts = 512;
} // namespace

void *AllocateXMLBlock(bool Large)
{
    void *block = nullptr;
    {
        const std::lock_guard<std::mutex> hold(IdleBlocksLock);
        if (!IdleBlocks.empty()) {
            block = IdleBlocks.back();
            IdleBlocks.pop_back();
        }
    }
    if (!block)
        block = ::mmap(nullptr, XMLBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    if (Large)
        ::madvise(block, XMLBlockBytes, MADV_HUGEPAGE);
    return block;
}

void FreeXMLBlock(void *Block)
{
    {
        const std::lock_guard<std::mutex> hold(IdleBlocksLock);
        if (IdleBlocks.size() < IdleBlockLimit) {
            IdleBlocks.push_back(Block);
            return;
        }
    }
    ::munmap(Block, XMLBlockBytes);
}

// ---- nodes --------------------------------------------------------------------------------

QString TXMLNode::NodeName() const
{
    return m_node ? m_owner->m_names[m_node->Name()] : QString();
}

bool TXMLNode::IsTextElement() const
{
    if (!m_node)
        return false;
    if (!m_node->FirstChild)
        return m_node->ValueLength > 0;
    for (std::uint32_t child = m_node->FirstChild; child; child = m_owner->Node(child).Next) {
        const auto kind = m_owner->Node(child).Kind();
        if (kind != TXMLNodeData::nkText && kind != TXMLNodeData::nkCData)
            return false;
    }
    return true;
}

QString TXMLNode::Text() const
{
    if (!IsTextElement())
        return QString();
    if (!m_node->FirstChild)
        return TXMLDocument::TextOf(m_node->Value, m_node->ValueLength);
    QString text;
    for (std::uint32_t child = m_node->FirstChild; child; child = m_owner->Node(child).Next) {
        const TXMLNodeData &node = m_owner->Node(child);
        text += TXMLDocument::TextOf(node.Value, node.ValueLength);
    }
    return text;
}

void TXMLNode::SetText(const QString &Value) const
{
    if (!m_node)
        return;
    // The old children stay in the document's storage, unreachable.
    m_node->FirstChild = 0;
    m_node->LastChild = 0;
    m_node->Value = m_owner->Keep(Value, m_node->ValueLength);
    m_owner->Modified = true;
}

void TXMLNode::SetTextUtf8(const char *Value, qsizetype Length) const
{
    if (!m_node)
        return;
    m_node->FirstChild = 0;
    m_node->LastChild = 0;
    m_node->Value = m_owner->KeepUtf8(Value, Length);
    m_node->ValueLength = std::uint32_t(Length);
    m_owner->Modified = true;
}

bool TXMLNode::HasAttribute(const QString &Name) const
{
    if (!m_node)
        return false;
    const auto found = m_owner->m_nameIndex.constFind(Name);
    return found != m_owner->m_nameIndex.cend() && m_owner->FindAttribute(m_node, found.value());
}

QString TXMLNode::Attribute(const QString &Name) const
{
    if (!m_node)
        return QString();
    const auto found = m_owner->m_nameIndex.constFind(Name);
    const std::uint32_t index =
        found != m_owner->m_nameIndex.cend() ? m_owner->FindAttribute(m_node, found.value()) : 0;
    if (!index)
        return QString();
    const TXMLAttributeData &attribute = m_owner->m_attributes[index];
    return TXMLDocument::TextOf(attribute.Value, attribute.ValueLength);
}

void TXMLNode::SetAttribute(const QString &Name, const QString &Value) const
{
    if (!m_node)
        return;
    TXMLAttributeData &attribute = m_owner->AttributeFor(m_node, Name);
    std::uint32_t length = 0;
    attribute.Value = m_owner->Keep(Value, length);
    attribute.ValueLength = length;
    m_owner->Modified = true;
}

void TXMLNode::SetAttributeUtf8(const QString &Name, const char *Value, qsizetype Length) const
{
    if (!m_node)
        return;
    TXMLAttributeData &attribute = m_owner->AttributeFor(m_node, Name);
    attribute.Value = m_owner->KeepUtf8(Value, Length);
    attribute.ValueLength = std::uint32_t(Length);
    m_owner->Modified = true;
}

TXMLNode TXMLNode::AddChild(const QString &Name, int Index) const
{
    if (!m_node)
        return TXMLNode();
    TXMLDocument &document = *m_owner;
    // Blocks never move, so m_node stays valid while the stores grow.
    TXMLNodeData &owner = *m_node;
    if (owner.ValueLength > 0) {
        // Text held in the element itself comes first once the element has children.
        const std::uint32_t text = document.NewNode(TXMLNodeData::nkText, 0);
        document.Node(text).Value = owner.Value;
        document.Node(text).ValueLength = owner.ValueLength;
        owner.Value = nullptr;
        owner.ValueLength = 0;
        document.Append(&owner, text);
    }
    const std::uint32_t child = document.NewNode(TXMLNodeData::nkElement, document.NameIndex(Name));
    std::uint32_t before = 0;
    std::uint32_t previous = 0;
    if (Index >= 0) {
        // The child element at Index, and whatever node comes just before it.
        int elements = 0;
        for (std::uint32_t at = owner.FirstChild; at; previous = at, at = document.Node(at).Next) {
            if (document.Node(at).Kind() != TXMLNodeData::nkElement)
                continue;
            if (elements++ == Index) {
                before = at;
                break;
            }
        }
    }
    if (!before) {
        document.Append(&owner, child);
    } else {
        document.Node(child).Next = before;
        if (previous)
            document.Node(previous).Next = child;
        else
            owner.FirstChild = child;
    }
    document.Modified = true;
    return TXMLNode(m_owner, &document.Node(child));
}

TXMLNode TXMLNode::FirstChild() const
{
    if (!m_node)
        return TXMLNode();
    std::uint32_t at = m_node->FirstChild;
    while (at && m_owner->Node(at).Kind() != TXMLNodeData::nkElement)
        at = m_owner->Node(at).Next;
    return TXMLNode(m_owner, m_owner->NodeOrNull(at));
}

TXMLNode TXMLNode::NextSibling() const
{
    if (!m_node)
        return TXMLNode();
    std::uint32_t at = m_node->Next;
    while (at && m_owner->Node(at).Kind() != TXMLNodeData::nkElement)
        at = m_owner->Node(at).Next;
    return TXMLNode(m_owner, m_owner->NodeOrNull(at));
}

TXMLNode TXMLNode::ChildNode(const QString &Name) const
{
    if (!m_node)
        return TXMLNode();
    const auto found = m_owner->m_nameIndex.constFind(Name);
    if (found == m_owner->m_nameIndex.cend())
        return TXMLNode();
    const std::uint32_t name = found.value();
    for (std::uint32_t at = m_node->FirstChild; at; at = m_owner->Node(at).Next) {
        TXMLNodeData &child = m_owner->Node(at);
        if (child.Kind() == TXMLNodeData::nkElement && child.Name() == name)
            return TXMLNode(m_owner, &child);
    }
    return TXMLNode();
}

// ---- document -----------------------------------------------------------------------------

TXMLDocument::TXMLDocument() = default;
TXMLDocument::~TXMLDocument()
{
    Clear();
}

QString TXMLDocument::TextOf(const char *Value, std::uint32_t Length)
{
    if (!Value)
        return QString();
    return Length ? DecodeUtf8(Value, Length) : QString(QLatin1String(""));
}

std::uint32_t TXMLDocument::NameIndex(const QString &Name)
{
    const QChar *data = Name.constData();
    const qsizetype size = Name.size();
    for (const TRecentName &recent : m_recentNames) {
        if (recent.Data == data && recent.Size == size && m_names[recent.Index].size() == size &&
            std::memcmp(m_names[recent.Index].constData(), data, size_t(size) * 2) == 0)
            return recent.Index;
    }
    const std::uint32_t index = FindOrAddName(Name);
    m_recentNames[m_recentNext++ % std::size(m_recentNames)] = {data, size, index};
    return index;
}

std::uint32_t TXMLDocument::NameIndex(QStringView Name)
{
    return FindOrAddName(Name.toString());
}

std::uint32_t TXMLDocument::FindOrAddName(const QString &Name)
{
    // The caller's text is looked up and kept as it is, shared rather than copied.
    const auto found = m_nameIndex.constFind(Name);
    if (found != m_nameIndex.cend())
        return found.value();
    const auto index = std::uint32_t(m_names.size());
    if (index >= (1u << 24))
        throw std::bad_alloc();
    m_names.push_back(Name);
    m_namesUtf8.push_back(OutputName(Name));
    m_nameIndex.insert(Name, index);
    return index;
}

char *TXMLDocument::TextSpace(std::size_t Bytes)
{
    // Long texts get their own allocation rather than waste the rest of a block.
    if (Bytes > XMLBlockBytes / 16) {
        if (m_longTexts.size() == m_longTexts.capacity())
            m_longTexts.reserve(2 * m_longTexts.capacity() + 1);
        char *text = static_cast<char *>(std::malloc(Bytes));
        if (!text)
            throw std::bad_alloc();
        m_longTexts.push_back(text);
        return text;
    }
    if (m_textBlocks.empty() || m_textUsed + Bytes > XMLBlockBytes) {
        if (m_textBlocks.size() == m_textBlocks.capacity())
            m_textBlocks.reserve(2 * m_textBlocks.capacity() + 1);
        m_textBlocks.push_back(static_cast<char *>(AllocateXMLBlock(!m_textBlocks.empty())));
        m_textUsed = 0;
    }
    return m_textBlocks.back() + m_textUsed;
}

const char *TXMLDocument::Keep(QStringView Text, std::uint32_t &Length)
{
    Length = 0;
    if (Text.isNull())
        return nullptr;
    if (Text.isEmpty())
        return EmptyText;
    if (Text.size() > 0x7FFFFFFF / 3)
        throw std::bad_alloc();
    const std::size_t room = std::size_t(Text.size()) * 3;
    char *text = TextSpace(room);
    const std::size_t used = std::size_t(EncodeUtf8(Text, text) - text);
    if (room <= XMLBlockBytes / 16)
        m_textUsed += used;
    Length = std::uint32_t(used);
    return text;
}

const char *TXMLDocument::KeepUtf8(const char *Text, qsizetype Length)
{
    if (Length <= 0)
        return Text ? EmptyText : nullptr;
    if (Length > 0x7FFFFFFF)
        throw std::bad_alloc();
    TRecentText *recent = nullptr;
    // A text of a few bytes costs less to keep again than to look up.
    if (Length > 8 && Length <= 64) {
        if (m_recentTexts.empty())
            m_recentTexts.resize(RecentTexts);
        std::uint64_t hash = std::uint64_t(Length) * 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i < Length; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, Text + i, std::size_t(std::min<qsizetype>(8, Length - i)));
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
        recent = &m_recentTexts[(hash >> 20) % RecentTexts];
        if (recent->Hash == hash && recent->Length == std::uint32_t(Length) &&
            SameBytes(recent->Data, Text, std::size_t(Length)))
            return recent->Data;
        recent->Hash = hash;
    }
    char *text = TextSpace(std::size_t(Length));
    CopyBytes(text, Text, std::size_t(Length));
    if (std::size_t(Length) <= XMLBlockBytes / 16)
        m_textUsed += std::size_t(Length);
    if (recent) {
        recent->Data = text;
        recent->Length = std::uint32_t(Length);
    }
    return text;
}

void TXMLDocument::Clear()
{
    m_nodes.Clear();
    m_attributes.Clear();
    for (char *block : m_textBlocks)
        FreeXMLBlock(block);
    m_textBlocks.clear();
    m_textUsed = 0;
    for (char *text : m_longTexts)
        std::free(text);
    m_longTexts.clear();
    m_recentTexts.clear();
    m_names.clear();
    m_namesUtf8.clear();
    m_nameIndex.clear();
    for (TRecentName &recent : m_recentNames)
        recent = TRecentName();
    m_active = false;
}

std::uint32_t TXMLDocument::NewNode(TXMLNodeData::TKind Kind, std::uint32_t Name)
{
    const std::uint32_t index = m_nodes.Add();
    m_nodes[index].KindAndName = (Name << 8) | Kind;
    return index;
}

void TXMLDocument::Append(TXMLNodeData *Parent, std::uint32_t Child)
{
    Node(Child).Next = 0;
    if (Parent->LastChild)
        Node(Parent->LastChild).Next = Child;
    else
        Parent->FirstChild = Child;
    Parent->LastChild = Child;
}

void TXMLDocument::New(const QString &Version)
{
    Clear();
    NewNode(TXMLNodeData::nkDocument, NameIndex(QStringView()));
    m_attributes.Add();
    XMLVersion = Version;
    m_active = true;
    Modified = true;
}

std::uint32_t TXMLDocument::FindAttribute(const TXMLNodeData *Node, std::uint32_t Name) const
{
    for (std::uint32_t i = Node->FirstAttribute; i; i = m_attributes[i].Next)
        if (m_attributes[i].Name == Name)
            return i;
    return 0;
}

TXMLAttributeData &TXMLDocument::AttributeFor(TXMLNodeData *Node, const QString &Name)
{
    const std::uint32_t name = NameIndex(Name);
    std::uint32_t last = 0;
    for (std::uint32_t i = Node->FirstAttribute; i; i = m_attributes[i].Next) {
        if (m_attributes[i].Name == name)
            return m_attributes[i];
        last = i;
    }
    const std::uint32_t index = m_attributes.Add();
    m_attributes[index].Name = name;
    if (last)
        m_attributes[last].Next = index;
    else
        Node->FirstAttribute = index;
    return m_attributes[index];
}

TXMLNode TXMLDocument::DocumentElement()
{
    if (!m_active)
        return TXMLNode();
    std::uint32_t at = Node(0).FirstChild;
    while (at && Node(at).Kind() != TXMLNodeData::nkElement)
        at = Node(at).Next;
    return TXMLNode(this, NodeOrNull(at));
}

TXMLNode TXMLDocument::AddChild(const QString &Name)
{
    if (!m_active)
        return TXMLNode();
    const std::uint32_t root = NewNode(TXMLNodeData::nkElement, NameIndex(Name));
    Append(&Node(0), root);
    Modified = true;
    return TXMLNode(this, &Node(root));
}

void TXMLDocument::LoadFromFile(const QString &FileName)
{
    Clear();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Nie można otworzyć pliku \"%1\": %2")
                              .arg(FileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();

    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    NewNode(TXMLNodeData::nkDocument, NameIndex(QStringView()));
    m_attributes.Add();
    std::vector<std::uint32_t> open{0};
    auto add = [this, &open](TXMLNodeData::TKind Kind, QStringView Name, QStringView Value) {
        const std::uint32_t node = NewNode(Kind, NameIndex(Name));
        Node(node).Value = Keep(Value, Node(node).ValueLength);
        Append(&Node(open.back()), node);
        return node;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            XMLVersion = reader.documentVersion().toString();
            Encoding = reader.documentEncoding().toString();
            break;
        case QXmlStreamReader::StartElement: {
            const std::uint32_t element =
                add(TXMLNodeData::nkElement, reader.qualifiedName(), QStringView());
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                TXMLAttributeData &data =
                    AttributeFor(&Node(element), attribute.qualifiedName().toString());
                std::uint32_t length = 0;
                data.Value = Keep(attribute.value(), length);
                data.ValueLength = length;
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.size() > 1)
                open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Whitespace between elements is layout, not content.
            if (!reader.isWhitespace())
                add(reader.isCDATA() ? TXMLNodeData::nkCData : TXMLNodeData::nkText, QStringView(),
                    reader.text());
            break;
        case QXmlStreamReader::Comment:
            add(TXMLNodeData::nkComment, QStringView(), reader.text());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            add(TXMLNodeData::nkInstruction, reader.processingInstructionTarget(),
                reader.processingInstructionData());
            break;
        case QXmlStreamReader::EntityReference:
            reader.raiseError(QStringLiteral("Undeclared entity '%1'.").arg(reader.name()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        const QString message = QStringLiteral("%1 (wiersz %2, kolumna %3)")
                                    .arg(reader.errorString())
                                    .arg(reader.lineNumber())
                                    .arg(reader.columnNumber());
        Clear();
        throw EDOMParseError(message);
    }
    m_active = true;
    Modified = false;
}

TXMLName::TXMLName(const QString &Name) : m_utf8(OutputName(Name))
{}

void TXMLStream::MisplacedAttribute(const TXMLName &Name)
{
    throw Exception(QStringLiteral("Atrybut \"%1\" poza znacznikiem początkowym elementu.")
                        .arg(QString::fromUtf8(Name.Utf8())));
}

void TXMLDocument::Write(TXMLWriter &Writer, const TXMLNodeData *Streamed,
                         const std::function<void(TXMLStream &)> *Content) const
{
    // The streamed element gets its content behind its own, and is closed after it.
    auto end = [&](const TXMLNodeData &Element) {
        if (&Element == Streamed) {
            TXMLStream stream(Writer);
            (*Content)(stream);
            stream.Close();
        }
        Writer.EndElement(m_namesUtf8[Element.Name()]);
    };
    QByteArray version = (XMLVersion.isEmpty() ? QStringLiteral("1.0") : XMLVersion).toUtf8();
    Writer.StartDocument(version);
    // Depth first without recursion: a loaded file may nest arbitrarily deep.
    std::vector<std::uint32_t> parents;
    std::uint32_t at = Node(0).FirstChild;
    while (at) {
        const TXMLNodeData &node = Node(at);
        switch (node.Kind()) {
        case TXMLNodeData::nkElement: {
            const bool empty = !node.FirstChild && node.ValueLength == 0 && &node != Streamed;
            Writer.StartElement(m_namesUtf8[node.Name()], empty);
            for (std::uint32_t i = node.FirstAttribute; i; i = m_attributes[i].Next)
                Writer.Attribute(m_namesUtf8[m_attributes[i].Name], m_attributes[i].Value,
                                 m_attributes[i].ValueLength);
            if (node.FirstChild) {
                parents.push_back(at);
                at = node.FirstChild;
                continue;
            }
            if (!empty) {
                if (node.ValueLength > 0)
                    Writer.Characters(node.Value, node.ValueLength);
                end(node);
            }
            break;
        }
        case TXMLNodeData::nkText:
            Writer.Characters(node.Value, node.ValueLength);
            break;
        case TXMLNodeData::nkCData:
            Writer.CData(node.Value, node.ValueLength);
            break;
        case TXMLNodeData::nkComment:
            Writer.Comment(node.Value, node.ValueLength);
            break;
        case TXMLNodeData::nkInstruction:
            Writer.Instruction(m_namesUtf8[node.Name()], node.Value, node.ValueLength);
            break;
        case TXMLNodeData::nkDocument:
            break;
        }
        at = node.Next;
        while (!at && !parents.empty()) {
            const TXMLNodeData &parent = Node(parents.back());
            parents.pop_back();
            end(parent);
            at = parent.Next;
        }
    }
    Writer.EndDocument();
}

void TXMLDocument::SaveToFile(const QString &FileName)
{
    SaveToFile(FileName, TXMLNode(), {});
}

void TXMLDocument::SaveToFile(const QString &FileName, const TXMLNode &Streamed,
                              const std::function<void(TXMLStream &)> &Content)
{
    if (!m_active)
        throw EWriteError(
            QStringLiteral("Brak dokumentu xml do zapisania w pliku \"%1\".").arg(FileName));
    const QByteArray target = QFile::encodeName(FileName);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(QStringLiteral("Nie można utworzyć pliku \"%1\": %2")
                                .arg(FileName, SystemError(errno)));
    // The new file takes the place of the old one, permissions and (where the process may
    // give it) owner included.
    struct stat old;
    if (::stat(target.constData(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may hand a file to another owner; the file is then the
            // writer's, as any new file would be.
        }
    } else {
        ::fchmod(fd, 0666 & ~CurrentUmask());
    }

    int error = 0;
    {
        // The indentation of one level: TABs or blanks only, else one TAB.
        QByteArray indent("\t");
        if (!NodeIndentStr.isEmpty() &&
            (NodeIndentStr.count(QLatin1Char('\t')) == NodeIndentStr.size() ||
             NodeIndentStr.count(QLatin1Char(' ')) == NodeIndentStr.size()))
            indent = NodeIndentStr.toLatin1();
        // Content of another document's element, or no content, streams nothing.
        const TXMLNodeData *streamed =
            Content && Streamed.m_owner == this ? Streamed.m_node : nullptr;
        try {
            TXMLWriter writer(fd, NodeAutoIndent, indent);
            Write(writer, streamed, &Content);
            if (!writer.Flush())
                error = writer.Error() ? writer.Error() : EIO;
        } catch (...) {
            ::close(fd);
            ::unlink(temporary.constData());
            throw;
        }
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        throw EWriteError(
            QStringLiteral("Błąd zapisu pliku \"%1\": %2").arg(FileName, SystemError(error)));
    }
    // The rename itself must survive a power cut too.
    const int folder = ::open(QFile::encodeName(QFileInfo(FileName).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    Modified = false;
}

namespace {

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString XmlSafe(const QString &Text)
{
    const qsizetype n = Text.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(Text.constData());
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            ++i;
            continue;
        }
        if (!IsXmlChar(c) || QChar::isSurrogate(c))
            break;
    }
    if (i == n)
        return Text;
    QString safe = Text;
    char16_t *d = reinterpret_cast<char16_t *>(safe.data());
    for (; i < n; ++i) {
        const char16_t c = d[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            ++i;
            continue;
        }
        if (!IsXmlChar(c) || QChar::isSurrogate(c))
            d[i] = 0xFFFD;
    }
    return safe;
}
