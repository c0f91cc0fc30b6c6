/*
 * Reads the version block out of an ELF file and looks values up in it by path.
 * ReadVersionResource fetches the section, has it checked and trims it; the block then goes to
 * VerQueryValue, and the bytes found under the fixed information's key go to DecodeFixedFileInfo.
 * Checking and look-up share one walk over the entries, WalkEntries, so both apply the same
 * bounds. No state is kept between calls.
 */
#include "version/VersionResource.h"
#include "version/ElfSection.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr char Magic[] = "ORVXVER1";
constexpr std::uint32_t HeaderSize = 16;
// Far above any block the build writes; a bigger section is not ours.
constexpr qint64 MaxBlockSize = 1024 * 1024;

// Does no bounds check: the caller makes sure that four bytes lie at this offset. Reading through
// unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t GetU32(const QByteArray &b, std::uint32_t at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t GetU16(const QByteArray &b, std::uint32_t at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return std::uint16_t(p[0] | p[1] << 8);
}

// Walks the entries; visit(key, value offset, value length) returns true to stop. False
// when the block is not well formed.
template <typename Visit> bool WalkEntries(const QByteArray &block, Visit visit)
{
    const auto size = std::uint64_t(block.size());
    if (size < HeaderSize || std::memcmp(block.constData(), Magic, 8) != 0)
        return false;
    const std::uint64_t length = GetU32(block, 8);
    const std::uint32_t count = GetU32(block, 12);
    if (length < HeaderSize || length > size)
        return false;
    // The offset never passes length, so length - at cannot wrap below zero, and the 64-bit sums
    // cannot overflow. An entry at 16 with a 1-byte key and a 52-byte value has its value at 23
    // and ends at 75.
    std::uint64_t at = HeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (length - at < 2)
            return false;
        const std::uint64_t keyLength = GetU16(block, std::uint32_t(at));
        at += 2;
        if (length - at < keyLength + 4)
            return false;
        const QByteArray key = block.mid(qsizetype(at), qsizetype(keyLength));
        at += keyLength;
        const std::uint64_t valueLength = GetU32(block, std::uint32_t(at));
        at += 4;
        if (length - at < valueLength)
            return false;
        if (visit(key, qsizetype(at), qsizetype(valueLength)))
            return true;
        at += valueLength;
    }
    return true;
}

} // namespace

TVersionResourceResult ReadVersionResource(const QString &FileName, QByteArray &Block)
{
    Block.clear();
    QByteArray data;
    switch (ReadElfSection(FileName, VersionSectionName, data, MaxBlockSize)) {
    case esNotElf:
    case esNoSection:
        return vrNone;
    case esDamaged:
        return vrUnreadable;
    case esFound:
        break;
    }
    if (data.isEmpty())
        return vrNone;
    if (!IsVersionBlockValid(data))
        return vrUnreadable;
    // Drops whatever the section holds behind the length given in the header.
    Block = data.left(qsizetype(GetU32(data, 8)));
    return vrFound;
}

bool IsVersionBlockValid(const QByteArray &Block)
{
    return WalkEntries(Block, [](const QByteArray &, qsizetype, qsizetype) { return false; });
}

bool VerQueryValue(const QByteArray &Block, const QString &SubBlock, QByteArray &Value)
{
    Value.clear();
    // The whole block is checked first, because the walk below stops at the first match and would
    // not notice damage behind it.
    if (!IsVersionBlockValid(Block))
        return false;
    bool found = false;
    WalkEntries(Block, [&](const QByteArray &key, qsizetype at, qsizetype length) {
        if (QString::fromUtf8(key).compare(SubBlock, Qt::CaseInsensitive) != 0)
            return false;
        Value = Block.mid(at, length);
        found = true;
        return true;
    });
    return found;
}

bool DecodeFixedFileInfo(const QByteArray &Value, TFixedFileInfo &Info)
{
    if (Value.size() < FixedFileInfoSize)
        return false;
    std::uint32_t words[13];
    for (std::uint32_t i = 0; i < 13; ++i)
        words[i] = GetU32(Value, 4 * i);
    Info = TFixedFileInfo{words[0], words[1], words[2], words[3],  words[4],  words[5], words[6],
                          words[7], words[8], words[9], words[10], words[11], words[12]};
    return true;
}

QString ProgramFileName()
{
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!target.isEmpty())
        return target;
    // Without a link target the application object is asked; if there is none, the name comes back
    // empty.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}
