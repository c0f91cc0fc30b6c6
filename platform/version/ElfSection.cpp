/*
 * Finds one section of an ELF file by name and returns its bytes without loading the whole file.
 * ReadElfSection goes from the file header to the section table, the name table and the section
 * itself, in that order because each step needs positions read in an earlier one. As those
 * positions come from the file, TFileReader refuses any range outside it. TFields and
 * DecodeSectionHeader hide the differences in byte order and between the 32-bit and 64-bit
 * layouts. Once the ELF mark has matched, contradictory content counts as damaged, not as another
 * kind of file.
 */
#include "version/ElfSection.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char ElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr std::uint16_t SHN_UNDEF_ = 0;
constexpr std::uint16_t SHN_LORESERVE_ = 0xFF00;
constexpr std::uint16_t SHN_XINDEX_ = 0xFFFF;
// A section of this type takes up no bytes in the file, so its offset and size cannot be used for
// reading.
constexpr std::uint32_t SHT_NOBITS_ = 8;

// Sanity bounds for the tables of a file: far above what any linker writes, low enough that
// a hostile count cannot make us allocate without end.
constexpr std::uint64_t MaxSectionCount = 1u << 20;
constexpr std::uint64_t MaxNameTableSize = 64u * 1024 * 1024;

// Owns the descriptor until it is destroyed, so it cannot be copied: two copies would close it
// twice.
class TFileReader {
public:
    explicit TFileReader(const QString &fileName)
    {
        const QByteArray path = QFile::encodeName(fileName);
        // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0)
            return;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_size = std::uint64_t(st.st_size);
    }
    ~TFileReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFileReader(const TFileReader &) = delete;
    TFileReader &operator=(const TFileReader &) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t Size() const { return m_size; }

