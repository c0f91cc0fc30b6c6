#pragma once
// The abstract ini file of the desktop class library: a file name, the string operations
// that each kind of ini file implements, and the typed readers and writers built on them;
// and the class library's own in-memory ini file.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <vector>

// Raised when a value cannot be stored as one line of an ini file.
ORVIX_EXCEPTION_CLASS(EIniFileException, Exception)

class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString &FileName) : m_fileName(FileName) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile &) = delete;
    TCustomIniFile &operator=(const TCustomIniFile &) = delete;

    const QString &FileName() const { return m_fileName; }

    virtual QString ReadString(const QString &Section, const QString &Ident,
                               const QString &Default) const = 0;
    virtual void WriteString(const QString &Section, const QString &Ident,
                             const QString &Value) = 0;
    virtual void ReadSection(const QString &Section, QStringList &Strings) const = 0;
    virtual void ReadSections(QStringList &Strings) const = 0;
    virtual void ReadSectionValues(const QString &Section, QStringList &Strings) const = 0;
    virtual void EraseSection(const QString &Section) = 0;
    virtual void DeleteKey(const QString &Section, const QString &Ident) = 0;
    virtual void UpdateFile() = 0;

    // Decimal text; a text of more than two characters that starts with 0x or 0X is read as
    // hexadecimal. Text that is not a number gives Default.
    virtual int ReadInteger(const QString &Section, const QString &Ident, int Default) const;
    virtual void WriteInteger(const QString &Section, const QString &Ident, int Value);
    // Stored as "1" and "0"; any non-zero number reads as true.
    virtual bool ReadBool(const QString &Section, const QString &Ident, bool Default) const;
    virtual void WriteBool(const QString &Section, const QString &Ident, bool Value);
    // Written with a "." whatever the locale; read with "." or ",", since files written
    // under a locale with a decimal comma hold ",".
    virtual double ReadFloat(const QString &Section, const QString &Ident, double Default) const;
    virtual void WriteFloat(const QString &Section, const QString &Ident, double Value);

    // Whether ReadSection lists any name.
    virtual bool SectionExists(const QString &Section) const;
    virtual bool ValueExists(const QString &Section, const QString &Ident) const;

    // Whether the line "Ident=Value" reads as a section's header: no file can hold that key
    // with that value.
    static bool ReadsAsHeader(const QString &Ident, const QString &Value);

protected:
    // How the bytes of a whole-file ini file stand for its text.
    enum class TTextEncoding { Utf8, Windows1250 };

    // For the kinds that store "Ident=Value" lines: refuses what would read back as something
    // else once written (a line break in any part, a "=" in Ident, a line that looks like a
    // section header), since the rest would come back as keys or sections of their own.
    // Raises EIniFileException.
    static void CheckLineText(const QString &Section, const QString &Ident, const QString &Value);

    // The bytes of a file, read whole. Raises EFOpenError or EReadError.
    static QByteArray LoadBytes(const QString &FileName);
    // The text a file's bytes stand for. A Windows 1250 text that begins with the UTF-8
    // byte-order mark is read without the mark, as UTF-8; one without the mark that is
    // valid UTF-8 with characters beyond ASCII is read as UTF-8 too.
    static QString DecodedText(const QByteArray &Data,
                               TTextEncoding Encoding = TTextEncoding::Utf8);
    // Calls Line with each line of Text (CR, LF or CR LF end a line), without its line end.
    // The line ends are searched for, each kind from where it was last found, rather than
    // every character tested here: the search takes the text many characters at a time.
    template <typename TLine> static void ForEachLine(QStringView Text, TLine &&Line)
    {
        qsizetype start = 0;
        qsizetype cr = Text.indexOf(u'\r');
        qsizetype lf = Text.indexOf(u'\n');
        while (cr >= 0 || lf >= 0) {
            const qsizetype end = cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
            Line(Text.mid(start, end - start));
            start = end + (end == cr && lf == end + 1 ? 2 : 1);
            if (cr >= 0 && cr < start)
                cr = Text.indexOf(u'\r', start);
            if (lf >= 0 && lf < start)
                lf = Text.indexOf(u'\n', start);
        }
        if (start < Text.size())
            Line(Text.mid(start));
    }
    // The lines of a text file, for the kinds that load a whole file, decoded as DecodedText
    // decodes them. Raises EFOpenError or EReadError.
    static QStringList LoadLines(const QString &FileName,
                                 TTextEncoding Encoding = TTextEncoding::Utf8);
    // Replaces the file by Text. The new file is written beside the old one and renamed over
    // it, so a failure leaves the old file whole. Raises EFCreateError or EWriteError.
    static void SaveText(const QString &FileName, QStringView Text,
                         TTextEncoding Encoding = TTextEncoding::Utf8);

private:
    QString m_fileName;
};

// The store of the ini files read whole into memory: the sections in file order, each a list
// of lines; of a section or key that occurs twice the first is the one read, written and
// erased. Changes reach the disk only through UpdateFile. How the lines of a file are taken
// in, and what ReadSection and ReadSections list, is each kind's own.
class TCustomMemIniFile : public TCustomIniFile {
public:
    ~TCustomMemIniFile() override;

