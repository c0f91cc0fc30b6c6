/*
 * Answers property calls from the map a test fills, and notes each write in Journal before
 * applying it, so the order of writes can be checked.
 */
#include "support/FakeChannel.h"

#include "vcl/CommaText.h"

TFakeChannel::TFakeChannel(int TypeI, const QString &Host) : Type(TypeI), ServerName(Host)
{}

void TFakeChannel::GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style)
{
    // An unknown index reads as the defaults, an empty list with style 1, and adds no entry.
    const TProperty property = Properties.value(Indx);
    ListItems = StringsToCommaText(property.Items);
    ItemIndex = property.ItemIndex;
    Style = property.Style;
}

void TFakeChannel::SetProperty(int Indx, const QString &Text, int ItemIndex)
{
    Journal.append(QStringLiteral("SetProperty %1 %2 %3").arg(Indx).arg(Text).arg(ItemIndex));
    // Here an unknown index does add an entry; its style is 1, so Text becomes its only item.
    TProperty &property = Properties[Indx];
    if (property.Style == 2)
        property.ItemIndex = ItemIndex;
    else
        property.Items = QStringList{Text};
}

void FakeOptionProperty(const QList<TFakeOption> &Options, int Index, QString &Text,
                        int &RequisitePowers, int &Level, int &Tag, int &Mode)
{
    const TFakeOption option = Options.value(Index);
    Text = option.Text;
    RequisitePowers = option.RequisitePowers;
    Level = option.Level;
    Tag = option.Tag;
    Mode = option.Mode;
}
