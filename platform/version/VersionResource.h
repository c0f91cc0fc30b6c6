#pragma once
// Version resources: the version block that the build writes into every program and resource
// file, and the look-up of its values by path.
//
// The block lies in the ELF section ".orvix_version". All numbers are little-endian:
//
//   offset 0   8 bytes  "ORVXVER1"
//   offset 8   u32      length of the whole block in bytes (the section may be longer)
//   offset 12  u32      number of entries
//   offset 16  entries, one after the other, each:
//              u16 key length, the key (UTF-8), u32 value length, the value
//
// The keys name the values as paths:
//   "\"                          the fixed file information, 52 bytes (TFixedFileInfo)
//   "\VarFileInfo\Translation"   pairs of u16: language identifier, code page
//   "\StringFileInfo\LLLLCCCC\<Name>"  a text (UTF-8) of the language block of language LLLL
//                                and code page CCCC, both as four hex digits
// Keys compare without regard to case. cmake/OrvixVersion.cmake writes the block.
//
// A language resource file is a data-only ELF file with two sections: this block and the
// translation (a Qt .qm file) in ".orvix_qm". It is read as data, never loaded as code.

#include <QByteArray>
#include <QString>
#include <cstdint>

inline constexpr char VersionSectionName[] = ".orvix_version";
inline constexpr char TranslationSectionName[] = ".orvix_qm";
constexpr int FixedFileInfoSize = 52;
constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BD;

struct TFixedFileInfo {
    std::uint32_t Signature = 0;
    std::uint32_t StrucVersion = 0;
    std::uint32_t FileVersionMS = 0; // major << 16 | minor
    std::uint32_t FileVersionLS = 0; // release << 16 | build
    std::uint32_t ProductVersionMS = 0;
    std::uint32_t ProductVersionLS = 0;
    std::uint32_t FileFlagsMask = 0;
    std::uint32_t FileFlags = 0;
    std::uint32_t FileOS = 0;
    std::uint32_t FileType = 0; // 1 a program, 2 a library
    std::uint32_t FileSubtype = 0;
    std::uint32_t FileDateMS = 0;
    std::uint32_t FileDateLS = 0;
};

enum TVersionResourceResult {
    vrFound,      // Block holds a well-formed version block
    vrNone,       // the file has no version block (or is no program file at all)
    vrUnreadable, // the file or its block is damaged
};

TVersionResourceResult ReadVersionResource(const QString &FileName, QByteArray &Block);
// Whether the block's header and every entry lie inside it.
bool IsVersionBlockValid(const QByteArray &Block);
// The value stored under SubBlock; false when there is none (or the block is not valid).
bool VerQueryValue(const QByteArray &Block, const QString &SubBlock, QByteArray &Value);
// The fixed file information from its 52 bytes; false when Value is shorter.
bool DecodeFixedFileInfo(const QByteArray &Value, TFixedFileInfo &Info);

// The file of the running program.
QString ProgramFileName();