    QString ReadString(const QString &Section, const QString &Ident,
                       const QString &Default) const override;
    // Replaces the key's first line, or adds the key at the end of the section, or the
    // section at the end of the file. Refuses (EIniFileException) what could not be read
    // back as this one value.
    void WriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    // The section's lines as they are kept.
    void ReadSectionValues(const QString &Section, QStringList &Strings) const override;
    void EraseSection(const QString &Section) override;
    void DeleteKey(const QString &Section, const QString &Ident) override;
    // Rewrites the whole file, an empty line after each section; a failed write leaves the
    // old file as it was and raises EFCreateError or EWriteError. A text that the file's code
    // page cannot hold is refused (EIniFileException) before anything is written.
    void UpdateFile() override;
    // The first section, and its line (empty for the section's name), that holds a character
    // the file's code page lacks, and that character; false when the file can hold the whole
    // text.
    bool FindUnencodable(QString &Section, QString &Line, QString &Character) const;
    // Calls Visit(Name, Lines) for the first section of each name, in file order: what
    // ReadSections lists with what ReadSectionValues gives for it, without a list of either.
    template <typename TVisit> void ForEachSection(TVisit &&Visit) const
    {
        const std::vector<bool> first = FirstOfNames();
        for (qsizetype i = 0; i < m_sections.size(); ++i)
            if (first[std::size_t(i)])
                Visit(std::as_const(m_sections[i].Name), std::as_const(m_sections[i].Lines));
    }

protected:
    struct TSection {
        QString Name;
        QStringList Lines;
        // The first line of each key (case-folded) among the first KeysIndexed lines, so
        // that a section of thousands of keys is not scanned per key; a section of a few
        // lines is scanned, which costs less than its index. Lines are only ever
        // appended, or replaced by a line of the same key, without a reset of the index.
        mutable QHash<QString, qsizetype> Keys;
        mutable qsizetype KeysIndexed = 0;
    };

    TCustomMemIniFile(const QString &FileName, TTextEncoding Encoding);

    // The lines of the file, or none when FileName is empty or no such file exists. Raises
    // EFOpenError or EReadError when the file exists but cannot be read.
    QStringList FileLines() const;
    // The file's text, as FileLines reads it.
    QString FileText() const;
    // Adds a section at the end and gives its lines to fill.
    QStringList &AddSection(const QString &Name);
    // Room for Count more sections, so that a file's sections are added without the store
    // growing for each.
    void ReserveSections(qsizetype Count);
    // Forgets every section, so that a file can be written afresh.
    void Clear();

    const QList<TSection> &Sections() const { return m_sections; }
    const TSection *FindSection(const QString &Section) const;
    TSection *FindSection(const QString &Section);
    // The line of Ident's value in Section, with where the value starts in it; nullptr when
    // there is no such key.
    const QString *ValueLine(const QString &Section, const QString &Ident, qsizetype &Start) const;
    // The first line whose text before its first "=" is Ident, in any case; -1 when none.
    static qsizetype IndexOfName(const QStringList &Lines, const QString &Ident);
    static qsizetype IndexOfName(const TSection &Section, const QString &Ident);

private:
    void IndexSections();
    // For every section whether it is the first of its name, read off the index of names
    // rather than each name folded again.
    std::vector<bool> FirstOfNames() const;

    TTextEncoding m_encoding;
    QList<TSection> m_sections;
    // The first section of each case-folded name.
    QHash<QString, qsizetype> m_sectionIndex;
    // The name FindSection found last, as it was asked for, and its section; the index of a
    // name stays as it is until sections are erased or cleared.
    mutable QString m_lastFoundName;
    mutable qsizetype m_lastFound = -1;
};

// An ini file read whole into memory in the form the site configuration has always had: text
// in the Windows code page 1250, CR LF line ends, an empty line after each section. Reading
// is forgiving (blanks around lines and "=", comments, any case of names); of a section or
// key that occurs twice the first is the one read, written and erased. Changes reach the disk
// only through UpdateFile.
class TMemIniFile : public TCustomMemIniFile {
public:
    // Loads FileName when it is not empty and the file exists; otherwise starts empty.
    // Raises EFOpenError or EReadError when the file exists but cannot be read.
    explicit TMemIniFile(const QString &FileName);
    // The bytes of FileName as the caller read them; UpdateFile writes FileName.
    TMemIniFile(const QString &FileName, const QByteArray &Bytes);
    ~TMemIniFile() override;

    // The key names of the section, in file order.
    void ReadSection(const QString &Section, QStringList &Strings) const override;
    // The section names, each once, in file order.
    void ReadSections(QStringList &Strings) const override;
    bool SectionExists(const QString &Section) const override;
    // Whether ReadSection lists Ident, in any case.
    bool ValueExists(const QString &Section, const QString &Ident) const override;
    // Decimal, or hexadecimal after "$", "0x" or "0X", with an optional sign in front; a
    // text that is no number gives Default.
    int ReadInteger(const QString &Section, const QString &Ident, int Default) const override;

    // Forgets every section, so that a file can be written afresh.
    using TCustomMemIniFile::Clear;

private:
    // Each line is kept as "Ident=Value" with no blanks around "=", or, without "=", as it
    // stands.
    void LoadValues(QStringView Text);
};
