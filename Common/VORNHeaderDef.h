#pragma once
// The records of a file download from a relay: the request record that asks a file object for
// one piece of the file (echoed at the start of the reply), and the header at the start of
// every file object.

#include "vcl/SysUtils.h"

#include <bit>
#include <cstdint>
#include <span>

static_assert(std::endian::native == std::endian::little,
              "the transfer records are laid out little-endian in memory");

ORVIX_EXCEPTION_CLASS(ETransferFileError, Exception)

// The texts of ETransferFileError. The first takes the object ident as 4 upper-case hex digits.
inline const QString STransferNotImplemented =
    QStringLiteral(u"Brak implementacji funkcji pobierania pliku dla obiektu 0x%1");
inline const QString STransferEchoMismatch =
    QStringLiteral(u"Zwrotne parametry zapytania niezgodne z żądanymi");
inline const QString STransferHeaderSize = QStringLiteral(u"Błąd rozmiaru odebranego nagłówka");
inline const QString STransferHeaderCRC = QStringLiteral(u"Plik ma uszkodzony nagłówek (CRC)");
inline const QString STransferBlockSize =
    QStringLiteral(u"Rozmiar odebranego bloku danych niezgodny z żądanym");
inline const QString STransferDataCRC = QStringLiteral(u"Błąd sumy kontrolnej pola danych pliku");

constexpr std::uint16_t FileHeaderSize = 32;
constexpr std::uint16_t MaxTransferBlock = 240;
// The Offset that asks for the file header instead of data.
constexpr std::uint32_t FileHeaderOffset = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct TTransferHeader {
    std::uint32_t Selector = 0; // only objects of the 0x2000 range see it
    std::uint32_t Offset = 0;   // into the data behind the file header
    std::uint16_t Count = 0;
};

struct TFileHeader {
    std::uint16_t Reserved1 = 0;
    std::uint32_t DataSize = 0;
    std::uint16_t Version = 0; // the data CRC is checked from version 100 on
    std::uint8_t Reserved2[20] = {};
    std::uint16_t DataCRC = 0;   // over the DataSize data bytes
    std::uint16_t HeaderCRC = 0; // over bytes 0 to 29 of this header
};
#pragma pack(pop)
static_assert(sizeof(TTransferHeader) == 10);
static_assert(sizeof(TFileHeader) == FileHeaderSize);

// 6 for the idents 0x1000 to 0x1FFF (Offset and Count), 10 for 0x2000 to 0x2FFF (the whole
// record); any other ident raises: its object has no file transfer.
int TransferHeaderSize(std::uint16_t Ident);

// The wire form of Header at the start of Dest. An ident outside both ranges, or a Dest too
// small for the record, writes nothing.
void WriteTransferHeader(std::uint16_t Ident, std::span<std::uint8_t> Dest,
                         const TTransferHeader &Header);
// The record at the start of a reply into Header; in the 6-byte form Selector keeps its value.
// An ident outside both ranges, or a Src shorter than the record, reads nothing.
void ReadTransferHeader(std::uint16_t Ident, std::span<const std::uint8_t> Src,
                        TTransferHeader &Header);
// Raises unless the idents and all three fields agree.
void CheckTransferHeader(std::uint16_t RequestIdent, std::uint16_t EchoIdent,
                         const TTransferHeader &Request, const TTransferHeader &Echo);
// Reads the echo at the start of Reply and checks it against Request. Echo should start as a
// copy of Request, so that the Selector of the 6-byte form compares equal. A reply too short
// to hold the echo raises as a mismatch.
void ReadCheckedTransferHeader(std::uint16_t Ident, std::span<const std::uint8_t> Reply,
                               const TTransferHeader &Request, TTransferHeader &Echo);
