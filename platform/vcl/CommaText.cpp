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
// whether the item of that number is looked at, Take(Item) is given each item looked at and
// says whether the walk goes on. An item is a view of Text itself unless it holds a doubled
// quote; the others are only skipped. Either way no item costs a text of its own.
template <class TWanted, class TTake>
void ScanCommaText(const QString &Text, TWanted &&Wanted, TTake &&Take)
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
        return;
    QString joined;
    for (;;) {
        const bool made = Wanted(count);
        QStringView item;
        if (Text[i] == u'"') {
            // The runs between quotes at once; a doubled quote stands for one. An unclosed
            // quote runs to the end of the text rather than losing what follows.
            bool doubled = false;
            for (++i;;) {
                const qsizetype start = i;
                while (i < n && Text[i] != u'"')
                    ++i;
                const QStringView run = QStringView(Text).mid(start, i - start);
                // An empty quoted item is the null text, as the empty list item is.
                if (made) {
                    if (doubled)
                        joined.append(run);
                    else
                        item = run.isEmpty() ? QStringView() : run;
                }
                if (i == n)
                    break;
                if (i + 1 < n && Text[i + 1] == u'"') {
                    if (made) {
                        if (!doubled)
                            joined = item.toString();
                        doubled = true;
                        joined.append(u'"');
                    }
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            if (made && doubled)
                item = joined;
        } else {
            const qsizetype start = i;
            while (i < n && !IsSeparatorBlank(Text[i]) && Text[i] != u',')
                ++i;
            item = QStringView(Text).mid(start, i - start);
        }
        if (made && !Take(item))
            return;
        ++count;
        skipBlanks();
        if (i == n)
            break;
        if (Text[i] == u',') {
            ++i;
            skipBlanks();
            if (i == n) {
                if (Wanted(count))
                    Take(QStringView());
                return;
            }
        }
    }
}

// An item of Text as a text of its own: Text itself, shared, when the item is all of it (the
// usual list of one value).
QString ItemText(const QString &Text, QStringView Item)
{
    if (Item.size() == Text.size() && Item.data() == Text.constData() && !Item.isNull())
        return Text;
    return Item.toString();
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
        [&](QStringView Item) {
            items.append(ItemText(Text, Item));
            return true;
        });
    return items;
}

bool CommaTextItemAt(const QString &Text, qsizetype Index, QString &Item)
{
    bool found = false;
    if (Index < 0)
        return found;
    ScanCommaText(
        Text, [Index](qsizetype Number) { return Number == Index; },
        [&](QStringView Candidate) {
            Item = ItemText(Text, Candidate);
            found = true;
            return false;
        });
    return found;
}

qsizetype CommaTextIndexOf(const QString &Text, QStringView Value, QString &Item)
{
    qsizetype found = -1;
    qsizetype number = 0;
    ScanCommaText(
        Text, [](qsizetype) { return true; },
        [&](QStringView Candidate) {
            if (Candidate.compare(Value, Qt::CaseInsensitive) == 0) {
                found = number;
                Item = ItemText(Text, Candidate);
                return false;
            }
            ++number;
            return true;
        });
    return found;
}
