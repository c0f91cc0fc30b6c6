#include "ConvertUnit.h"

#include "CommonNetUnit.h"
#include "StrUtilsLibrary.h"
#include "codepage/CodePage1250.h"
#include "qxTextFile.h"
#include "qxXMLDevice.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

const QString EventName = QStringLiteral("Event");
const QString CommentName = QStringLiteral("Comment");
const QString DebugName = QStringLiteral("Debug");
const QString TimeName = QStringLiteral("time");
const QString IdName = QStringLiteral("id");
const QString NameName = QStringLiteral("name");
const QString IntErrName = QStringLiteral("intErr");
const QChar FieldSeparator = QLatin1Char('|');

// Blanks and control characters off both ends, as the logs' writers padded their fields.
QString TrimText(const QString &S)
{
    qsizetype begin = 0;
    qsizetype end = S.size();
    while (begin < end && S[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && S[end - 1].unicode() <= 0x20)
        --end;
    return begin == 0 && end == S.size() ? S : S.mid(begin, end - begin);
}

std::uint16_t MarkerOf(const QString &Field)
{
    const QString marker = TrimText(Field);
    if (marker.compare(QLatin1String("[LRCErr]"), Qt::CaseInsensitive) == 0)
        return 1;
    if (marker.compare(QLatin1String("[MSecErr]"), Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

// "[" four hexadecimal digits "]" in front of the name give the event's identifier; the
// bracket is taken off even when the digits are not hexadecimal (identifier 0 then).
void SplitName(QString &Name, std::uint32_t &Identifier)
{
    Identifier = 0;
    if (Name.size() < 6 || Name[0] != QLatin1Char('[') || Name[5] != QLatin1Char(']'))
        return;
    bool hex = true;
    for (int i = 1; i <= 4; ++i) {
        const char16_t c = Name[i].unicode();
        hex = hex &&
              ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    }
    if (hex)
        Identifier = Name.mid(1, 4).toUInt(nullptr, 16);
    Name = Name.mid(6);
}

// A file that starts with the XML declaration has been converted already (also when an
// editor put a UTF-8 byte-order mark in front of it).
bool IsXmlFile(const TqxTextFile &Reader)
{
    static const QByteArray Declaration = QByteArrayLiteral("<?xml version");
    static const QByteArray MarkedDeclaration = QByteArrayLiteral("\xEF\xBB\xBF<?xml version");
    return Reader.CopyText(0, std::int32_t(Declaration.size())) == Declaration ||
           Reader.CopyText(0, std::int32_t(MarkedDeclaration.size())) == MarkedDeclaration;
}

QStringList LogNames(const QString &Folder, const QString &Extension)
{
    QStringList names;
    const QStringList entries = QDir(Folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries)
        if (entry.endsWith(Extension, Qt::CaseInsensitive))
            names.append(entry);
    // Names compare without regard to case, as on the system the logs come from; the exact
    // spelling only decides between names that differ in case alone.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int byCase = a.compare(b, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
}

} // namespace

void AddEventNode(const TXMLNode &Events, const QString &Name, const QString &Comment,
                  std::uint32_t Identifier, TXMLNode &EventNode, std::uint16_t Marker,
                  TDateTime Time)
{
    EventNode = Events.AddChild(EventName);
    EventNode.SetAttribute(TimeName,
                           ReplaceAll(XMLTimeText(Time, false), QStringLiteral("Z"), QString()));
    if (Identifier > 0)
        EventNode.SetAttribute(
            IdName, QStringLiteral("%1").arg(Identifier, 4, 16, QLatin1Char('0')).toUpper());
    EventNode.SetAttribute(NameName, Name);
    EventNode.AddChild(CommentName).SetText(Comment);
    if (Marker != 0)
        EventNode.AddChild(DebugName).SetAttribute(IntErrName, QString::number(Marker));
}

void ConvertLogFile(const QString &Path)
{
    // Only plain files: a link is never followed into a rewrite of its target, and a pipe or
    // device would block the walk or be destroyed by it.
    struct stat entry;
    if (::lstat(QFile::encodeName(Path).constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return;

    auto reader = std::make_unique<TqxTextFile>(Path, fmOpenRead | fmShareDenyNone);
    reader->Reset();
    if (IsXmlFile(*reader))
        return;

    TqxXMLDevice xml(Path);
    TXMLNode device = xml.FindOrAddDeviceNode(nullptr);
    TXMLNode events = xml.FindNodeChecked(device, QStringLiteral("Events"), true);
    if (events.IsNull())
        events = device.AddChild(QStringLiteral("Events"));

    reader->Reset();
    QByteArray line;
    TXMLNode eventNode;
    while (!reader->Eof()) {
        reader->ReadLine(line);
        const QString text = Windows1250ToUnicode(line);
        TDateTime time;
        if (!ParseLogTimestamp(GetDelimitedField(text, FieldSeparator, 0), time))
            continue;
        const std::uint16_t marker = MarkerOf(GetDelimitedField(text, FieldSeparator, 3));
        QString name = TrimText(GetDelimitedField(text, FieldSeparator, 1));
        std::uint32_t identifier = 0;
        SplitName(name, identifier);
        const QString comment = TrimText(GetDelimitedField(text, FieldSeparator, 2));
        AddEventNode(events, name, comment, identifier, eventNode, marker, time);
    }
    // Every line is read and the mapping gone before anything is written to the log's path.
    reader.reset();
    xml.SaveDocument();
}

void ConvertDataFolder()
{
    bool siteNameAsDirectory = false;
    bool deviceNameAsDirectory = false;
    QString folder;
    GetPathSetting(OrvixRegistryKey, QStringLiteral("AppDataPath"), siteNameAsDirectory,
                   deviceNameAsDirectory, folder);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // No folder is no folder: an empty setting must never turn into the file system's root.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    folder += QLatin1Char('/');

    for (const QString &extension : {QStringLiteral(".quen"), QStringLiteral(".plim")}) {
        for (const QString &name : LogNames(folder, extension)) {
            ConvertLogFile(folder + name);
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    }
}