    // Exactly length bytes at offset, or false when they do not all lie in the file.
    bool Read(std::uint64_t offset, std::uint64_t length, QByteArray &out) const
    {
        // The offset is tested first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. In a file of 100 bytes, 20 bytes at offset 90 are refused because
        // only 10 are left.
        if (offset > m_size || length > m_size - offset || length > std::uint64_t(INT32_MAX))
            return false;
        out.resize(qsizetype(length));
        std::uint64_t done = 0;
        while (done < length) {
            // pread may deliver less than asked, so the loop asks for the rest. After a failure
            // out keeps its full size with partial content, which the caller must discard.
            const ssize_t n = ::pread(m_fd, out.data() + done, length - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // the file shrank under us, or an I/O error
            done += std::uint64_t(n);
        }
        return true;
    }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Fixed-width fields of a header, in the file's byte order, at checked positions.
class TFields {
public:
    TFields(const QByteArray &bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}

    std::uint64_t Get(std::size_t offset, int width) const
    {
        std::uint64_t value = 0;
        if (offset + std::size_t(width) > std::size_t(m_bytes.size()))
            return 0;
        const auto *p = reinterpret_cast<const unsigned char *>(m_bytes.constData()) + offset;
        // i counts from the least significant byte: the big-endian bytes 00 34 are taken as 34,
        // then 00, and give 0x34.
        for (int i = 0; i < width; ++i)
            value |= std::uint64_t(p[m_big ? width - 1 - i : i]) << (8 * i);
        return value;
    }

private:
    // Held by reference, so the byte array must outlive this object.
    const QByteArray &m_bytes;
    bool m_big;
};

struct TSectionHeader {
    std::uint32_t Name = 0;
    std::uint32_t Type = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
    std::uint32_t Link = 0;
};

// The flags and address in front of the offset take 8 bytes each in the 64-bit layout instead of
// 4, which moves the offset field from 16 to 24.
TSectionHeader DecodeSectionHeader(const TFields &table, std::size_t at, bool is64)
{
    TSectionHeader h;
    h.Name = std::uint32_t(table.Get(at + 0, 4));
    h.Type = std::uint32_t(table.Get(at + 4, 4));
    if (is64) {
        h.Offset = table.Get(at + 24, 8);
        h.Size = table.Get(at + 32, 8);
        h.Link = std::uint32_t(table.Get(at + 40, 4));
    } else {
        h.Offset = table.Get(at + 16, 4);
        h.Size = table.Get(at + 20, 4);
        h.Link = std::uint32_t(table.Get(at + 24, 4));
    }
    return h;
}

} // namespace

// Data is left empty on every result but esFound; a section of size 0 is found and leaves it empty
// too.
TElfSectionResult ReadElfSection(const QString &FileName, const QByteArray &SectionName,
                                 QByteArray &Data, qint64 MaxSize)
{
    Data.clear();
    TFileReader file(FileName);
    if (!file.IsOpen())
        return esNotElf;

    QByteArray ident;
    if (!file.Read(0, 16, ident) || std::memcmp(ident.constData(), ElfMagic, 4) != 0)
        return esNotElf;
    const int elfClass = ident[4];
    const int encoding = ident[5];
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
        return esDamaged;
    const bool is64 = elfClass == 2;
    const bool big = encoding == 2;

    QByteArray headerBytes;
    if (!file.Read(0, is64 ? 64 : 52, headerBytes))
        return esDamaged;
    const TFields header(headerBytes, big);
    const std::uint64_t shoff = is64 ? header.Get(40, 8) : header.Get(32, 4);
    const std::uint64_t shentsize = header.Get(is64 ? 58 : 46, 2);
    std::uint64_t shnum = header.Get(is64 ? 60 : 48, 2);
    std::uint64_t shstrndx = header.Get(is64 ? 62 : 50, 2);
    // An ELF file may have no section table at all, which is not damage.
    if (shoff == 0)
        return esNoSection;
    const std::uint64_t minEntry = is64 ? 64 : 40;
    // Entries may be larger than the fields read here, so the table is stepped through by
    // shentsize and not by this minimum.
    if (shentsize < minEntry)
        return esDamaged;

    // Very many sections, or a name table index above the reserved range, are kept in the
    // first section header instead of the file header.
    if (shnum == 0 || shstrndx == SHN_XINDEX_) {
        QByteArray firstBytes;
        if (!file.Read(shoff, shentsize, firstBytes))
            return esDamaged;
        const TSectionHeader first = DecodeSectionHeader(TFields(firstBytes, big), 0, is64);
        if (shnum == 0)
            shnum = first.Size;
        if (shstrndx == SHN_XINDEX_)
            shstrndx = first.Link;
    } else if (shstrndx >= SHN_LORESERVE_) {
        return esDamaged;
    }
    if (shnum == 0)
        return esNoSection;
    // After this test the name table's entry lies inside the section table, and shnum * shentsize
    // stays below 2^36 and cannot overflow.
    if (shnum > MaxSectionCount || shstrndx == SHN_UNDEF_ || shstrndx >= shnum)
        return esDamaged;

    QByteArray tableBytes;
    if (!file.Read(shoff, shnum * shentsize, tableBytes))
        return esDamaged;
    const TFields table(tableBytes, big);

    const TSectionHeader names = DecodeSectionHeader(table, shstrndx * shentsize, is64);
    if (names.Type == SHT_NOBITS_ || names.Size > MaxNameTableSize)
        return esDamaged;
    QByteArray nameTable;
    if (!file.Read(names.Offset, names.Size, nameTable))
        return esDamaged;

    // Entry 0 is reserved by the format and describes no real section.
    for (std::uint64_t i = 1; i < shnum; ++i) {
        const TSectionHeader section = DecodeSectionHeader(table, i * shentsize, is64);
        // An unusable name rules out only its own section; the search goes on.
        if (section.Name >= std::uint64_t(nameTable.size()))
            continue;
        const char *name = nameTable.constData() + section.Name;
        const std::size_t room = std::size_t(nameTable.size()) - section.Name;
        const std::size_t length = strnlen(name, room);
        if (length == room) // not terminated inside the table
            continue;
        // Comparing the lengths first keeps .text from matching .text.hot and memcmp within both
        // names.
        if (length != std::size_t(SectionName.size()) ||
            std::memcmp(name, SectionName.constData(), length) != 0)
            continue;
        // The first section of that name decides: when its bytes cannot be had, a later one with
        // the same name is not tried.
        if (section.Type == SHT_NOBITS_ || section.Size > std::uint64_t(MaxSize))
            return esDamaged;
        if (!file.Read(section.Offset, section.Size, Data)) {
            Data.clear();
            return esDamaged;
        }
        return esFound;
    }
    return esNoSection;
}
