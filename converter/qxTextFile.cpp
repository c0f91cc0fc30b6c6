/*
 * Reads a mapped file forward from Position, as lines or as blocks. ReadLine uses Find to locate
 * the terminator in the view and CopyText to copy the bytes before it, while ReadBlock reads
 * through the file handle. Both move Position, and both compare the file's present length with
 * FileSize once the end is reached.
 */
#include "qxTextFile.h"

#include "memmap/FileMapping.h"

#include <algorithm>
#include <cstring>

TqxTextFile::TqxTextFile(const QString &FileName, std::uint16_t FileMode)
    : Terminator(QByteArrayLiteral("\r\n"))
{
    if (FileMode != 0xFFFF)
        File = std::make_unique<TMemMapFile>(FileName, FileMode, 0, false, true);
}

TqxTextFile::~TqxTextFile() = default;

void TqxTextFile::ReadFailed() const
{
    throw EMMFError(QStringLiteral("Błąd odczytu pliku %1").arg(File->FileName));
}

std::int32_t TqxTextFile::Find(const QByteArray &S) const
{
    const std::int32_t length = ContentLength();
    const std::int32_t start = std::max<std::int32_t>(Position, 0);
    // Comparing with the remaining length avoids an overflowing sum. It also turns away a
    // non-empty S when no file is open, so File->Data is not touched.
    if (start > length || S.size() > length - start)
        return -1;
    if (S.isEmpty())
        return start;
    struct Search {
        const char *From;
        size_t Length;
        const QByteArray *Needle;
        const char *Found;
    } search{File->Data + start, size_t(length - start), &S, nullptr};
    const bool ok = AccessMappedMemory(
        [](void *context) {
            auto *s = static_cast<Search *>(context);
            s->Found = static_cast<const char *>(
                ::memmem(s->From, s->Length, s->Needle->constData(), size_t(s->Needle->size())));
        },
        &search);
    if (!ok)
        ReadFailed();
    return search.Found ? std::int32_t(search.Found - File->Data) : -1;
}

QByteArray TqxTextFile::CopyText(std::int32_t StartPos, std::int32_t EndPos) const
{
    const std::int32_t length = ContentLength();
    StartPos = std::clamp<std::int32_t>(StartPos, 0, length);
    EndPos = std::clamp<std::int32_t>(EndPos, 0, length);
    if (EndPos <= StartPos)
        return QByteArray();
    QByteArray text(EndPos - StartPos, Qt::Uninitialized);
    struct Copy {
        char *To;
        const char *From;
        size_t Length;
    } copy{text.data(), File->Data + StartPos, size_t(EndPos - StartPos)};
    const bool ok = AccessMappedMemory(
        [](void *context) {
            auto *c = static_cast<Copy *>(context);
            // The shortened length goes back through the struct, and the buffer is truncated to it
            // after the copy.
            if (const void *nul = std::memchr(c->From, 0, c->Length))
                c->Length = size_t(static_cast<const char *>(nul) - c->From);
            std::memcpy(c->To, c->From, c->Length);
        },
        &copy);
    if (!ok)
        ReadFailed();
    text.truncate(qsizetype(copy.Length));
    return text;
}

void TqxTextFile::ReadLine(QByteArray &S)
{
    // For "ab\r\ncd" the first call gives "ab" and moves Position to 4; the second finds no
    // terminator, gives "cd" and stops at 6.
    const std::int32_t end = Find(Terminator);
    if (end >= 0) {
        S = CopyText(Position, end);
        // Position follows the terminator's offset, not the copied length, so a line cut at a NUL
        // byte is still passed over whole.
        Position = end + std::int32_t(Terminator.size());
    } else {
        S = CopyText(Position, ContentLength());
        Position = ContentLength();
    }
    // A file cut short inside its last page reads as NUL bytes rather than faulting: the
    // length tells, once the whole text has been read.
    if (File && Eof() && MappableFileLength(File->FileHandle) < File->FileSize)
        ReadFailed();
}

std::int32_t TqxTextFile::ReadBlock(char *To, std::int32_t Length)
{
    const std::int32_t start = std::clamp<std::int32_t>(Position, 0, ContentLength());
    // With 100 bytes of text and Position 90, a Length of 64 gives 10; a negative Length gives 0,
    // as does a reader without a file.
    const std::int32_t count = std::clamp<std::int32_t>(Length, 0, ContentLength() - start);
    if (count == 0)
        return 0;
    // A file cut short gives fewer bytes here rather than a fault in the view.
    if (ReadMappableFile(File->FileHandle, start, To, count) != count)
        ReadFailed();
    Position = start + count;
    if (Eof() && MappableFileLength(File->FileHandle) < File->FileSize)
        ReadFailed();
    return count;
}
