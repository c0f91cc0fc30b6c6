#pragma once
// The abstract ini file of the desktop class library: a file name, the string operations
// that each kind of ini file implements, and the typed readers and writers built on them.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

    bool SectionExists(const QString &Section) const;
    virtual bool ValueExists(const QString &Section, const QString &Ident) const;

protected:
    // For the kinds that store "Ident=Value" lines: refuses what would read back as something
    // else once written (a line break in any part, a "=" in Ident, a line that looks like a
    // section header), since the rest would come back as keys or sections of their own.
    // Raises EIniFileException.
    static void CheckLineText(const QString &Section, const QString &Ident, const QString &Value);

    // The lines of a text file (CR, LF or CR LF end a line), for the kinds that load a whole
    // file. Raises EFOpenError or EReadError.
    static QStringList LoadLines(const QString &FileName);
    // Replaces the file by Lines, each ended by CR LF. The new file is written beside the old
    // one and renamed over it, so a failure leaves the old file whole. Raises EFCreateError
    // or EWriteError.
    static void SaveLines(const QString &FileName, const QStringList &Lines);

private:
    QString m_fileName;
};
