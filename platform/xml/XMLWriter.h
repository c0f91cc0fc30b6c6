#pragma once
// XML text made as it is written, straight into a file: the writer of every XML document
// (TXMLDocument::SaveToFile), and the stream through which a document too large to hold as a
// tree gets the content of one of its elements while it is saved.
//
//   document.SaveToFile(path, events, [&](TXMLStream &Out) {
//       Out.StartElement(EventTag, false);
//       Out.Attribute(NameTag, name, length);
//       Out.EndElement();
//   });

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// An element or attribute name in the form it goes out, made once: characters XML 1.0 cannot
// carry are replaced as in the names of a document.
class TXMLName {
public:
    explicit TXMLName(const QString &Name);
    const QByteArray &Utf8() const { return m_utf8; }

private:
    QByteArray m_utf8;
};

// What every byte of a text in an 8-bit code page becomes in the file, decoded and escaped at
// once: the converter's logs are Windows-1250 and go out without a detour through UTF-16 or a
// second pass over their UTF-8.
class TXMLCodePage {
public:
    // UpperHalf: the characters of the bytes 0x80 to 0xFF; below them the code page is ASCII.
    explicit TXMLCodePage(const char16_t (&UpperHalf)[128]);

    // The room Put needs for Length bytes: six for each ("&quot;") and sixteen it may store
    // beyond what it leaves.
    static constexpr std::size_t Room(std::size_t Length) { return 6 * Length + 16; }
    // Writes the text's bytes at Out, escaped as a text or an attribute value needs them;
    // returns the end of what was written.
    char *Put(char *Out, const char *Text, std::size_t Length, bool InAttribute) const;

private:
    // Per byte its output, up to seven bytes in the low bytes of the word and their count in
    // the top byte; in a text and in an attribute value, which escape white space apart.
    std::uint64_t m_text[256];
    std::uint64_t m_attribute[256];
};

// The file's text, made in one buffer that goes to the file descriptor in few writes: it
// starts small, as most files are, and grows to its full size as the text needs.
// Layout and escaping are those of Qt's stream writer with automatic formatting, which wrote
// these files before, so that files stay byte for byte as they were: a start tag is finished
// only when what follows is known ("/>" for an element without content), line breaks and
// indentation go before a tag unless character data was written just before it, and every
// character XML 1.0 cannot carry goes out as U+FFFD.
class TXMLWriter {
public:
    TXMLWriter(int Fd, bool AutoIndent, const QByteArray &Indent);
    ~TXMLWriter();
    TXMLWriter(const TXMLWriter &) = delete;
    TXMLWriter &operator=(const TXMLWriter &) = delete;

    int Error() const { return m_error; }
    // Markup the caller lays out itself (TXMLStream::Room): an open start tag is finished
    // first; Commit takes what was written up to End, which ends with a tag.
    [[gnu::always_inline]] char *MarkupRoom(std::size_t Bytes)
    {
        if (m_inStartTag)
            FinishStartTag(false);
        return Room(Bytes);
    }
    [[gnu::always_inline]] void Commit(char *End)
    {
        m_out = End;
        m_lastWasStartTag = m_wroteCharacters = false;
    }
    // A line break and the indentation of Level, as a tag at that depth gets it; nothing
    // without automatic indentation.
    QByteArray LineStart(int Level) const
    {
        if (!m_autoIndent)
            return QByteArray();
        QByteArray text("\n");
        for (int i = 0; i < Level; ++i)
            text += m_indent;
        return text;
    }
    int Depth() const { return m_depth; }
    // Whether attributes may still be written: an element's start tag is open.
    bool InStartTag() const { return m_inStartTag; }
    // Writes what is left; the file is then complete.
    bool Flush();

    void StartDocument(const QByteArray &Version);
    void EndDocument();

