// Stand-ins for routines that other branches provide (registry hives, settings, date-time
// value, text helpers, version numbers, message box). Just enough for the converter and its
// tests; this whole folder is deleted when those branches are merged.

#include "CommonNetUnit.h"
#include "QXVerInfo.h"
#include "StrUtilsLibrary.h"
#include "qxQuilletLib.h"
#include "registry/Registry.h"
#include "vcl/DateTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <cmath>

// ---- date-time value ----------------------------------------------------------------------

static const qint64 DayMSecs = 86400000;
static qint64 BaseJulianDay()
{
    return QDate(1899, 12, 30).toJulianDay();
}

std::int64_t DateTimeToMSecs(TDateTime D)
{
    return std::llround(D.Value * double(DayMSecs));
}
TDateTime MSecsToDateTime(std::int64_t MSecs)
{
    return TDateTime(double(MSecs) / DayMSecs);
}

TDateTime EncodeDate(int Year, int Month, int Day)
{
    QDate d(Year, Month, Day);
    if (!d.isValid())
        throw EConvertError(QStringLiteral("Invalid date"));
    return TDateTime(double(d.toJulianDay() - BaseJulianDay()));
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec)
{
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 ||
        MSec > 999)
        throw EConvertError(QStringLiteral("Invalid time"));
    return TDateTime(double(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / DayMSecs);
}

void DecodeDate(TDateTime D, int &Year, int &Month, int &Day)
{
    qint64 ms = DateTimeToMSecs(D);
    qint64 days = ms >= 0 ? ms / DayMSecs : -((-ms + DayMSecs - 1) / DayMSecs);
    QDate::fromJulianDay(days + BaseJulianDay()).getDate(&Year, &Month, &Day);
}

void DecodeTime(TDateTime D, int &Hour, int &Min, int &Sec, int &MSec)
{
    qint64 ms = DateTimeToMSecs(D) % DayMSecs;
    if (ms < 0)
        ms += DayMSecs;
    Hour = int(ms / 3600000);
    Min = int(ms / 60000 % 60);
    Sec = int(ms / 1000 % 60);
    MSec = int(ms % 1000);
}

TDateTime TDateTime::FromQDateTime(const QDateTime &dt)
{
    return MSecsToDateTime((dt.date().toJulianDay() - BaseJulianDay()) * DayMSecs +
                           dt.time().msecsSinceStartOfDay());
}

QDateTime TDateTime::ToQDateTime() const
{
    int y, m, d, h, n, s, z;
    DecodeDate(*this, y, m, d);
    DecodeTime(*this, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z));
}

TDateTime TDateTime::Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

// ---- text helpers -------------------------------------------------------------------------

QString ReplaceAll(const QString &S, const QString &OldText, const QString &NewText)
{
    if (OldText.isEmpty())
        return S;
    QString r = S;
    return r.replace(OldText, NewText);
}

static void PutDigits(char16_t *&Out, int Value, int Digits)
{
    for (int i = Digits - 1; i >= 0; --i) {
        Out[i] = char16_t(u'0' + Value % 10);
        Value /= 10;
    }
    Out += Digits;
}

