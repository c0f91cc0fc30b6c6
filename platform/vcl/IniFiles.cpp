#include "vcl/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int HexDigit(QChar c)
{
    if (IsDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool HexToInt(QStringView digits, int &value)
{
    if (digits.size() > 8)
        return false;
    std::uint32_t result = 0;
    for (QChar c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        result = (result << 4) | std::uint32_t(digit);
    }
    // Eight hex digits cover the whole 32 bits, so a colour with its high bit set reads back
    // as the negative number it is.
    value = int(result);
    return true;
}

bool DecimalToInt(QStringView text, int &value)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return false;
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        result = result * 10 + (text[i].unicode() - u'0');
        if (result > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return false;
    value = int(result);
    return true;
}

bool TextToInt(const QString &text, int &value)
{
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        return HexToInt(QStringView(text).mid(2), value);
    return DecimalToInt(text, value);
}

bool TextToFloat(QString text, double &value)
{
    text = text.trimmed();
    if (text.count(u',') + text.count(u'.') > 1)
        return false;
    text.replace(u',', u'.');
    bool ok = false;
    const double result = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

QString NativeName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

} // namespace

int TCustomIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    int value = Default;
    return TextToInt(ReadString(Section, Ident, QString()), value) ? value : Default;
}

void TCustomIniFile::WriteInteger(const QString &Section, const QString &Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TCustomIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString &Section, const QString &Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TCustomIniFile::ReadFloat(const QString &Section, const QString &Ident, double Default) const
{
    double value = Default;
    return TextToFloat(ReadString(Section, Ident, QString()), value) ? value : Default;
}

void TCustomIniFile::WriteFloat(const QString &Section, const QString &Ident, double Value)
{
    WriteString(Section, Ident, QString::number(Value, 'g', QLocale::FloatingPointShortest));
}

bool TCustomIniFile::SectionExists(const QString &Section) const
{
    QStringList names;
    ReadSection(Section, names);
    return !names.isEmpty();
}

bool TCustomIniFile::ValueExists(const QString &Section, const QString &Ident) const
{
    QStringList names;
    ReadSection(Section, names);
    return names.contains(Ident, Qt::CaseInsensitive);
}

void TCustomIniFile::CheckLineText(const QString &Section, const QString &Ident,
                                   const QString &Value)
{
    const auto hasBreak = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    QString fault;
    if (hasBreak(Section) || hasBreak(Ident) || hasBreak(Value))
        fault = QStringLiteral("a line break");
    else if (Ident.contains(u'='))
        fault = QStringLiteral("\"=\" in the key name");
    else if (Ident.startsWith(u'[') && Value.endsWith(u']'))
        fault = QStringLiteral("the form of a section header");
    if (!fault.isEmpty())
        throw EIniFileException(QStringLiteral("Cannot store [%1] %2 in an ini file: it holds %3")
                                    .arg(Section.simplified(), Ident.simplified(), fault));
}

QStringList TCustomIniFile::LoadLines(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(NativeName(FileName), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Cannot read file \"%1\". %2")
                             .arg(NativeName(FileName), file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

void TCustomIniFile::SaveLines(const QString &FileName, const QStringList &Lines)
{
    QByteArray data;
    for (const QString &line : Lines) {
        data += line.toUtf8();
        data += "\r\n";
    }
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(NativeName(FileName), file.errorString()));
    // The buffer is flushed and checked before the commit: a write that fails part way
    // (disk full) otherwise shows only in the flush, and the commit would still put the
    // truncated file in place of the old one.
    if (file.write(data) != data.size() || !file.flush() || !file.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2")
                              .arg(NativeName(FileName), file.errorString()));
}