    [[gnu::always_inline]] void StartElement(const QByteArray &Name, bool Empty)
    {
        char *out = TagRoom(Name);
        if (!FinishStartTag(out, false) && m_autoIndent)
            out = Indent(out, m_depth);
        ++m_depth;
        *out++ = '<';
        out = CopyName(out, Name);
        m_out = out;
        m_inStartTag = m_lastWasStartTag = true;
        m_inEmptyElement = Empty;
    }
    [[gnu::always_inline]] void EndElement(const QByteArray &Name)
    {
        if (m_depth == 0)
            return;
        char *out = TagRoom(Name);
        if (m_inStartTag && !m_inEmptyElement) {
            m_out = CopyShort(out, "/>", 2);
            m_lastWasStartTag = m_inStartTag = false;
            --m_depth;
            return;
        }
        if (!FinishStartTag(out, false) && !m_lastWasStartTag && m_autoIndent)
            out = Indent(out, m_depth - 1);
        if (m_depth == 0) {
            m_out = out;
            return;
        }
        m_lastWasStartTag = false;
        --m_depth;
        out = CopyShort(out, "</", 2);
        out = CopyName(out, Name);
        *out++ = '>';
        m_out = out;
    }
    [[gnu::always_inline]] void Attribute(const QByteArray &Name, const char *Value,
                                          std::uint32_t Length)
    {
        StartAttribute(Name);
        PutEscaped(Value, Length, true);
        EndAttribute();
    }
    [[gnu::always_inline]] void Attribute(const QByteArray &Name, const char *Value,
                                          std::uint32_t Length, const TXMLCodePage &CodePage)
    {
        StartAttribute(Name);
        PutCoded(Value, Length, CodePage, true);
        EndAttribute();
    }
    [[gnu::always_inline]] void Characters(const char *Text, std::uint32_t Length)
    {
        FinishStartTag(true);
        PutEscaped(Text, Length, false);
    }
    [[gnu::always_inline]] void Characters(const char *Text, std::uint32_t Length,
                                           const TXMLCodePage &CodePage)
    {
        FinishStartTag(true);
        PutCoded(Text, Length, CodePage, false);
    }
    void CData(const char *Text, std::uint32_t Length);
    void Comment(const char *Text, std::uint32_t Length);
    void Instruction(const QByteArray &Target, const char *Data, std::uint32_t Length);

private:
    // The buffer's first and its full size; it doubles from the one to the other.
    static constexpr std::size_t InitialBytes = std::size_t(16) << 10;
    static constexpr std::size_t BufferBytes = std::size_t(2) << 20;
    // Block size and buffer alignment that writes past the page cache need.
    static constexpr std::size_t DirectAlignment = 4096;
    // The longest output of one input byte: "&quot;".
    static constexpr std::size_t MaxGrowth = 6;
    static constexpr std::size_t Slice = BufferBytes / (4 * MaxGrowth);

    // Indentation kept as one text up to this many levels.
    static constexpr int LineStartLevels = 32;

    // Room for Bytes more at the returned place; beyond the full size when that is too small.
    __attribute__((always_inline)) char *Room(std::size_t Bytes)
    {
        if (std::size_t(m_end - m_out) >= Bytes) [[likely]]
            return m_out;
        return MakeRoom(Bytes);
    }
    char *MakeRoom(std::size_t Bytes);
    // Room for a tag with this name at the present depth: a finished start tag before it, a
    // line break and indentation, and the marks around the name.
    __attribute__((always_inline)) char *TagRoom(const QByteArray &Name)
    {
        return Room(std::size_t(Name.size()) + 8 +
                    std::size_t(m_depth + 1) * std::size_t(m_indent.size()));
    }
    // Finishes an open start tag at Out (room for two bytes); returns whether character data
    // came last.
    [[gnu::always_inline]] bool FinishStartTag(char *&Out, bool Content)
    {
        const bool hadCharacters = m_wroteCharacters;
        m_wroteCharacters = Content;
        if (!m_inStartTag)
            return hadCharacters;
        if (m_inEmptyElement) {
            Out = CopyShort(Out, "/>", 2);
            --m_depth;
            m_lastWasStartTag = false;
        } else {
            *Out++ = '>';
        }
        m_inStartTag = m_inEmptyElement = false;
        return hadCharacters;
    }
    bool FinishStartTag(bool Content)
    {
        char *out = Room(2);
        const bool hadCharacters = FinishStartTag(out, Content);
        m_out = out;
        return hadCharacters;
    }
    // A line break and the indentation of Level at Out (room for 1 + Level indentations), up
    // to a few dozen levels in one copy.
    [[gnu::always_inline]] char *Indent(char *Out, int Level) const
    {
        const auto step = std::size_t(m_indent.size());
        const int first = std::min(Level, LineStartLevels);
        Out = CopyShort(Out, m_lineStarts.constData(), 1 + std::size_t(first) * step);
        for (int i = first; i < Level; ++i)
            Out = CopyShort(Out, m_indent.constData(), step);
        return Out;
    }
    void Indent(int Level)
    {
        m_out =
            Indent(Room(1 + std::size_t(std::max(Level, 0)) * std::size_t(m_indent.size())), Level);
    }
    [[gnu::always_inline]] static char *CopyName(char *Out, const QByteArray &Name)
    {
        return CopyShort(Out, Name.constData(), std::size_t(Name.size()));
    }