QString XMLTimeText(TDateTime Value, bool ApplyLocalBias)
{
    int y, m, d, h, n, s, z;
    DecodeDate(Value, y, m, d);
    DecodeTime(Value, h, n, s, z);
    int offset = ApplyLocalBias ? QDateTime::currentDateTime().offsetFromUtc() / 60 : 0;
    QString text(offset == 0 ? 24 : 29, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    PutDigits(out, y, 4);
    *out++ = u'-';
    PutDigits(out, m, 2);
    *out++ = u'-';
    PutDigits(out, d, 2);
    *out++ = u'T';
    PutDigits(out, h, 2);
    *out++ = u':';
    PutDigits(out, n, 2);
    *out++ = u':';
    PutDigits(out, s, 2);
    *out++ = u'.';
    PutDigits(out, z, 3);
    if (offset == 0) {
        *out = u'Z';
        return text;
    }
    *out++ = offset > 0 ? u'+' : u'-';
    offset = std::abs(offset);
    PutDigits(out, offset / 60, 2);
    *out++ = u':';
    PutDigits(out, offset % 60, 2);
    return text;
}

// Reads Count numbers separated by Separator; false unless the whole text is used.
static bool ReadNumbers(QStringView Text, char16_t Separator, int Count, int *Out)
{
    qsizetype i = 0;
    for (int part = 0; part < Count; ++part) {
        if (part > 0) {
            if (i >= Text.size() || Text[i] != Separator)
                return false;
            ++i;
        }
        const qsizetype start = i;
        int value = 0;
        while (i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9' && i - start < 9)
            value = value * 10 + (Text[i++].unicode() - u'0');
        if (i == start)
            return false;
        Out[part] = value;
    }
    return i == Text.size();
}

bool ParseLogTimestamp(const QString &S, TDateTime &Value)
{
    Value = TDateTime();
    int date[3];
    if (!ReadNumbers(QStringView(S).left(10), u'.', 3, date))
        return false;
    QStringView timePart = QStringView(S).mid(10).trimmed();
    QStringView msText;
    const qsizetype comma = timePart.indexOf(u',');
    if (comma >= 0) {
        msText = timePart.mid(comma + 1, 3);
        timePart = timePart.left(comma);
    }
    const QDate day(date[0], date[1], date[2]);
    if (!day.isValid())
        return false;
    qint64 ms = (day.toJulianDay() - BaseJulianDay()) * DayMSecs;
    if (!timePart.isEmpty()) {
        int t[3] = {0, 0, 0};
        if (!ReadNumbers(timePart, u':', 3, t) && !ReadNumbers(timePart, u':', 2, t))
            return false;
        if (t[0] > 23 || t[1] > 59 || t[2] > 59)
            return false;
        ms += ((t[0] * 60 + t[1]) * 60 + t[2]) * 1000;
    }
    if (!msText.isEmpty()) {
        bool ok = false;
        const int extra = msText.toInt(&ok);
        if (ok)
            ms += extra;
    }
    Value = MSecsToDateTime(ms);
    return true;
}

QString GetDelimitedField(const QString &S, QChar Delimiter, int Index)
{
    if (Index < 0)
        return QString();
    qsizetype start = 0;
    for (int i = 0; i < Index; ++i) {
        start = S.indexOf(Delimiter, start);
        if (start < 0)
            return QString();
        ++start;
    }
    qsizetype end = S.indexOf(Delimiter, start);
    return S.mid(start, end < 0 ? -1 : end - start);
}

QString RemoveTrailingBackslash(const QString &S)
{
    if (S.size() <= 1 || !(S.endsWith(QLatin1Char('\\')) || S.endsWith(QLatin1Char('/'))))
        return S;
    return S.left(S.size() - 1);
}

// ---- version numbers and message box ------------------------------------------------------

void GetAppVersionNumbers(int &Major, int &Minor, int &Release, int &Build, QString &Title)
{
    Major = 1;
    Minor = 0;
    Release = 0;
    Build = 0;
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    Title = name.left(1) + name.mid(1).toLower();
}

int ShowMessageBox(const QString &, const QString &, int)
{
    return 7;
}

// ---- registry hives -----------------------------------------------------------------------

namespace {

struct StubValue {
    QString Name;
    bool IsInteger = false;
    QString Text;
    int Number = 0;
};

struct StubKey {
    QString Path;
    QMap<QString, StubValue> Values;
};

using StubHive = QMap<QString, StubKey>;

QString RootName(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                      : QStringLiteral("HKEY_CURRENT_USER");
}

QString Unescape(const QString &s)
{
    QString r;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size())
            ++i;
        r += s[i];
    }
    return r;
}

QString Escape(const QString &s)
{
    QString r = s;
    r.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    r.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return r;
}

// The end of a quoted text that starts at `from` (just behind its opening quote).
qsizetype QuoteEnd(const QString &s, qsizetype from)
{
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\'))
            ++i;
        else if (s[i] == QLatin1Char('"'))
            return i;
    }
    return -1;
}

