#include "vcl/CommaText.h"

#include <algorithm>

namespace {

// Blanks and the control characters below them: what the class library skips between
// items and quotes within one.
bool IsSeparatorBlank(QChar c)
{
    return c.unicode() <= u' ';
}

} // namespace

QString StringsToCommaText(const QStringList &Items)
{
    if (Items.size() == 1 && Items.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList parts;
    parts.reserve(Items.size());
    for (const QString &item : Items) {
        const bool quote = std::any_of(item.begin(), item.end(), [](QChar c) {
            return IsSeparatorBlank(c) || c == u',' || c == u'"';
        });
        if (quote) {
            QString inner = item;
            inner.replace(u'"', QStringLiteral("\"\""));
            parts.append(u'"' + inner + u'"');
        } else {
            parts.append(item);
        }
    }
    return parts.join(u',');
}

QStringList CommaTextToStrings(const QString &Text)
{
    QStringList items;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && IsSeparatorBlank(Text[i]))
            ++i;
    };
    skipBlanks();
    if (i == n)
        return items;
    for (;;) {
        QString item;
        if (Text[i] == u'"') {
            // The runs between quotes at once; a doubled quote stands for one. An unclosed
            // quote runs to the end of the text rather than losing what follows.
            for (++i;;) {
                const qsizetype start = i;
                while (i < n && Text[i] != u'"')
                    ++i;
                item.append(QStringView(Text).mid(start, i - start));
                if (i == n)
                    break;
                if (i + 1 < n && Text[i + 1] == u'"') {
                    item.append(u'"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
        } else {
            const qsizetype start = i;
            while (i < n && !IsSeparatorBlank(Text[i]) && Text[i] != u',')
                ++i;
            item = Text.mid(start, i - start);
        }
        items.append(item);
        skipBlanks();
        if (i == n)
            break;
        if (Text[i] == u',') {
            ++i;
            skipBlanks();
            if (i == n) {
                items.append(QString());
                break;
            }
        }
    }
    return items;
}
