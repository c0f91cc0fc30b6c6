#include "PrintFormatPageUnit.h"

#include "StrUtilsLibrary.h"

#include <algorithm>

int TPrintFormatPage::CellCount(const QString &Line) const
{
    // A cell is the text before the next separator; splitting stops when nothing follows,
    // so an empty row is one empty cell and a separator at the end adds no cell.
    int count = 0;
    qsizetype from = 0;
    do {
        ++count;
        const qsizetype at = Line.indexOf(SeparatorChar, from);
        from = at < 0 ? Line.size() : at + 1;
    } while (from < Line.size());
    return count;
}

void TPrintFormatPage::ParseLineCodes(const QString &Cell, int &Level, int &TabCount,
                                      TFontStyles &Style, std::uint8_t &Kind,
                                      std::uint8_t &SizeIndex, QString &Text) const
{
    Level = 0;
    TabCount = 0;
    Style = TFontStyles();
    Kind = 0;
    SizeIndex = 2;
    qsizetype i = 0;
    while (i < Cell.size() && Cell[i].unicode() < 32) {
        const char16_t code = Cell[i].unicode();
        ++i;
        switch (code) {
        case 1:
            Style |= fsBold;
            break;
        case 6:
            Style |= fsItalic;
            break;
        case 20:
            Style |= fsUnderline;
            break;
        case 18:
            Style |= fsStrikeOut;
            break;
        case 2:
            Kind = 2;
            break;
        case 3:
            Kind = 6;
            break;
        case 9:
            Kind = 3;
            ++TabCount;
            break;
        case 16:
            Kind = 5;
            break;
        case 17:
            Kind = 1;
            break;
        case 26:
            Kind = 4;
            break;
        case 21:
            SizeIndex = 0;
            break;
        case 22:
            SizeIndex = 1;
            break;
        case 23:
            SizeIndex = 3;
            break;
        case 24:
            SizeIndex = 4;
            break;
        case 25:
            SizeIndex = 5;
            break;
        case 7:
            // Keep-with-next takes the digit after it; without one the code goes alone and
            // the next character is read as usual.
            if (i < Cell.size() && Cell[i] >= u'0' && Cell[i] <= u'9') {
                Level = Cell[i].unicode() - u'0';
                ++i;
            }
            break;
        default:
            break;
        }
    }
    Text = Cell.mid(i);
}

unsigned TPrintFormatPage::CellAlignFlags(std::uint8_t Kind)
{
    // Not clipped, one line, at the bottom; then right, centred or left.
    switch (Kind) {
    case 1:
    case 5:
        return 298;
    case 2:
    case 6:
        return 297;
    default:
        return 296;
    }
}

QString TPrintFormatPage::StripControls(const QString &Line) const
{
    return StripControlsWith(Line, SeparatorChar);
}

QString TPrintFormatPage::StripControlsWith(const QString &Line, QChar Separator) const
{
    QString text = ExpandTabs(Line, 0);
    text.remove(Separator);
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case 7:
            // The keep-with-next code and its digit.
            ++i;
            break;
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 9:
        case 16:
        case 17:
        case 18:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
            break;
        default:
            result.append(text[i]);
        }
    }
    return result;
}

QString TPrintFormatPage::FormatTextRow(const QString &Line) const
{
    QString result = Line;
    const QString separator(SeparatorChar);
    if (!ColumnVisible.isEmpty() && Line.contains(SeparatorChar)) {
        // Positions count from 1; each visible column keeps its separator.
        result.clear();
        int start = 1;
        for (int i = 0; i < ColumnVisible.size(); ++i) {
            int end = NthPos(separator, Line, i + 1);
            if (end == 0)
                end = int(Line.size()) + 1;
            if (ColumnVisible[i])
                result += Line.mid(start - 1, end - start + 1);
            start = end + 1;
        }
    }
    const QString blanks(std::max(SeparatorSpaces, 0), u' ');
    if (result.contains(SeparatorChar))
        result =
            TextSeparator + blanks +
            ReplaceAll(ExpandTabs(result, TabWidth), separator, blanks + TextSeparator + blanks);
    else
        result = ExpandTabs(result, TabWidth);
    // The separators just written must stay: the tilde takes the separator's place while
    // the control codes go, and goes with them.
    result = StripControlsWith(result, u'~');
    qsizetype end = result.size();
    while (end > 0 && result[end - 1] == u' ')
        --end;
    result.truncate(end);
    return result;
}

void TPrintFormatPage::WriteExportHeader()
{
    if (HeaderRows.isEmpty())
        return;
    const THeaderRow &first = HeaderRows.first();
    const QString rule = RepeatChar(u'-', int(FormatTextRow(first.Text).size()) - first.ExtraBytes);
    WriteText(rule);
    const THeaderRows rows = HeaderRows;
    for (const THeaderRow &row : rows)
        WriteLine(row.Text);
    WriteText(rule);
}
