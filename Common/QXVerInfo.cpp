#include "QXVerInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>

namespace {

const QString SNoVersionInfo = QStringLiteral(u"Niedostępna informacja o wersji");
const QString SNoTranslation = QStringLiteral(u"Brak informacji o wersji językowej");
const QString SNoFixedInfo = QStringLiteral(u"Brak informacji \"Fixed File Info\"");

// The running program's own image: still the right file when the program file was replaced
// or removed since the start.
QString RunningImage()
{
    const QString self = QStringLiteral("/proc/self/exe");
    return QFileInfo::exists(self) ? self : ProgramFileName();
}

// Shared libraries keep their version behind ".so" ("libx.so.1.2"); every other file with an
// execute bit is a program.
bool IsSharedLibraryName(const QString &name)
{
    return name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so."));
}

// The file's name with its extension replaced by the abbreviation, or the abbreviation added
// to a name without one.
QString TwinName(const QString &name, const QString &abbreviation)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot >= 0 ? name.left(dot) : name) + u'.' + abbreviation;
}

bool CheckOneFile(const QDir &folder, const QString &name, const QString &abbreviation,
                  QStringList *list)
{
    // A file that already carries the abbreviation is a translation, not a translated file.
    const QString twin = TwinName(name, abbreviation);
    if (twin == name)
        return true;
    const QFileInfo twinInfo(folder.filePath(twin));
    if (!twinInfo.exists() || twinInfo.isDir())
        return true;
    // The file itself is read only when its twin was: a row for an unreadable twin shows
    // both versions empty.
    QString twinVersion, fileVersion, description;
    if (GetFileVersionInfoPair(twinInfo.filePath(), twinVersion, description) &&
        GetFileVersionInfoPair(folder.filePath(name), fileVersion, description) &&
        twinVersion.compare(fileVersion, Qt::CaseInsensitive) == 0)
        return true;
    if (list)
        list->append(QStringLiteral("%1|%2|%3").arg(twin, twinVersion, fileVersion));
    return false;
}

} // namespace

TVerInfoRes::TVerInfoRes(const QString &FileName) : m_fileName(FileName)
{
    switch (ReadVersionResource(FileName, m_block)) {
    case vrNone:
        throw ENoVerInfoError(SNoVersionInfo);
    case vrUnreadable:
        throw EVerInfoError(SNoVersionInfo);
    case vrFound:
        break;
    }
    QByteArray value;
    if (!VerQueryValue(m_block, QStringLiteral("\\VarFileInfo\\Translation"), value) ||
        value.size() < 4)
        throw EVerInfoError(SNoTranslation);
    const auto *p = reinterpret_cast<const unsigned char *>(value.constData());
    m_language = std::uint16_t(p[0] | p[1] << 8);
    m_codePage = std::uint16_t(p[2] | p[3] << 8);
    if (!VerQueryValue(m_block, QStringLiteral("\\"), value) ||
        !DecodeFixedFileInfo(value, m_fixed))
        throw eNoFixeVerInfo(SNoFixedInfo);
}

void TVerInfoRes::GetVersionString(int Index, QString &S) const
{
    S.clear();
    if (Index < 0 || Index >= VersionStringCount)
        return;
    const QString path = QStringLiteral("\\StringFileInfo\\") +
                         QString::asprintf("%04X%04X", unsigned(m_language), unsigned(m_codePage)) +
                         u'\\' + QLatin1String(VersionStringNames[Index]);
    QByteArray value;
    if (!VerQueryValue(m_block, path, value))
        return;
    // A text ends at its first NUL, as the texts of a version resource always have.
    const qsizetype nul = value.indexOf('\0');
    S = QString::fromUtf8(nul >= 0 ? value.left(nul) : value);
}

void GetAppVersionText(QString &S)
{
    try {
        const TVerInfoRes info(RunningImage());
        info.GetVersionString(2, S);
    } catch (const ENoVerInfoError &) {
        S = QStringLiteral("Ver.: 1.x");
    }
}

bool GetFileVersionInfoPair(const QString &FileName, QString &FileVersion, QString &FileDescription)
{
    FileVersion.clear();
    FileDescription.clear();
    try {
        const TVerInfoRes info(FileName);
        info.GetVersionString(2, FileVersion);
        info.GetVersionString(1, FileDescription);
        return true;
    } catch (const Exception &) {
        FileVersion.clear();
        FileDescription.clear();
        return false;
    }
}

void GetAppVersionNumbers(int &Major, int &Minor, int &Release, int &Build, QString &Title)
{
    Title = ApplicationTitle();
    // The running image is the same file for the whole life of the process, so its block is
    // read once: the converter asks for every file it writes. A block that cannot be read
    // raises, and is read again at the next call.
    static const std::array<int, 4> numbers = [] {
        try {
            const TVerInfoRes info(RunningImage());
            const TFixedFileInfo &fixed = info.FixedFileInfo();
            return std::array<int, 4>{
                int(fixed.FileVersionMS >> 16), int(fixed.FileVersionMS & 0xFFFF),
                int(fixed.FileVersionLS >> 16), int(fixed.FileVersionLS & 0xFFFF)};
        } catch (const ENoVerInfoError &) {
            return std::array<int, 4>{1, 0, 0, 0};
        }
    }();
    Major = numbers[0];
    Minor = numbers[1];
    Release = numbers[2];
    Build = numbers[3];
}

bool CheckResourceFiles(LCID Locale, QStringList *List)
{
    if (List)
        List->clear();
    const QString abbreviation = GetLocaleAbbrevLangName(Locale);
    if (abbreviation.isEmpty())
        return true;
    const QDir folder = QFileInfo(ProgramFileName()).absoluteDir();

    // Libraries first, then programs, each in name order.
    QStringList libraries, programs;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (IsSharedLibraryName(entry.fileName()))
            libraries.append(entry.fileName());
        else if (entry.isExecutable())
            programs.append(entry.fileName());
    }
    bool result = true;
    for (const QStringList *names : {&libraries, &programs})
        for (const QString &name : *names)
            if (!CheckOneFile(folder, name, abbreviation, List))
                result = false;
    return result;
}