StubHive LoadHive(HKEY root)
{
    StubHive hive;
    QFile f(RegistryHiveFile(root));
    if (!f.open(QIODevice::ReadOnly))
        return hive;
    const QString prefix = RootName(root) + QLatin1Char('\\');
    StubKey *key = nullptr;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            QString path = line.mid(1, line.size() - 2);
            if (path.startsWith(prefix, Qt::CaseInsensitive))
                path = path.mid(prefix.size());
            key = &hive[path.toLower()];
            key->Path = path;
        } else if (key && line.startsWith(QLatin1Char('"'))) {
            qsizetype end = QuoteEnd(line, 1);
            if (end < 0 || end + 1 >= line.size() || line[end + 1] != QLatin1Char('='))
                continue;
            StubValue v;
            v.Name = Unescape(line.mid(1, end - 1));
            QString data = line.mid(end + 2);
            if (data.startsWith(QLatin1String("dword:"))) {
                v.IsInteger = true;
                v.Number = int(data.mid(6).toUInt(nullptr, 16));
            } else if (data.startsWith(QLatin1Char('"'))) {
                qsizetype close = QuoteEnd(data, 1);
                v.Text = Unescape(data.mid(1, close < 0 ? -1 : close - 1));
            } else {
                continue;
            }
            key->Values.insert(v.Name.toLower(), v);
        }
    }
    return hive;
}

void SaveHive(HKEY root, const StubHive &hive)
{
    const QString fileName = RegistryHiveFile(root);
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n");
    for (const StubKey &key : hive) {
        text += QStringLiteral("\n[%1\\%2]\n").arg(RootName(root), key.Path);
        for (const StubValue &v : key.Values) {
            if (v.IsInteger)
                text += QStringLiteral("\"%1\"=dword:%2\n")
                            .arg(Escape(v.Name))
                            .arg(uint(v.Number), 8, 16, QLatin1Char('0'));
            else
                text += QStringLiteral("\"%1\"=\"%2\"\n").arg(Escape(v.Name), Escape(v.Text));
        }
    }
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw ERegistryException(QStringLiteral("Cannot write %1").arg(fileName));
}