    // Room for Bytes more: the buffer grows to its full size first, only then does what it
    // holds go to the file.
    void Reserve(std::size_t Bytes)
    {
        if (std::size_t(m_end - m_out) >= Bytes)
            return;
        if (std::size_t(m_end - m_buffer.get()) < BufferBytes) {
            Grow(std::size_t(m_out - m_buffer.get()) + Bytes);
            if (std::size_t(m_end - m_out) >= Bytes)
                return;
        }
        Drain();
    }
    // A buffer of at least Needed bytes, up to the full size or Limit, holding what this one
    // holds.
    void Grow(std::size_t Needed, std::size_t Limit = BufferBytes);
    // Makes room: whole blocks only while the file is written past the page cache, the rest
    // moves to the front of the buffer.
    void Drain();
    void SetDirect(bool On);
    template <std::size_t N> void Put(const char (&Text)[N]) { Put(Text, N - 1); }
    __attribute__((always_inline)) void Put(const char *Text, std::size_t Length)
    {
        if (std::size_t(m_end - m_out) >= Length) {
            CopyShort(m_out, Text, Length);
            m_out += Length;
            return;
        }
        PutLong(Text, Length);
    }
    // Names, indentation and values are short: fixed-size copies that overlap, no call.
    __attribute__((always_inline)) static char *CopyShort(char *To, const char *From,
                                                          std::size_t Length)
    {
        if (Length > 16 && Length <= 32) {
            std::memcpy(To, From, 16);
            std::memcpy(To + Length - 16, From + Length - 16, 16);
        } else if (Length >= 8 && Length <= 16) {
            std::memcpy(To, From, 8);
            std::memcpy(To + Length - 8, From + Length - 8, 8);
        } else if (Length >= 4 && Length < 8) {
            std::memcpy(To, From, 4);
            std::memcpy(To + Length - 4, From + Length - 4, 4);
        } else if (Length < 4) {
            for (std::size_t i = 0; i < Length; ++i)
                To[i] = From[i];
        } else {
            std::memcpy(To, From, Length);
        }
        return To + Length;
    }
    void PutLong(const char *Text, std::size_t Length);
    // Text that is not escaped (comments, sections, instructions) still has its characters
    // that XML cannot carry replaced; names have them replaced once, when they are first used.
    void PutRaw(const char *Text, std::size_t Length) { PutChecked(Text, Length, false, false); }
    // Short values that need nothing (numbers, times, identifiers) in one look and one copy.
    [[gnu::always_inline]] void PutEscaped(const char *Text, std::size_t Length, bool InAttribute)
    {
        if (Length <= 32 && std::size_t(m_end - m_out) >= 32 && PlainUpTo32(Text, Length)) {
            m_out = CopyShort(m_out, Text, Length);
            return;
        }
        PutChecked(Text, Length, true, InAttribute);
    }

