/*
 * Embeds a QFontDialog in a dialog of its own, next to a colour button and the OK and Cancel
 * buttons. Both choices stay in local objects while the dialog is open, and only an accepted
 * dialog writes them into Font, in one go at the end.
 */
#include "FontDialog.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("FontDialog", Text);
}

} // namespace

bool RunFontDialog(TFont &Font, QWidget *Parent)
{
    QDialog dialog(Parent);
    dialog.setWindowTitle(Tr("Czcionka"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *fonts = new QFontDialog(&dialog);
    // As a plain child widget it sits in the layout instead of opening its own window; a native
    // dialog could not be embedded.
    fonts->setWindowFlags(Qt::Widget);
    fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    QFont start = Font.Font();
    start.setPointSize(Font.Size());
    fonts->setCurrentFont(start);
    layout->addWidget(fonts);
    // A working copy: the colour button changes this one, so Cancel loses it.
    TColor color = Font.Color();
    auto *row = new QHBoxLayout;
    auto *colorButton = new QPushButton(Tr("Kolor ..."), &dialog);
    row->addWidget(colorButton);
    row->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    row->addWidget(buttons);
    layout->addLayout(row);
    QObject::connect(colorButton, &QPushButton::clicked, &dialog, [&] {
        const QColor picked = QColorDialog::getColor(ColorToQColor(color), &dialog);
        if (picked.isValid())
            color = QColorToColor(picked);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QFont chosen = fonts->currentFont();
    const int charset = Font.Charset();
    Font.SetName(chosen.family());
    // pointSize() is -1 for a font sized in pixels, and then the old size stays.
    Font.SetSize(chosen.pointSize() > 0 ? chosen.pointSize() : Font.Size());
    TFontStyles style;
    if (chosen.bold())
        style |= fsBold;
    if (chosen.italic())
        style |= fsItalic;
    if (chosen.underline())
        style |= fsUnderline;
    if (chosen.strikeOut())
        style |= fsStrikeOut;
    Font.SetStyle(style);
    Font.SetColor(color);
    // Written last, so that no setter above can leave another character set behind.
    Font.SetCharset(charset);
    return true;
}
