#pragma once
// A forward line reader over a memory-mapped file: finds texts in place and copies out only
// the bytes of each line. Bytes are handed out as they stand (8-bit text, no conversion).

#include "MemMap.h"

#include <QByteArray>
#include <memory>

class TqxTextFile {
public:
    // Maps the whole file, read as FileMode says; 0xFFFF opens nothing (an empty reader).
    // Raises the EMMFError of the mapping.
    TqxTextFile(const QString &FileName, std::uint16_t FileMode);
    ~TqxTextFile();
    TqxTextFile(const TqxTextFile &) = delete;
    TqxTextFile &operator=(const TqxTextFile &) = delete;

    void Reset() { Position = 0; }
    void SetPosition(std::int32_t Value) { Position = Value; }
    bool Eof() const { return Position >= ContentLength(); }
    // The length of the text: the file's length when it was opened.
    std::int32_t ContentLength() const { return File ? File->FileSize : 0; }

    // Offset of the first occurrence of S that starts at or after Position and lies wholly
    // within the text, or -1. Position does not move.
    std::int32_t Find(const QByteArray &S) const;
    // The bytes from StartPos up to, not including, EndPos, cut at the first NUL byte.
    QByteArray CopyText(std::int32_t StartPos, std::int32_t EndPos) const;
    // The next line without its terminator; the last line needs none. Raises EMMFError when
    // the file shrank under the mapping (another program truncated it).
    void ReadLine(QByteArray &S);
    // Copies the next bytes, up to Length, to To and moves Position past them: a forward pass
    // over the whole text in large steps, read from the file beside the view, so that the
    // pass maps no page of a large file into this process at all. Returns the count, 0 at
    // the end; raises EMMFError when the file shrank under the mapping.
    std::int32_t ReadBlock(char *To, std::int32_t Length);

    std::unique_ptr<TMemMapFile> File;
    std::int32_t Position = 0;
    QByteArray Terminator;

private:
    [[noreturn]] void ReadFailed() const;
};
