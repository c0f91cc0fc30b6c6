/*
 * Loads, searches and writes one XML data file and stamps it with the save time and product
 * version. The constructor starts a tree of root and header, or loads the file and checks its
 * root; a file that fails goes to OfferBackup, which does not return. SaveDocument has WriteHeader
 * renew the header, with name and numbers from ReadProductVersion, before it writes the tree. The
 * flag m_loadedUnsaved, set on loading and cleared by a save, tells the destructor whether the
 * file still needs rewriting in the common layout. The helpers at the top parse numbers and the
 * ini-style version log.
 */
#include "qxXMLVORN.h"

#include "CommonNetUnit.h"
#include "QXVerInfo.h"
#include "StrUtilsLibrary.h"
#include "codepage/CodePage1250.h"
#include "qxQuilletLib.h"
#include "registry/Registry.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <limits>
#include <vector>

namespace {

const QString HeaderName = QStringLiteral("Header");

// Integer text as the class library reads it: blanks in front, a sign, decimal digits or
// hexadecimal ones behind "$" or "0x", nothing after.
bool TryStrToInt(const QString &S, int &Value)
{
    qsizetype i = 0;
    while (i < S.size() && S[i] == u' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == u'-' || S[i] == u'+'))
        negative = S[i++] == u'-';
    int base = 10;
    if (i < S.size() && S[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= S.size())
        return false;
    qint64 value = 0;
    for (; i < S.size(); ++i) {
        const char16_t c = S[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return false;
        // The bound is tested after each digit, so value is at most 0xFFFFFFFF before the next
        // multiplication and the 64-bit sum cannot overflow, however long the text is.
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL)
            return false;
    }
    if (base == 16) {
        // Hexadecimal text gives the 32-bit pattern, as the class library reads it.
        Value = int(quint32(value));
        // The negation is done unsigned, where it wraps instead of overflowing: "$FFFFFFFF" gives
        // -1 and "-$FFFFFFFF" gives 1.
        if (negative)
            Value = int(0u - quint32(Value));
        return true;
    }
    if (negative)
        value = -value;
    // Decimal text must fit a signed int: "4294967295" gets through the digit loop and is refused
    // here, although "$FFFFFFFF" is accepted above.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    Value = int(value);
    return true;
}

// Version and revision are numbers; text that is not makes both "0".
void NormaliseVersion(QString &Version, QString &Revision)
{
    int version = 0;
    int revision = 0;
    // Both texts are parsed before either is replaced, so the pair changes together: "3" and "012"
    // become "3" and "12", while "3" and "12.4" become "0" and "0".
    if (TryStrToInt(Version, version) && TryStrToInt(Revision, revision)) {
        Version = QString::number(version);
        Revision = QString::number(revision);
    } else {
        Version = QStringLiteral("0");
        Revision = QStringLiteral("0");
    }
}

// The keys of one section of an ini file, in file order (the first of a repeated key wins).
QList<QPair<QString, QString>> ReadIniSection(const QString &FileName, const QString &Section)
{
    QList<QPair<QString, QString>> keys;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QByteArray bytes = file.readAll();
    // Written by an installer: UTF-8 here, the Windows code page when it came from there.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // The decoder knows of an error only after it has run, so the bytes are decoded a second time
    // from the start and the first result is dropped.
    if (utf8.hasError())
        text = Windows1250ToUnicode(bytes);
    bool inSection = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Each heading sets the flag anew: another section ends the wanted one, and a second
            // heading of the same name adds its keys to the same list.
            inSection =
                line.mid(1, line.size() - 2).trimmed().compare(Section, Qt::CaseInsensitive) == 0;
        } else if (inSection && !line.isEmpty() && !line.startsWith(QLatin1Char(';'))) {
            // The first "=" divides the line, so "a=b=c" gives the key "a" and the value "b=c". A
            // line without "=", or with nothing before it, is skipped.
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0)
                keys.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
        }
    }
    return keys;
}

// The pointer leads into Keys and holds only while that list lives unchanged. Null means the key
// is absent; an empty string means it is there without a value, and ReadProductVersion treats the
// two differently.
const QString *IniValue(const QList<QPair<QString, QString>> &Keys, const QString &Name)
{
    for (const auto &key : Keys)
        if (key.first.compare(Name, Qt::CaseInsensitive) == 0)
            return &key.second;
    return nullptr;
}

