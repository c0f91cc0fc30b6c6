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
    const auto needsQuotes = [](const QString &item) {
        return std::any_of(item.begin(), item.end(),
                           [](QChar c) { return IsSeparatorBlank(c) || c == u',' || c == u'"'; });
    };
    // One value, as most properties give it, is its own text.
    if (Items.size() == 1 && !needsQuotes(Items.first()))
        return Items.first();
    qsizetype size = 0;
    for (const QString &item : Items)
        size += item.size() + 3;
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < Items.size(); ++i) {
        const QString &item = Items[i];
        if (i > 0)
            text.append(u',');
        if (!needsQuotes(item)) {
            text.append(item);
            continue;
        }
        text.append(u'"');
        for (const QChar c : item) {
            if (c == u'"')
                text.append(u'"');
            text.append(c);
        }
        text.append(u'"');
    }
    return text;
}

namespace {

// Walks the items of Text in order, as CommaTextToStrings reads them: Wanted(Number) says
// whether the item of that number is made, Take(Item) is given each item made. The others are
// only skipped, which costs no text of their own. Gives the number of items.
template <class TWanted, class TTake>
qsizetype ScanCommaText(const QString &Text, TWanted &&Wanted, TTake &&Take)
{
    qsizetype count = 0;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && IsSeparatorBlank(Text[i]))
            ++i;
    };
    skipBlanks();
    if (i == n)
        return count;
    for (;;) {
        const bool made = Wanted(count);
        QString item;
        if (Text[i] == u'"') {
            // The runs between quotes at once; a doubled quote stands for one. An unclosed
            // quote runs to the end of the text rather than losing what follows.
            for (++i;;) {
                const qsizetype start = i;
                while (i < n && Text[i] != u'"')
                    ++i;
                if (made)
                    item.append(QStringView(Text).mid(start, i - start));
                if (i == n)
                    break;
                if (i + 1 < n && Text[i + 1] == u'"') {
                    if (made)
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
            if (made)
                item = Text.mid(start, i - start);
        }
        if (made)
            Take(std::move(item));
        ++count;
        skipBlanks();
        if (i == n)
            break;
        if (Text[i] == u',') {
            ++i;
            skipBlanks();
            if (i == n) {
                if (Wanted(count))
                    Take(QString());
                ++count;
                break;
            }
        }
    }
    return count;
}

} // namespace

QStringList CommaTextToStrings(const QString &Text)
{
    QStringList items;
    // Every item but the last ends at a comma, unless the comma is quoted; room for the usual
    // short lists, not for every comma of a long quoted text.
    items.reserve(std::min<qsizetype>(Text.count(u',') + 1, 64));
    ScanCommaText(
        Text, [](qsizetype) { return true; },
        [&items](QString &&Item) { items.append(std::move(Item)); });
    return items;
}

QString CommaTextItem(const QString &Text, qsizetype Index, qsizetype &Count)
{
    QString item;
    Count = ScanCommaText(
        Text, [Index](qsizetype Number) { return Number == Index; },
        [&item](QString &&Item) { item = std::move(Item); });
    return item;
}
