#pragma once
// A file mapped into memory as a whole or in part, read-only or writable.

#include "vcl/SysUtils.h"

#include <QString>
#include <cstdint>

ORVIX_EXCEPTION_CLASS(EMMFError, Exception)

// Open modes: bits 0-1 the access, bits 4-7 the sharing with other openers; fmCreate makes
// the file anew.
constexpr std::uint32_t fmOpenRead = 0x0000;
constexpr std::uint32_t fmOpenWrite = 0x0001;
constexpr std::uint32_t fmOpenReadWrite = 0x0002;
constexpr std::uint32_t fmShareCompat = 0x0000;
constexpr std::uint32_t fmShareExclusive = 0x0010;
constexpr std::uint32_t fmShareDenyWrite = 0x0020;
constexpr std::uint32_t fmShareDenyRead = 0x0030;
constexpr std::uint32_t fmShareDenyNone = 0x0040;
constexpr std::uint32_t fmCreate = 0xFFFF;

class TMemMapFile {
public:
    // Opens the file and prepares a mapping of Size bytes (0: the whole file); with MakeNull
    // the mapping is one byte longer than the file and that byte is NUL (read-write mode
    // only); with MapOnCreate the view is mapped at once. Raises EMMFError and leaves nothing
    // open when any step fails.
    TMemMapFile(const QString &FileName, std::uint32_t FileMode, std::int32_t Size, bool MakeNull,
                bool MapOnCreate);
    virtual ~TMemMapFile();
    TMemMapFile(const TMemMapFile &) = delete;
    TMemMapFile &operator=(const TMemMapFile &) = delete;

    std::int32_t MappedSize() const { return Size != 0 ? Size : FileSize; }
    void MapView();
    void UnmapView();

    QString FileName;
    std::int32_t Size = 0;
    std::int32_t FileSize = 0;
    std::uint32_t FileMode = 0;
    // The open file; -1 once closed. The kernel maps a file without a separate mapping
    // object, so there is no mapping handle beside it.
    int FileHandle = -1;
    // Start of the mapped view; nullptr when none is mapped.
    char *Data = nullptr;
    bool MakeNull = false;
    bool MapOnCreate = false;

private:
    bool Writable() const { return (FileMode & 0x0F) != 0; }
    void OpenFile();
    void CreateMapping();
    void Release();

    // The file was lengthened for the NUL byte and gets its length back on release.
    bool m_lengthened = false;
};