const QString NotXmlText = QStringLiteral("Plik \"%1\" nie jest poprawnym plikiem xml.");
const QString MissingNodeText = QStringLiteral("Błąd struktury pliku xml (brak węzła \"%1\").");

} // namespace

TqxXMLVORN::TqxXMLVORN(const QString &FileName, bool ReadOnly, bool NewDocument)
    : ReadOnly(ReadOnly), RegistryKey(OrvixRegistryKey), RootElement(QStringLiteral("VORN")),
      FileName(FileName)
{
    // A read-only object has nothing to start from here, so it throws both for a missing file and
    // when a new document is asked for. m_loadedUnsaved stays false on this branch, and the
    // destructor then leaves the disk alone.
    if (NewDocument || !QFileInfo(FileName).isFile()) {
        if (ReadOnly)
            throw Exception(QStringLiteral("Brak pliku \"%1\".").arg(FileName));
        Document = std::make_unique<TXMLDocument>();
        Document->New(QStringLiteral("1.0"));
        SetDocumentOptions();
        Document->AddChild(RootElement).AddChild(HeaderName);
    } else {
        Document = std::make_unique<TXMLDocument>();
        // OfferBackup leaves by an exception, so the code below runs only for a loaded document.
        // An exception out of the constructor also means the destructor body does not run, and a
        // refused file is not rewritten.
        try {
            Document->LoadFromFile(FileName);
        } catch (const Exception &) {
            // Unreadable or not well-formed: both mean the file cannot serve as it is.
            OfferBackup(NotXmlText.arg(FileName));
        }
        if (Document->DocumentElement().NodeName() != RootElement)
            OfferBackup(NotXmlText.arg(FileName) + QLatin1Char('\n') +
                        MissingNodeText.arg(RootElement));
        SetDocumentOptions();
        m_loadedUnsaved = true;
    }
    if (!Document || !Document->Active())
        throw Exception(QStringLiteral("Błąd tworzenia dokumentu xml."));
}

TqxXMLVORN::~TqxXMLVORN()
{
    // Changes that were not saved end here; the destructor does not save them.
    Document.reset();
    // A file that was opened and never saved is written once more in the document options,
    // so that it leaves in the system's own layout. A file this object saved already has it.
    if (ReadOnly || FileName.isEmpty() || !m_loadedUnsaved || !QFileInfo(FileName).isFile())
        return;
    // The rewrite starts from the file on disk, not from the tree just released, so it changes the
    // layout without bringing in unsaved edits. The three options repeat those of
    // SetDocumentOptions and have to stay equal to them.
    TXMLDocument again;
    try {
        again.LoadFromFile(FileName);
        again.NodeAutoIndent = true;
        again.Encoding = QStringLiteral("UTF-8");
        again.NodeIndentStr = QStringLiteral("\t");
        again.SaveToFile(FileName);
    } catch (const Exception &) {
        // A destructor cannot report; the file is left as it was, which loses nothing.
    }
}

void TqxXMLVORN::OfferBackup(const QString &Problem)
{
    const QString title = ApplicationTitle();
    // A console program has nobody to ask: the file stays as it is and the caller learns why.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw Exception(Problem +
                        QStringLiteral("\n\nNie można zapytać o przeniesienie pliku do "
                                       "kopii bezpieczeństwa: program działa bez ekranu."));
    const QString question =
        Problem + QStringLiteral("\n\nUsunąć plik (z zachowaniem kopii bezpieczeństwa) ?");
    // Only the answer 6 moves the file. Any other answer goes straight to Abort with the file
    // untouched.
    if (ShowMessageBox(question, title, 36) == 6) {
        // Telling the user the file was archived when it was not would send them to retry
        // against the same damaged file.
        if (MoveToBackup(FileName, QDateTime::currentDateTime()))
            ShowMessageBox(QStringLiteral("Plik został zarchiwizowany (*.bak) i usunięty. Proszę "
                                          "ponowić operację."),
                           title, 64);
        else
            ShowMessageBox(QStringLiteral("Nie udało się zarchiwizować pliku \"%1\" (*.bak); "
                                          "plik pozostał bez zmian.")
                               .arg(FileName),
                           title, 48);
    }
    // Reached after a refusal, a successful move and a failed one alike: the caller's operation
    // stops in each case, as the document in hand cannot be used.
    Abort();
}

