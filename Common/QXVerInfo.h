#pragma once
// Version information of program files: the fixed version numbers and the texts of the first
// language block, the version text of the running program, and the check that every language
// resource file beside the program has the version of the file it translates.

#include "desktop/ApplicationWindow.h"
#include "locale/Locales.h"
#include "vcl/SysUtils.h"
#include "version/VersionResource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

ORVIX_EXCEPTION_CLASS(ENoVerInfoError, Exception)
ORVIX_EXCEPTION_CLASS(EVerInfoError, Exception)
ORVIX_EXCEPTION_CLASS(eNoFixeVerInfo, Exception)

// The text values by index, 0 to 9.
inline constexpr const char *VersionStringNames[] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments",
};
constexpr int VersionStringCount = 10;

class TVerInfoRes {
public:
    // Reads the version block, its first translation and the fixed information, in this
    // order; raises ENoVerInfoError, EVerInfoError or eNoFixeVerInfo.
    explicit TVerInfoRes(const QString &FileName);

    // The text of that name in the language block of the first translation; empty when the
    // value does not exist or Index is outside 0 to 9.
    void GetVersionString(int Index, QString &S) const;

    const QString &FileName() const { return m_fileName; }
    std::uint16_t Language() const { return m_language; }
    std::uint16_t CodePage() const { return m_codePage; }
    const TFixedFileInfo &FixedFileInfo() const { return m_fixed; }

private:
    QString m_fileName;
    QByteArray m_block;
    std::uint16_t m_language = 0;
    std::uint16_t m_codePage = 0;
    TFixedFileInfo m_fixed;
};

// The "FileVersion" text of the running program; "Ver.: 1.x" when it has no version block.
void GetAppVersionText(QString &S);
// "FileVersion" and "FileDescription" of a file; any error gives false and two empty texts.
bool GetFileVersionInfoPair(const QString &FileName, QString &FileVersion,
                            QString &FileDescription);
// The four parts of the running program's file version and the application title; 1, 0, 0, 0
// when the program has no version block.
void GetAppVersionNumbers(int &Major, int &Minor, int &Release, int &Build, QString &Title);
// True when every resource file of the locale's language beside the program has the version
// of the file it translates. List, when given, is cleared and gets one row
// "twin|twin's version|file's version" per mismatch.
bool CheckResourceFiles(LCID Locale, QStringList *List);