    void PutChecked(const char *Text, std::size_t Length, bool Escape, bool InAttribute);
#ifdef __SSE2__
    // Whether none of sixteen bytes needs more than a copy (see PlainWord).
    [[gnu::always_inline]] static bool PlainBytes(__m128i Bytes)
    {
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(Bytes, _mm_set1_epi8(0x1F)), Bytes);
        const __m128i markup =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8('<')),
                                      _mm_cmpeq_epi8(Bytes, _mm_set1_epi8('>'))),
                         _mm_or_si128(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8('&')),
                                      _mm_cmpeq_epi8(Bytes, _mm_set1_epi8('"'))));
        const __m128i leads = _mm_or_si128(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8(char(0xED))),
                                           _mm_cmpeq_epi8(Bytes, _mm_set1_epi8(char(0xEF))));
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, markup), leads)) == 0;
    }
#endif
    // Whether none of the eight bytes at S needs more than a copy: no byte below 0x20, none of
    // < > & " and no 0xED or 0xEF.
    [[gnu::always_inline]] static bool PlainWord(std::uint64_t word)
    {
        constexpr std::uint64_t Ones = 0x0101010101010101ull;
        constexpr std::uint64_t Highs = 0x8080808080808080ull;
        // A byte equal to C gives a zero byte in word ^ (C * Ones); the usual test for a zero
        // byte (x - 1) & ~x & 0x80 finds it. Bytes below 0x20: (x - 0x20) & ~x & 0x80.
        auto zeroByte = [](std::uint64_t x) { return (x - Ones) & ~x & Highs; };
        const std::uint64_t below = (word - 0x20 * Ones) & ~word & Highs;
        const std::uint64_t special =
            zeroByte(word ^ ('<' * Ones)) | zeroByte(word ^ ('>' * Ones)) |
            zeroByte(word ^ ('&' * Ones)) | zeroByte(word ^ ('"' * Ones)) |
            zeroByte(word ^ (0xED * Ones)) | zeroByte(word ^ (0xEF * Ones));
        return (below | special) == 0;
    }
    [[gnu::always_inline]] static bool PlainWord(const unsigned char *S)
    {
        std::uint64_t word;
        std::memcpy(&word, S, 8);
        return PlainWord(word);
    }

    // Whether none of the Length bytes (below 16) needs more than a copy, looked at in two words
    // that overlap rather than a byte at a time.
    [[gnu::always_inline]] static bool PlainShort(const char *Text, std::size_t Length)
    {
        std::uint64_t first = 0x6161616161616161ull, last = first;
        if (Length >= 8) {
            std::memcpy(&first, Text, 8);
            std::memcpy(&last, Text + Length - 8, 8);
        } else if (Length >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, Text, 4);
            std::memcpy(&high, Text + Length - 4, 4);
            first = low | std::uint64_t(high) << 32;
        } else {
            // The bytes behind the text stay the harmless 'a' they were.
            std::memcpy(&first, Text, Length);
        }
        return PlainWord(first) && PlainWord(last);
    }

    // Whether none of the Length bytes (up to 32) needs more than a copy.
    [[gnu::always_inline]] static bool PlainUpTo32(const char *Text, std::size_t Length)
    {
#ifdef __SSE2__
        if (Length >= 16)
            return PlainBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Text))) &&
                   PlainBytes(
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(Text + Length - 16)));
#else
        if (Length >= 16)
            return false;
#endif
        return PlainShort(Text, Length);
    }
    void PutCoded(const char *Text, std::size_t Length, const TXMLCodePage &CodePage,
                  bool InAttribute);
    [[gnu::always_inline]] void StartAttribute(const QByteArray &Name)
    {
        char *out = Room(std::size_t(Name.size()) + 3);
        *out++ = ' ';
        out = CopyName(out, Name);
        m_out = CopyShort(out, "=\"", 2);
    }
    [[gnu::always_inline]] void EndAttribute()
    {
        *Room(1) = '"', ++m_out;
    }

    void WriteAll(const char *Data, std::size_t Length);

    int m_fd;
    bool m_autoIndent;
    QByteArray m_indent;
    QByteArray m_lineStarts;
    struct TFree {
        void operator()(char *Block) const { std::free(Block); }
    };
    std::unique_ptr<char, TFree> m_buffer;
    char *m_end = nullptr;
    char *m_out = nullptr;
    bool m_direct = false;
    int m_error = 0;
    int m_depth = 0;
    bool m_inStartTag = false;
    bool m_inEmptyElement = false;
    bool m_lastWasStartTag = false;
    bool m_wroteCharacters = false;
};

