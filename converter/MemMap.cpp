/*
 * Opens a file and maps it into memory, closing it again if a later step fails. The constructor
 * sets the order: OpenFile gives FileHandle, the length check gives FileSize and Size,
 * CreateMapping checks the mode and lengthens the file if needed, and MapView gives Data. Release
 * undoes this for both the destructor and a failed constructor.
 */
#include "MemMap.h"

#include "memmap/FileMapping.h"

#include <limits>

TMemMapFile::TMemMapFile(const QString &FileName, std::uint32_t FileMode, std::int32_t Size,
                         bool MakeNull, bool MapOnCreate)
{
    if (MakeNull && (FileMode == fmCreate || (FileMode & 3) != fmOpenReadWrite))
        throw EMMFError(
            QStringLiteral("Gdy MakeNull, plik musi być otwarty w trybie fmOpenReadWrite"));
    this->MapOnCreate = MapOnCreate;
    this->FileName = FileName;
    this->FileMode = FileMode;
    this->MakeNull = MakeNull;
    OpenFile();
    try {
        const qint64 length = MappableFileLength(FileHandle);
        // Offsets are 32-bit signed, and the NUL byte must fit behind the file.
        if (length < 0 || length >= std::numeric_limits<std::int32_t>::max())
            throw EMMFError(
                QStringLiteral("Plik %1 jest za duży (2 GiB lub więcej)").arg(FileName));
        FileSize = std::int32_t(length);
        this->Size = MakeNull ? FileSize + 1 : Size;
        if (FileMode != fmCreate && FileSize == 0)
            throw EMMFError(QStringLiteral("Plik %1 ma zerową długość").arg(FileName));
        CreateMapping();
        if (MapOnCreate)
            MapView();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to happen here.
        Release();
        throw;
    }
}

TMemMapFile::~TMemMapFile()
{
    Release();
}

void TMemMapFile::Release()
{
    // The view goes before the file shrinks beneath it, and the handle closes last because
    // restoring the length needs it.
    UnmapView();
    if (m_lengthened) {
        ResizeMappableFile(FileHandle, FileSize);
        m_lengthened = false;
    }
    CloseMappableFile(FileHandle);
    FileHandle = -1;
}

void TMemMapFile::OpenFile()
{
    if (FileMode == fmCreate) {
        FileHandle = CreateMappableFile(FileName);
    } else {
        const std::uint32_t access = FileMode & 3;
        const std::uint32_t sharing = FileMode & 0xF0;
        // Access 3 or sharing above 0x40 leaves FileHandle at -1 and ends in the error below. Mode
        // 0x0012 splits into access 2 and sharing 0x10, which passes true as the last argument.
        if (access <= fmOpenReadWrite && sharing <= fmShareDenyNone)
            FileHandle = OpenMappableFile(FileName, int(access), sharing <= fmShareExclusive);
    }
    if (FileHandle < 0)
        throw EMMFError(QStringLiteral("Niemożliwe otwarcie/utworzenie pliku %1").arg(FileName));
}

void TMemMapFile::CreateMapping()
{
    const std::int32_t length = MappedSize();
    bool ok = length > 0;
    // A writable view needs read access too; a read-only one cannot reach past the file.
    if (ok && Writable())
        ok = FileMode == fmCreate || (FileMode & 3) == fmOpenReadWrite;
    if (ok && length > FileSize) {
        ok = Writable() && ResizeMappableFile(FileHandle, length);
        // Only the extra MakeNull byte is taken back on release; a file lengthened to reach a
        // larger Size keeps its new length.
        m_lengthened = ok && MakeNull;
    }
    if (!ok)
        throw EMMFError(QStringLiteral("Błąd tworzenia obiektu odwzorowującego"));
}

void TMemMapFile::MapView()
{
    if (Data)
        return;
    Data = static_cast<char *>(MapFileView(FileHandle, MappedSize(), Writable()));
    if (!Data)
        throw EMMFError(QStringLiteral("Błąd tworzenia widoku odwzorowania"));
    // For a 10-byte file Size is 11, so index 10 is the last mapped byte.
    if (MakeNull)
        Data[FileSize] = 0;
}

void TMemMapFile::UnmapView()
{
    UnmapFileView(Data, MappedSize());
    Data = nullptr;
}
