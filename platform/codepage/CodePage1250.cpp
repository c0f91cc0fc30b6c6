#include "CodePage1250.h"

#include <array>
#include <cstdint>
#include <cstring>

const char16_t Windows1250UpperHalf[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

QString Windows1250ToUnicode(const char *Data, qsizetype Length)
{
    // Widened by the library, many bytes at a time; then only the bytes of the upper half are
    // looked up, eight ASCII bytes passed over at a time.
    QString text = QString::fromLatin1(Data, Length);
    if (QtPrivate::isAscii(QLatin1StringView(Data, Length)))
        return text;
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *in = reinterpret_cast<const unsigned char *>(Data);
    for (qsizetype i = 0; i < Length;) {
        if (Length - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (in[i] >= 0x80)
            out[i] = Windows1250UpperHalf[in[i] - 0x80];
        ++i;
    }
    return text;
}

QString Windows1250BlockText(const char *Data, qsizetype Length)
{
    const void *zero = Length > 0 ? std::memchr(Data, 0, std::size_t(Length)) : nullptr;
    return Windows1250ToUnicode(Data, zero ? static_cast<const char *>(zero) - Data : Length);
}

namespace {

// The highest character of the table lies below this; anything at or above it is not in the
// code page.
constexpr char16_t ReverseLimit = 0x2200;

// The table read backwards, built once: for each character below ReverseLimit its byte, or 0
// when the code page lacks it (0 itself is ASCII and never looked up here).
const std::array<unsigned char, ReverseLimit> &ReverseTable()
{
    static const std::array<unsigned char, ReverseLimit> table = [] {
        std::array<unsigned char, ReverseLimit> reverse{};
        for (int i = 0; i < 128; ++i)
            reverse[Windows1250UpperHalf[i]] = static_cast<unsigned char>(0x80 + i);
        return reverse;
    }();
    return table;
}

} // namespace

QByteArray UnicodeToWindows1250(QStringView Text)
{
    // Most texts are ASCII alone, which the library narrows many characters at a time.
    if (QtPrivate::isAscii(Text))
        return Text.toLatin1();
    const auto &reverse = ReverseTable();
    QByteArray bytes;
    bytes.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        if (c < 0x80) {
            bytes.append(char(c));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate())
            ++i;
        const unsigned char byte = c < ReverseLimit ? reverse[c] : 0;
        bytes.append(byte ? char(byte) : '?');
    }
    return bytes;
}

bool InWindows1250(char16_t Character)
{
    return Character < 0x80 || (Character < ReverseLimit && ReverseTable()[Character] != 0);
}

qsizetype FirstOutsideWindows1250(QStringView Text)
{
    if (QtPrivate::isAscii(Text))
        return -1;
    for (qsizetype i = 0; i < Text.size(); ++i)
        if (!InWindows1250(Text[i].unicode()))
            return i;
    return -1;
}

bool IsUtf8BeyondAscii(QByteArrayView Data)
{
    if (QtPrivate::isAscii(QLatin1StringView(Data.data(), Data.size())))
        return false;
    const auto *in = reinterpret_cast<const unsigned char *>(Data.data());
    const qsizetype size = Data.size();
    bool beyond = false;
    qsizetype i = 0;
    while (i < size) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the range of the second byte, which rules out
        // overlong forms, surrogates and code points beyond U+10FFFF.
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || in[i + 1] < low || in[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((in[i + k] & 0xC0) != 0x80)
                return false;
        beyond = true;
        i += length;
    }
    return beyond;
}

// The UTF-8 bytes of the upper half, built once from the table above: the length in the low
// byte, the bytes above it.
static const auto HighHalfUtf8 = [] {
    struct {
        std::uint32_t Packed[128];
    } table{};
    for (int i = 0; i < 128; ++i) {
        const std::uint32_t c = Windows1250UpperHalf[i];
        table.Packed[i] = c < 0x800
                              ? 2u | (0xC0u | c >> 6) << 8 | (0x80u | (c & 0x3F)) << 16
                              : 3u | (0xE0u | c >> 12) << 8 | (0x80u | ((c >> 6) & 0x3F)) << 16 |
                                    (0x80u | (c & 0x3F)) << 24;
    }
    return table;
}();

char *Windows1250ToUtf8(const char *Data, qsizetype Length, char *Out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(Data);
    const unsigned char *const end = in + Length;
    while (in < end) {
        // ASCII, most of a log's text, eight bytes at a time.
        if (end - in >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                std::memcpy(Out, in, 8);
                Out += 8;
                in += 8;
                continue;
            }
        }
        const unsigned char b = *in++;
        if (b < 0x80) {
            *Out++ = char(b);
            continue;
        }
        const std::uint32_t packed = HighHalfUtf8.Packed[b - 0x80];
        Out[0] = char(packed >> 8);
        Out[1] = char(packed >> 16);
        Out[2] = char(packed >> 24);
        Out += packed & 0xFF;
    }
    return Out;
}