// The content of one element written as it is made (see the top of this file). Layout and
// escaping are those of the whole document. Texts are UTF-8, or bytes of a code page; a
// UTF-8 sequence of a character XML 1.0 cannot carry goes out as U+FFFD, as in a document.
class TXMLStream {
public:
    // Opens an element inside the innermost open one. An Empty one takes attributes only and
    // is closed by whatever is written next.
    [[gnu::always_inline]] void StartElement(const TXMLName &Name, bool Empty)
    {
        m_writer.StartElement(Name.Utf8(), Empty);
        if (!Empty)
            m_open.push_back(&Name.Utf8());
    }
    // Closes the innermost element opened without Empty; nothing when there is none.
    [[gnu::always_inline]] void EndElement()
    {
        if (m_open.empty())
            return;
        m_writer.EndElement(*m_open.back());
        m_open.pop_back();
    }
    // An attribute of the element just opened, each name once. Raises Exception once its
    // start tag is finished (content written into it), where an attribute cannot stand.
    [[gnu::always_inline]] void Attribute(const TXMLName &Name, const char *Value, qsizetype Length)
    {
        CheckAttribute(Name);
        m_writer.Attribute(Name.Utf8(), Value, Checked(Length));
    }
    [[gnu::always_inline]] void Attribute(const TXMLName &Name, const char *Value, qsizetype Length,
                                          const TXMLCodePage &CodePage)
    {
        CheckAttribute(Name);
        m_writer.Attribute(Name.Utf8(), Value, Checked(Length), CodePage);
    }
    // Text in the innermost open element; an empty one is none, as in a document, so that an
    // element given only that still goes out as an empty element.
    [[gnu::always_inline]] void Characters(const char *Text, qsizetype Length)
    {
        if (Length > 0)
            m_writer.Characters(Text, Checked(Length));
    }
    [[gnu::always_inline]] void Characters(const char *Text, qsizetype Length,
                                           const TXMLCodePage &CodePage)
    {
        if (Length > 0)
            m_writer.Characters(Text, Checked(Length), CodePage);
    }

    // Markup the caller makes itself, for records of one shape written by the million (the
    // events of a log), where each tag through the calls above costs more than its bytes:
    // Room gives space for Bytes (at most MaxRoom) at the returned place, Commit takes what
    // was written there up to End. The caller answers for the markup: whole elements, well
    // formed, laid out as the calls above lay them out, which LineStart helps with: a line
    // break and the indentation of an element Levels below the innermost open one.
    static constexpr std::size_t MaxRoom = std::size_t(256) << 10;
    [[gnu::always_inline]] char *Room(std::size_t Bytes)
    {
        if (Bytes > MaxRoom) [[unlikely]]
            throw std::bad_alloc();
        return m_writer.MarkupRoom(Bytes);
    }
    [[gnu::always_inline]] void Commit(char *End) { m_writer.Commit(End); }
    QByteArray LineStart(int Levels) const
    {
        return m_writer.LineStart(m_writer.Depth() + Levels - 1);
    }

private:
    friend class TXMLDocument;
    explicit TXMLStream(TXMLWriter &Writer) : m_writer(Writer) {}
    // Closes what the content left open.
    void Close()
    {
        while (!m_open.empty())
            EndElement();
    }
    void CheckAttribute(const TXMLName &Name) const
    {
        if (!m_writer.InStartTag()) [[unlikely]]
            MisplacedAttribute(Name);
    }
    [[noreturn]] static void MisplacedAttribute(const TXMLName &Name);
    // Texts of the stores' sizes: a negative length is none, one beyond them cannot be held.
    static std::uint32_t Checked(qsizetype Length)
    {
        if (Length > 0x7FFFFFFF) [[unlikely]]
            throw std::bad_alloc();
        return std::uint32_t(std::max<qsizetype>(Length, 0));
    }

    TXMLWriter &m_writer;
    std::vector<const QByteArray *> m_open;
};