QString Normalize(QString path)
{
    while (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

const StubValue *FindValue(HKEY root, const QString &path, const QString &name, StubHive &hive)
{
    hive = LoadHive(root);
    auto key = hive.constFind(path.toLower());
    if (key == hive.constEnd())
        return nullptr;
    auto v = key->Values.constFind(name.toLower());
    return v == key->Values.constEnd() ? nullptr : &*v;
}

} // namespace

QString RegistryHiveFile(HKEY root)
{
    QString dir = qEnvironmentVariable("ORVIX_REGISTRY_DIR");
    if (dir.isEmpty())
        dir = root == HKEY_LOCAL_MACHINE
                  ? QStringLiteral("/etc/orvix")
                  : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/orvix");
    return dir + QLatin1Char('/') + RootName(root) + QStringLiteral(".reg");
}

TRegistry::TRegistry(REGSAM access) : Access(access)
{}
TRegistry::~TRegistry() = default;

QString TRegistry::resolve(const QString &key) const
{
    if (key.startsWith(QLatin1Char('\\')) || !m_open || m_currentPath.isEmpty())
        return Normalize(key);
    return Normalize(m_currentPath + QLatin1Char('\\') + key);
}

bool TRegistry::KeyExists(const QString &key) const
{
    return LoadHive(RootKey).contains(resolve(key).toLower());
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    const QString path = resolve(key);
    StubHive hive = LoadHive(RootKey);
    if (!hive.contains(path.toLower())) {
        if (!canCreate)
            return false;
        hive[path.toLower()].Path = path;
        SaveHive(RootKey, hive);
    }
    m_currentPath = path;
    m_open = true;
    m_readOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    if (!KeyExists(key))
        return false;
    m_currentPath = resolve(key);
    m_open = true;
    m_readOnly = true;
    return true;
}

void TRegistry::CloseKey()
{
    m_open = false;
    m_currentPath.clear();
}

bool TRegistry::DeleteKey(const QString &key)
{
    const QString path = resolve(key).toLower();
    StubHive hive = LoadHive(RootKey);
    bool found = false;
    for (auto it = hive.begin(); it != hive.end();) {
        if (it.key() == path || it.key().startsWith(path + QLatin1Char('\\'))) {
            it = hive.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    if (found)
        SaveHive(RootKey, hive);
    return found;
}

bool TRegistry::ValueExists(const QString &name) const
{
    StubHive hive;
    return FindValue(RootKey, m_currentPath, name, hive) != nullptr;
}

bool TRegistry::DeleteValue(const QString &name)
{
    StubHive hive = LoadHive(RootKey);
    auto key = hive.find(m_currentPath.toLower());
    if (key == hive.end() || !key->Values.remove(name.toLower()))
        return false;
    SaveHive(RootKey, hive);
    return true;
}

QString TRegistry::ReadString(const QString &name) const
{
    StubHive hive;
    const StubValue *v = FindValue(RootKey, m_currentPath, name, hive);
    if (!v || v->IsInteger)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->Text;
}

int TRegistry::ReadInteger(const QString &name) const
{
    StubHive hive;
    const StubValue *v = FindValue(RootKey, m_currentPath, name, hive);
    if (!v || !v->IsInteger)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->Number;
}

bool TRegistry::ReadBool(const QString &name) const
{
    return ReadInteger(name) != 0;
}

static void WriteStubValue(HKEY root, const QString &path, const StubValue &v)
{
    StubHive hive = LoadHive(root);
    StubKey &key = hive[path.toLower()];
    key.Path = path;
    key.Values.insert(v.Name.toLower(), v);
    SaveHive(root, hive);
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    if (!m_open || m_readOnly)
        throw ERegistryException(QStringLiteral("Key not open for writing"));
    StubValue v;
    v.Name = name;
    v.Text = value;
    WriteStubValue(RootKey, m_currentPath, v);
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    if (!m_open || m_readOnly)
        throw ERegistryException(QStringLiteral("Key not open for writing"));
    StubValue v;
    v.Name = name;
    v.IsInteger = true;
    v.Number = value;
    WriteStubValue(RootKey, m_currentPath, v);
}

void TRegistry::WriteBool(const QString &name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

// ---- settings -----------------------------------------------------------------------------

void MyDocumentsPath(QString &Path)
{
    Path = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    if (Path.isEmpty())
        Path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void DefaultPath(const QString &Name, QString &Path)
{
    QString docs;
    MyDocumentsPath(docs);
    if (Name.compare(QLatin1String("LibraryPath"), Qt::CaseInsensitive) == 0)
        Path = docs + QStringLiteral("/Orvix/recordings");
    else if (Name.compare(QLatin1String("SettingsPath"), Qt::CaseInsensitive) == 0)
        Path = docs + QStringLiteral("/Orvix/settings");
    else if (Name.compare(QLatin1String("AppDataPath"), Qt::CaseInsensitive) == 0)
        Path = docs + QStringLiteral("/Orvix/app_data");
    else
        Path.clear();
}

static void ReadFolderValues(TRegistry &reg, const QString &Name, bool &Site, bool &Device,
                             QString &Path)
{
    try {
        if (reg.ValueExists(Name))
            Path = reg.ReadString(Name);
        if (reg.ValueExists(QStringLiteral("SiteNameAsDirectory")))
            Site = reg.ReadBool(QStringLiteral("SiteNameAsDirectory"));
        if (reg.ValueExists(QStringLiteral("DeviceNameAsDirectory")))
            Device = reg.ReadBool(QStringLiteral("DeviceNameAsDirectory"));
    } catch (const ERegistryException &) {
    }
}

void GetPathSetting(const QString &Key, const QString &Name, bool &SiteNameAsDirectory,
                    bool &DeviceNameAsDirectory, QString &Path)
{
    DefaultPath(Name, Path);
    SiteNameAsDirectory = false;
    DeviceNameAsDirectory = false;
    if (!Key.isEmpty()) {
        bool shared = false;
        TRegistry machine(KEY_READ);
        machine.RootKey = HKEY_LOCAL_MACHINE;
        if (machine.OpenKeyReadOnly(Key)) {
            try {
                if (machine.ValueExists(QStringLiteral("UseSharedFiles")))
                    shared = machine.ReadBool(QStringLiteral("UseSharedFiles"));
            } catch (const ERegistryException &) {
            }
            if (shared)
                ReadFolderValues(machine, Name, SiteNameAsDirectory, DeviceNameAsDirectory, Path);
        }
        if (!shared) {
            TRegistry user(KEY_READ);
            user.RootKey = HKEY_CURRENT_USER;
            if (user.OpenKeyReadOnly(Key))
                ReadFolderValues(user, Name, SiteNameAsDirectory, DeviceNameAsDirectory, Path);
        }
    }
    if (!Path.isEmpty() && Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    if (!Path.isEmpty())
        QDir().mkpath(Path);
}

bool RegReadString(const QString &Key, const QString &Name, QString &Value)
{
    if (Key.isEmpty())
        return false;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        TRegistry reg(KEY_READ);
        reg.RootKey = root;
        try {
            if (reg.OpenKeyReadOnly(Key) && reg.ValueExists(Name)) {
                Value = reg.ReadString(Name);
                return true;
            }
        } catch (const ERegistryException &) {
        }
    }
    return false;
}
