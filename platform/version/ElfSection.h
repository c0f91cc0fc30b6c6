#pragma once
// Reads one named section of an ELF file (a program, a shared library or a data-only
// resource file) straight from the file, without loading it. Every offset and length taken
// from the file is checked against the file's size before it is used, so a truncated or
// hostile file gives esDamaged, never an over-read; a FIFO or device is never opened for
// reading.

#include <QByteArray>
#include <QString>

enum TElfSectionResult {
    esFound,     // Data holds the section's bytes
    esNotElf,    // no such regular file, not readable, or not an ELF file
    esNoSection, // a sound ELF file without that section
    esDamaged,   // an ELF file whose headers or section lie outside the file
};

// Sections larger than MaxSize count as damaged: no section this system reads is that big.
TElfSectionResult ReadElfSection(const QString &FileName, const QByteArray &SectionName,
                                 QByteArray &Data, qint64 MaxSize = 64 * 1024 * 1024);