QString TqxXMLVORN::BackupFileName(const QString &FileName, const QDateTime &Time)
{
    // The time goes behind the full name, extension included: for "dane.xml" on the fifth of March
    // at 14:07:09, "0503140709" follows the year. With the day before the month, sorting by name
    // does not sort by age.
    return FileName + QLatin1Char('.') + Time.toString(QStringLiteral("yyyyddMMHHmmss")) +
           QStringLiteral(".bak");
}

bool TqxXMLVORN::MoveToBackup(const QString &FileName, const QDateTime &Time)
{
    const QString backup = BackupFileName(FileName, Time);
    // QFile::rename does not overwrite an existing file, so a back-up made in the same second has
    // to go first. The result is ignored because usually there is none to remove.
    QFile::remove(backup);
    return QFile::rename(FileName, backup);
}

void TqxXMLVORN::SaveDocument()
{
    // The null node and the empty function stand for no streamed content.
    SaveDocument(TXMLNode(), {});
}

void TqxXMLVORN::SaveDocument(const TXMLNode &Streamed,
                              const std::function<void(TXMLStream &)> &Content)
{
    // These cases return without an error, so a caller cannot tell them from a save. Modified is
    // tested before WriteHeader, so an unchanged document does not get a new SaveTime.
    if (FileName.isEmpty() || ReadOnly || !Document || !Document->Active() || !Document->Modified)
        return;
    WriteHeader();
    Document->SaveToFile(FileName, Streamed, Content);
    // Cleared only after SaveToFile has returned; if it throws, the loaded file still counts as
    // not written.
    m_loadedUnsaved = false;
}

TXMLNode TqxXMLVORN::FindNodeRecursive(const TXMLNode &StartNode, const QString &Name)
{
    const TXMLNode start = StartNode.IsNull() && Document ? Document->DocumentElement() : StartNode;
    if (start.IsNull())
        return TXMLNode();
    TXMLNode found = start.ChildNode(Name);
    if (!found.IsNull())
        return found;
    // Depth first, each level looking at its direct children before going deeper; kept on a
    // list of its own so that a deeply nested file cannot exhaust the stack.
    std::vector<TXMLNode> pending{start.FirstChild()};
    // Each entry is the next node to visit on one level, and a null one ends its level, so the
    // list grows with depth and not with the number of nodes. Branches are finished in order: if
    // the root holds A and B, a match inside A's child C is found before one directly under B.
    while (!pending.empty()) {
        TXMLNode current = pending.back();
        if (current.IsNull()) {
            pending.pop_back();
            continue;
        }
        // The level moves on to the sibling before the children are pushed, because afterwards
        // back() is the child's entry.
        pending.back() = current.NextSibling();
        found = current.ChildNode(Name);
        if (!found.IsNull())
            return found;
        pending.push_back(current.FirstChild());
    }
    return TXMLNode();
}

// Without Quiet the caller need not test for a null node, since OfferBackup does not return. With
// Quiet it must.
TXMLNode TqxXMLVORN::FindNodeChecked(const TXMLNode &StartNode, const QString &Name, bool Quiet)
{
    TXMLNode node = FindNodeRecursive(StartNode, Name);
    if (node.IsNull() && !Quiet)
        OfferBackup(NotXmlText.arg(FileName) + QLatin1Char('\n') + MissingNodeText.arg(Name));
    return node;
}

void TqxXMLVORN::SetDocumentOptions()
{
    if (!Document)
        return;
    Document->NodeAutoIndent = true;
    Document->Encoding = QStringLiteral("UTF-8");
    Document->NodeIndentStr = QStringLiteral("\t");
}

