#pragma once
// An ini file kept whole in memory, line for line as it was read: comments, lines without
// "=" and blanks around names stay, sections keep their file order, duplicates included.
// Changes reach the disk only through UpdateFile. Also stores a font as five values.

#include "vcl/Graphics.h"
#include "vcl/IniFiles.h"

#include <QString>
#include <QStringList>

class TQXMemIniFile : public TCustomMemIniFile {
public:
    // Loads FileName when it is not empty and the file exists; otherwise starts empty.
    explicit TQXMemIniFile(const QString &FileName);
    ~TQXMemIniFile() override;

    // The names of all the section's lines, an empty one for a line without "=".
    void ReadSection(const QString &Section, QStringList &Strings) const override;
    // The section names as they occur, duplicates included.
    void ReadSections(QStringList &Strings) const override;

    // The values Prefix + "Name", "Size", "Style", "Color" and "Charset".
    void ReadFont(const QString &Section, const QString &Prefix, TFont &Font) const;
    void WriteFont(const QString &Section, const QString &Prefix, const TFont &Font);
    // A style as "[Bold Italic]"; reading sets each style whose word occurs in the text.
    TFontStyles ReadFontStyle(const QString &Section, const QString &Ident,
                              TFontStyles Default) const;
    void WriteFontStyle(const QString &Section, const QString &Ident, TFontStyles Style);

private:
    void LoadValues();
};
