#pragma once
// An ini file kept whole in memory, line for line as it was read: comments, lines without
// "=" and blanks around names stay, sections keep their file order, duplicates included.
// Changes reach the disk only through UpdateFile. Also stores a font as five values.

#include "vcl/Graphics.h"
#include "vcl/IniFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

class TQXMemIniFile : public TCustomIniFile {
public:
    // Loads FileName when it is not empty and the file exists; otherwise starts empty.
    explicit TQXMemIniFile(const QString &FileName);
    ~TQXMemIniFile() override;

    QString ReadString(const QString &Section, const QString &Ident,
                       const QString &Default) const override;
    // Refuses (EIniFileException) what could not be read back as this one value.
    void WriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    void ReadSection(const QString &Section, QStringList &Strings) const override;
    void ReadSections(QStringList &Strings) const override;
    void ReadSectionValues(const QString &Section, QStringList &Strings) const override;
    void EraseSection(const QString &Section) override;
    void DeleteKey(const QString &Section, const QString &Ident) override;
    // Rewrites the whole file; a failed write leaves the old file as it was and raises.
    void UpdateFile() override;

    // The values Prefix + "Name", "Size", "Style", "Color" and "Charset".
    void ReadFont(const QString &Section, const QString &Prefix, TFont &Font) const;
    void WriteFont(const QString &Section, const QString &Prefix, const TFont &Font);
    // A style as "[Bold Italic]"; reading sets each style whose word occurs in the text.
    TFontStyles ReadFontStyle(const QString &Section, const QString &Ident,
                              TFontStyles Default) const;
    void WriteFontStyle(const QString &Section, const QString &Ident, TFontStyles Style);

private:
    struct TSection {
        QString Name;
        QStringList Lines;
    };

    void LoadValues();
    const TSection *FindSection(const QString &Section) const;
    TSection *FindSection(const QString &Section);
    static qsizetype IndexOfName(const QStringList &Lines, const QString &Ident);

    QList<TSection> m_sections;
};