// Needs an existing Document, which SaveDocument has checked. Elements already there are reused
// and overwritten, so repeated saves do not pile up SaveTime or Application entries.
void TqxXMLVORN::WriteHeader()
{
    TXMLNode header = FindNodeRecursive(TXMLNode(), HeaderName);
    if (header.IsNull())
        header = Document->DocumentElement().AddChild(HeaderName, 0);
    header.SetAttribute(QStringLiteral("version"), QStringLiteral("1"));
    header.SetAttribute(QStringLiteral("revision"), QStringLiteral("0"));

    TXMLNode saveTime = FindNodeRecursive(header, QStringLiteral("SaveTime"));
    if (saveTime.IsNull())
        saveTime = header.AddChild(QStringLiteral("SaveTime"));
    saveTime.SetText(XMLTimeText(TDateTime::Now(), true));

    QString productName, version, revision, build;
    ReadProductVersion(productName, version, revision, build);
    TXMLNode application = FindNodeRecursive(header, QStringLiteral("Application"));
    if (application.IsNull())
        application = header.AddChild(QStringLiteral("Application"));
    application.SetText(productName);
    application.SetAttribute(QStringLiteral("version"), version);
    application.SetAttribute(QStringLiteral("revision"), revision);
    application.SetAttribute(QStringLiteral("build"), build);
}

// Three sources are read in turn, each overriding the one before where it has a value: the
// program's own version numbers, the registry key, and the version log in the install folder.
void TqxXMLVORN::ReadProductVersion(QString &ProductName, QString &Version, QString &Revision,
                                    QString &Build)
{
    int major, minor, release, build;
    GetAppVersionNumbers(major, minor, release, build, ProductName);
    Version = QString::number(major);
    Revision = QString::number(minor);
    Build = QString::number(build);

    QString installPath;
    TRegistry registry(KEY_READ);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    if (registry.KeyExists(RegistryKey) && registry.OpenKeyReadOnly(RegistryKey)) {
        try {
            if (registry.ValueExists(QStringLiteral("InstallPath")))
                installPath = registry.ReadString(QStringLiteral("InstallPath"));
            if (registry.ValueExists(QStringLiteral("ProductName")))
                ProductName = registry.ReadString(QStringLiteral("ProductName"));
            // The program's own numbers stand in for a missing "Version" value, so the split below
            // works on one text either way.
            QString versionText = QStringLiteral("%1.%2").arg(major).arg(minor);
            if (registry.ValueExists(QStringLiteral("Version")))
                versionText = registry.ReadString(QStringLiteral("Version"));
            // Once the key is open the program's own build number is dropped: "UpBuild" counts
            // first, then "Build", and with neither Build is empty.
            Build = registry.ValueExists(QStringLiteral("UpBuild"))
                        ? registry.ReadString(QStringLiteral("UpBuild"))
                        : QString();
            if (Build.isEmpty() && registry.ValueExists(QStringLiteral("Build")))
                Build = registry.ReadString(QStringLiteral("Build"));
            // "3.12" gives "3" and "12", and "7" gives "7" and "0". "3.12.4" leaves "12.4" as the
            // revision, which is no number, so NormaliseVersion makes both "0".
            const qsizetype point = versionText.indexOf(QLatin1Char('.'));
            Version = point < 0 ? versionText : versionText.left(point);
            Revision = point < 0 ? QStringLiteral("0") : versionText.mid(point + 1);
            NormaliseVersion(Version, Revision);
        } catch (const ERegistryException &) {
            // A value of another type: what was read before it stands.
        }
    }

    if (installPath.isEmpty())
        return;
    const QString logName =
        RemoveTrailingBackslash(installPath) + QStringLiteral("/Orvix_version.log");
    if (!QFileInfo(logName).isFile())
        return;
    const auto keys = ReadIniSection(logName, QStringLiteral("Application"));
    if (const QString *value = IniValue(keys, QStringLiteral("ProductName")))
        ProductName = *value;
    if (const QString *value = IniValue(keys, QStringLiteral("version")))
        Version = *value;
    if (const QString *value = IniValue(keys, QStringLiteral("revision")))
        Revision = *value;
    // Presence decides here, not content: an empty "upbuild" hides "build", whereas an empty
    // registry "UpBuild" falls through to "Build".
    if (const QString *value = IniValue(keys, QStringLiteral("upbuild")))
        Build = *value;
    else if (const QString *value = IniValue(keys, QStringLiteral("build")))
        Build = *value;
    // The pair may now mix sources, such as a version from the log and a revision from the
    // registry, so it is checked again. Build stays free text.
    NormaliseVersion(Version, Revision);
}
