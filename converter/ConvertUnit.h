#pragma once
// The conversion of the relays' old text event logs ("*.quen", "*.plim") in the
// application-data folder into XML event files under their own names.

#include "vcl/DateTime.h"
#include "xml/XMLDocument.h"

#include <QString>
#include <cstdint>

// Converts every log of the folder, "*.quen" first, then "*.plim", each in name order,
// writing one "." per entry to standard output. The first error ends the walk and travels
// on; the logs after it stay as they are.
void ConvertDataFolder();
// Converts one log in place; a file that already is XML, a folder, a symbolic link or any
// other entry that is not a plain file is left alone.
void ConvertLogFile(const QString &Path);
// Appends one "Event" to Events.
void AddEventNode(const TXMLNode &Events, const QString &Name, const QString &Comment,
                  std::uint32_t Identifier, TXMLNode &EventNode, std::uint16_t Marker,
                  TDateTime Time);
