/*
 * Builds the tabbed dialog in which the user edits the page format of a print job, and moves the
 * values between its controls and a TPrintFormatPage. ShowFormatPageDialog drives the order:
 * create the controls, load them from the page, apply the options, fit the number fields, then run
 * the dialog and save the format after OK. Most settings stay in the controls until Apply copies
 * them to the page through StoreToPage, while the font buttons and the printer button work on the
 * page's own objects at once. In preview mode Apply also recounts the pages and shows the preview
 * again. Hooks (PrintEngineDialogs, FontDialogRunner) can take the place of the message box, the
 * printer dialog and the font dialog.
 */
#include "PrintFormatPageDialog.h"

#include "FontDialog.h"
#include "PrintFormatPageUnit.h"
#include "SpinFloatEdit.h"
#include "desktop/ApplicationWindow.h"
#include "qxBaseFrm.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Looks a text up under the fixed context "PrintFormatPageDialog". The Polish literals are the
// lookup keys, leading and trailing spaces included, so changing one here detaches it from its
// existing translations.
QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintFormatPageDialog", Text);
}

// A ShowMessage hook, when set, gets the text instead of the box, so nothing modal opens here.
void ShowError(QWidget *Parent, const QString &Text)
{
    if (PrintEngineDialogs().ShowMessage) {
        PrintEngineDialogs().ShowMessage(Text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), Text, QMessageBox::Ok, Parent);
    box.exec();
}

// Asks the page class for macros 0 to 7 at each call. TRefillComboBox calls it again for each
// opening of its list, so the names are not fixed when the dialog is built.
QStringList MacroList()
{
    QStringList list;
    for (int i = 0; i < 8; ++i)
        list << TPrintFormatPage::MacroName(i);
    return list;
}

// Makes an edit without a parent; the layout it is added to hands it to its tab page. That also
// puts it into the dialog's widget tree, where FitNumberFields finds it by type.
TSpinFloatEdit *FloatEdit(double Min, double Max, double Step, int Decimals)
{
    auto *edit = new TSpinFloatEdit;
    edit->SetFormat(fvFixed);
    edit->SetPrecision(Decimals);
    // The bounds are off while the two limits are set one after the other and go on once both are
    // in, so that the pair takes effect together.
    edit->SetUseBounds(false);
    edit->SetMinValue(Min);
    edit->SetMaxValue(Max);
    edit->SetUseBounds(true);
    edit->SetIncrementBySpin(Step);
    edit->SetAllowEmpty(false);
    return edit;
}

TSpinFloatEdit *LineEdit()
{
    // A step of 0.005 needs three decimals: with two, neighbouring values such as 0.005 and 0.010
    // could not be told apart.
    return FloatEdit(0.005, 0.5, 0.005, 3);
}

} // namespace

// Items is kept as a function and not as a list, because showPopup asks it for fresh entries.
// NoInsert keeps a typed text from being added to the list when Enter is pressed.
TRefillComboBox::TRefillComboBox(std::function<QStringList()> Items, QWidget *parent)
    : QComboBox(parent), m_items(std::move(Items))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

// Refilling would lose what the user typed: clear() empties the edit line and the first item added
// to an empty box becomes the current one. The text is therefore taken before and put back after,
// before the list opens.
void TRefillComboBox::showPopup()
{
    const QString text = currentText();
    clear();
    addItems(m_items());
    setEditText(text);
    QComboBox::showPopup();
}

// One runner shared by the whole process and empty until somebody assigns it; EditFont falls back
// to RunFontDialog while it is empty.
std::function<bool(TFont &, QWidget *)> &TFormatPageDialog::FontDialogRunner()
{
    static std::function<bool(TFont &, QWidget *)> runner;
    return runner;
}

// Creates and connects the controls but puts no page values into them; LoadFromPage does that. The
// dialog keeps the pointer to Page and the button handlers use it later, so the page must outlive
// the dialog.
TFormatPageDialog::TFormatPageDialog(TPrintFormatPage *Page, QWidget *parent)
    : QDialog(parent), FPage(Page)
{
    setWindowTitle(Tr("Ustawienia wydruku"));
    setModal(true);
    // Set before the controls exist, so that they inherit the menu font as they are added.
    setFont(QApplication::font("QMenu"));
    auto *main = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    main->addWidget(Pages);

    // General.
    tsOgolne = new QWidget;
    {
        auto *l = new QVBoxLayout(tsOgolne);
        rgTypePrint = new QGroupBox(Tr(" Rodzaj wydruku: "));
        auto *g = new QVBoxLayout(rgTypePrint);
        rbGraphic = new QRadioButton(Tr("Wydruk graficzny"));
        rbText = new QRadioButton(Tr("Wydruk znakowy"));
        g->addWidget(rbGraphic);
        g->addWidget(rbText);
        l->addWidget(rgTypePrint);
        l->addStretch();
        // Uses clicked and not toggled: setChecked in LoadFromPage does not emit clicked, so
        // UpdateEnabled does not run on half-loaded controls. ApplyOptions calls it once after
        // loading.
        connect(rbGraphic, &QRadioButton::clicked, this, &TFormatPageDialog::UpdateEnabled);
        connect(rbText, &QRadioButton::clicked, this, &TFormatPageDialog::UpdateEnabled);
    }
    Pages->addTab(tsOgolne, Tr("Ogólne"));

    // Margins.
    tsMargin = new QWidget;
    {
        auto *l = new QVBoxLayout(tsMargin);
        auto *group = new QGroupBox(Tr(" Marginesy strony: "));
        auto *g = new QGridLayout(group);
        edTopMargin = FloatEdit(0, 99, 0.1, 2);
        edBottomMargin = FloatEdit(0, 99, 0.1, 2);
        edLeftMargin = FloatEdit(0, 99, 0.1, 2);
        edRightMargin = FloatEdit(0, 99, 0.1, 2);
        // The offset may be negative, unlike the margins, so its range reaches as far below zero
        // as above.
        edAdjustTopMargin = FloatEdit(-99, 99, 0.05, 2);
        edAdjustTopMargin->setToolTip(Tr("Konstrukcyjny offset pionowy drukarki"));
        const std::pair<const char *, TSpinFloatEdit *> rows[] = {
            {"Górny:", edTopMargin},   {"Dolny:", edBottomMargin},
            {"Lewy:", edLeftMargin},   {"Prawy:", edRightMargin},
            {"Offset Y:", edAdjustTopMargin}};
        int r = 0;
        for (const auto &[caption, edit] : rows) {
            g->addWidget(new QLabel(Tr(caption)), r, 0);
            // The row number moves on here, after the label has used it, which keeps a label and
            // its edit on the same row.
            g->addWidget(edit, r++, 1);
        }
        l->addWidget(group);
        l->addStretch();
    }
    Pages->addTab(tsMargin, Tr("Marginesy"));

    // Header and footer texts.
    tsHeader = new QWidget;
    {
        auto *g = new QGridLayout(tsHeader);
        // The boxes are numbered 1 to 12 as in the page's HeaderFooterTexts, and LoadFromPage and
        // StoreToPage copy by that number. The named members below are second pointers to the same
        // boxes, so their order must follow the numbering.
        for (int i = 1; i <= 12; ++i)
            TextBoxes[i] = new TRefillComboBox(MacroList);
        cedHL = TextBoxes[1], cedHC = TextBoxes[2], cedHR = TextBoxes[3];
        cedFL = TextBoxes[4], cedFC = TextBoxes[5], cedFR = TextBoxes[6];
        cedSHL = TextBoxes[7], cedSHC = TextBoxes[8], cedSHR = TextBoxes[9];
        cedSFL = TextBoxes[10], cedSFC = TextBoxes[11], cedSFR = TextBoxes[12];
        g->addWidget(new QLabel(Tr("Nagłówek:")), 0, 0);
        // The screen order differs from the numbering: boxes 7 to 9 stand under 1 to 3 in the
        // header part, and 10 to 12 under 4 to 6 in the footer part.
        const int rows[4][3] = {{1, 2, 3}, {7, 8, 9}, {4, 5, 6}, {10, 11, 12}};
        for (int r = 0; r < 4; ++r) {
            if (r == 2)
                g->addWidget(new QLabel(Tr("Stopka:")), 3, 0);
            // Skips the grid rows of the two labels, 0 and 3: r = 0, 1, 2, 3 gives rows 1, 2, 4,
            // 5. Row 6 stays empty and takes the spare height.
            const int gridRow = r < 2 ? r + 1 : r + 2;
            for (int c = 0; c < 3; ++c)
                g->addWidget(TextBoxes[rows[r][c]], gridRow, c);
        }
        g->setRowStretch(6, 1);
    }
    Pages->addTab(tsHeader, Tr("Nagłówki /Stopki"));

    // Fonts and lines.
    tsFont = new QWidget;
    {
        auto *l = new QVBoxLayout(tsFont);
        const char *labels[3] = {"L", "Ś", "P"};
        // Makes two rows of three font buttons, with captions on the upper row. FirstIndex and
        // SubIndex are the font numbers at the start of each row: the header call with 1 and 7
        // gives 1, 2, 3 and 7, 8, 9, the footer call with 4 and 10 gives 4, 5, 6 and 10, 11, 12.
        // These match the numbers of the text boxes.
        auto fontGroup = [&](const char *Caption, const QString &Prefix,
                             std::array<QPushButton *, 6> &Buttons, int FirstIndex,
                             int SubIndex) {
            auto *group = new QGroupBox(Tr(Caption));
            auto *g = new QGridLayout(group);
            for (int i = 0; i < 6; ++i) {
                const QString caption =
                    i < 3 ? Prefix + QString::fromUtf8(labels[i]) : QString();
                auto *button = new QPushButton(caption);
                // Gives 11, 12, 13 to the upper row and 21, 22, 23 to the lower one.
                button->setProperty("tag", (i < 3 ? 11 : 21) + i % 3);
                const int index = (i < 3 ? FirstIndex : SubIndex) + i % 3;
                // The number is captured by value, as it is gone when the button is clicked. The
                // font is looked up at the click, and a null result opens no dialog.
                connect(button, &QPushButton::clicked, this, [this, index] {
                    if (TFont *font = FPage->HeaderFooterFont(index))
                        EditFont(*font);
                });
                Buttons[i] = button;
                g->addWidget(button, i / 3, i % 3);
            }
            l->addWidget(group);
        };
        fontGroup(" Nagłówek: ", Tr("N"), HeaderFontButtons, 1, 7);
        fontGroup(" Stopka: ", Tr("S"), FooterFontButtons, 4, 10);
        auto *row = new QHBoxLayout;
        btnTextFont = new QPushButton(Tr("Czcionka tekstu"));
        btnGraphicTextFont = new QPushButton(Tr("Czcionka opisów rysunku"));
        connect(btnTextFont, &QPushButton::clicked, this, [this] { EditFont(FPage->TextFont); });
        connect(btnGraphicTextFont, &QPushButton::clicked, this,
                [this] { EditFont(FPage->GraphicTextFont); });
        row->addWidget(btnTextFont);
        row->addWidget(btnGraphicTextFont);
        l->addLayout(row);
        auto *lines = new QGroupBox(Tr(" Linie: "));
        auto *g = new QGridLayout(lines);
        // The caption asks for printing in colour, the opposite of the member's name and of the
        // page's BlackAndWhite flag. LoadFromPage and StoreToPage both negate the value, and the
        // two must stay in step.
        cbBlackAndWhite = new QCheckBox(Tr("Drukuj w kolorze"));
        g->addWidget(cbBlackAndWhite, 0, 0, 1, 2);
        g->addWidget(new QLabel(Tr("Grubość linii wykresów:")), 1, 0);
        cbLineWidth = new QComboBox;
        // The position in this list, 0 to 5, is the number kept in the page's LineWidth.
        // Reordering the entries would change the meaning of stored formats, and a longer list
        // needs the limit in LoadFromPage raised.
        for (const char *item : {"Dobierana automatycznie", "Włosowa", "Cieńka", "Średnia",
                                 "Gruba", "Bardzo gruba"})
            cbLineWidth->addItem(Tr(item));
        g->addWidget(cbLineWidth, 1, 1);
        l->addWidget(lines);
        l->addStretch();
    }
    Pages->addTab(tsFont, Tr("Czcionki i linie"));

    // Page numbers.
    tsNumberPage = new QWidget;
    {
        auto *l = new QVBoxLayout(tsNumberPage);
        rgNumberPageStyle = new QGroupBox(Tr(" Pozycja: "));
        auto *g = new QVBoxLayout(rgNumberPageStyle);
        // The index of a caption is the page's NumberPagePosition, 0 being no numbering, so the
        // order is part of the stored format.
        const char *positions[7] = {"bez numeracji",      "z lewej, u góry",
                                    "centralnie, u góry", "z prawej, u góry",
                                    "z lewej, u dołu",    "centralnie, u dołu",
                                    "z prawej, u dołu"};
        for (int i = 0; i < 7; ++i) {
            NumberPageButtons[i] = new QRadioButton(Tr(positions[i]));
            g->addWidget(NumberPageButtons[i]);
        }
        l->addWidget(rgNumberPageStyle);
        auto *row = new QHBoxLayout;
        cbNumberPageText = new QComboBox;
        cbNumberPageText->setEditable(true);
        cbNumberPageText->setInsertPolicy(QComboBox::NoInsert);
        // These samples do not go through Tr, so the list is the same in each language. The box is
        // editable, so they are suggestions and not the full choice.
        for (const char *item : {"#strona#", "- #strona# -", "str.#strona#",
                                 "#strona#/#maxstr#", "#strona# z #maxstr#",
                                 "Strona #strona# z #maxstr#"})
            cbNumberPageText->addItem(QString::fromUtf8(item));
        row->addWidget(cbNumberPageText, 1);
        btnNumberPageFont = new QPushButton(Tr("Czcionka"));
        connect(btnNumberPageFont, &QPushButton::clicked, this,
                [this] { EditFont(FPage->NumberPageFont); });
        row->addWidget(btnNumberPageFont);
        l->addLayout(row);
        l->addStretch();
    }
    Pages->addTab(tsNumberPage, Tr("Numeracja"));

    // Graphic layout.
    tsGraphic = new QWidget;
    {
        auto *g = new QGridLayout(tsGraphic);
        cbPrintFrame = new QCheckBox(Tr("Ramka strony, grubość linii "));
        edFrameLine = LineEdit();
        g->addWidget(cbPrintFrame, 0, 0);
        g->addWidget(edFrameLine, 0, 1);
        g->addWidget(new QLabel(Tr("Wewnętrzne linie tabeli")), 1, 0);
        edInsideLine = LineEdit();
        g->addWidget(edInsideLine, 1, 1);

        // The check box stands outside the group it controls. UpdateEnabled disables the group,
        // and inside it the box would be disabled too and could not be ticked again.
        cbPrintHeader = new QCheckBox(Tr("Nagłówek"));
        g->addWidget(cbPrintHeader, 2, 0);
        gbHeader = new QGroupBox;
        {
            auto *h = new QGridLayout(gbHeader);
            cbLogoHeader = new QCheckBox(Tr("Logo w nagłówku"));
            cbHeaderTopLine = new QCheckBox(Tr("Górna linia"));
            cbHeaderBottomLine = new QCheckBox(Tr("Dolna linia"));
            cbHeaderVertLine = new QCheckBox(Tr("Linie pionowe"));
            cbHeaderLeftLine = new QCheckBox(Tr("Lewy nagłówek"));
            cbHeaderRightLine = new QCheckBox(Tr("Prawy nagłówek"));
            edHeaderTopLine = LineEdit();
            edHeaderBottomLine = LineEdit();
            edHeaderVertLine = LineEdit();
            h->addWidget(cbLogoHeader, 0, 0);
            h->addWidget(cbHeaderTopLine, 1, 0);
            h->addWidget(edHeaderTopLine, 1, 1);
            h->addWidget(cbHeaderBottomLine, 2, 0);
            h->addWidget(edHeaderBottomLine, 2, 1);
            h->addWidget(cbHeaderVertLine, 3, 0);
            h->addWidget(edHeaderVertLine, 3, 1);
            h->addWidget(cbHeaderLeftLine, 4, 0);
            h->addWidget(cbHeaderRightLine, 5, 0);
        }
        g->addWidget(gbHeader, 3, 0, 1, 2);

        cbPrintFooter = new QCheckBox(Tr("Stopka"));
        g->addWidget(cbPrintFooter, 2, 2);
        gbFooter = new QGroupBox;
        {
            auto *f = new QGridLayout(gbFooter);
            cbLogoFooter = new QCheckBox(Tr("Logo w stopce"));
            cbFooterTopLine = new QCheckBox(Tr("Górna linia"));
            cbFooterVertLine = new QCheckBox(Tr("Linie pionowe"));
            cbFooterLeftLine = new QCheckBox(Tr("Lewa stopka"));
            cbFooterRightLine = new QCheckBox(Tr("Prawa stopka"));
            edFooterTopLine = LineEdit();
            edFooterVertLine = LineEdit();
            f->addWidget(cbLogoFooter, 0, 0);
            f->addWidget(cbFooterTopLine, 1, 0);
            f->addWidget(edFooterTopLine, 1, 1);
            f->addWidget(cbFooterVertLine, 2, 0);
            f->addWidget(edFooterVertLine, 2, 1);
            f->addWidget(cbFooterLeftLine, 3, 0);
            f->addWidget(cbFooterRightLine, 4, 0);
        }
        g->addWidget(gbFooter, 3, 2, 1, 2);
        g->setRowStretch(4, 1);
        // The top and bottom line boxes are not connected because no enabled state depends on
        // them: the width edits beside them follow the header or footer box.
        for (QCheckBox *box : {cbPrintFrame, cbPrintHeader, cbPrintFooter, cbHeaderVertLine,
                               cbFooterVertLine, cbHeaderLeftLine, cbFooterLeftLine})
            connect(box, &QCheckBox::clicked, this, &TFormatPageDialog::UpdateEnabled);
    }
    Pages->addTab(tsGraphic, Tr("Układ graficzny"));

    auto *bottom = new QHBoxLayout;
    lblPrinter = new QLabel;
    bottom->addWidget(lblPrinter, 1);
    btnPrinter = new QPushButton(Tr("Drukarka"));
    btnPrinter->setToolTip(Tr("Ustawienia drukarki"));
    btnOK = new QPushButton(Tr("OK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(Tr("Anuluj"));
    btnApply = new QPushButton(Tr("Zastosuj"));
    for (QPushButton *button : {btnPrinter, btnOK, btnCancel, btnApply})
        bottom->addWidget(button);
    main->addLayout(bottom);
    connect(btnPrinter, &QPushButton::clicked, this, &TFormatPageDialog::ChoosePrinter);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog stays open whatever Apply returns. Apply may have shown the preview, so the
    // dialog then comes back to the front and takes the focus.
    connect(btnApply, &QPushButton::clicked, this, [this] {
        Apply();
        raise();
        activateWindow();
    });
    // A failed Apply keeps the dialog open with the user's input, so that it can be corrected.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (Apply())
            accept();
    });

    // The start page must be one that stays visible; the general page can be hidden by
    // ApplyOptions.
    Pages->setCurrentWidget(tsHeader);
}

// Fills the controls from the page. It has to run before ApplyOptions, whose UpdateEnabled reads
// the check boxes, and before FitNumberFields, which measures the texts set here.
void TFormatPageDialog::LoadFromPage()
{
    for (int i = 1; i <= 12; ++i)
        TextBoxes[i]->setEditText(FPage->HeaderFooterTexts[i]);
    cbNumberPageText->setEditText(FPage->NumberPageText);
    // There are seven buttons, so a number above 6 is shown as the last one instead of reading
    // past the array: 9 selects button 6.
    NumberPageButtons[std::min<int>(FPage->NumberPagePosition, 6)]->setChecked(true);
    edTopMargin->SetValue(FPage->TopMargin);
    edBottomMargin->SetValue(FPage->BottomMargin);
    edLeftMargin->SetValue(FPage->LeftMargin);
    edRightMargin->SetValue(FPage->RightMargin);
    edAdjustTopMargin->SetValue(FPage->AdjustTopMargin);
    (FPage->TypePrint == 1 ? rbText : rbGraphic)->setChecked(true);
    cbPrintFrame->setChecked(FPage->PrintFrame());
    edFrameLine->SetValue(FPage->FrameLine);
    edInsideLine->SetValue(FPage->FrameInsideLine);
    cbPrintHeader->setChecked(FPage->PrintHeader);
    cbLogoHeader->setChecked(FPage->PrintLogoHeader);
    cbHeaderTopLine->setChecked(FPage->PrintHeaderTopLine);
    edHeaderTopLine->SetValue(FPage->HeaderTopLine);
    cbHeaderBottomLine->setChecked(FPage->PrintHeaderBottomLine);
    edHeaderBottomLine->SetValue(FPage->HeaderBottomLine);
    cbHeaderVertLine->setChecked(FPage->PrintHeaderVertLine);
    edHeaderVertLine->SetValue(FPage->HeaderVertLine);
    cbHeaderLeftLine->setChecked(FPage->PrintHeaderLeftTextVertLine);
    cbHeaderRightLine->setChecked(FPage->PrintHeaderRightTextVertLine);
    cbPrintFooter->setChecked(FPage->PrintFooter);
    cbLogoFooter->setChecked(FPage->PrintLogoFooter);
    cbFooterTopLine->setChecked(FPage->PrintFooterTopLine);
    edFooterTopLine->SetValue(FPage->FooterTopLine);
    cbFooterVertLine->setChecked(FPage->PrintFooterVertLine);
    edFooterVertLine->SetValue(FPage->FooterVertLine);
    cbFooterLeftLine->setChecked(FPage->PrintFooterLeftTextVertLine);
    cbFooterRightLine->setChecked(FPage->PrintFooterRightTextVertLine);
    cbBlackAndWhite->setChecked(!FPage->BlackAndWhite);
    // A width above 5 selects the last entry, and the next StoreToPage then writes 5 to the page.
    cbLineWidth->setCurrentIndex(std::min<int>(FPage->LineWidth, 5));
}

// The counterpart of LoadFromPage: a setting added to one needs its line in the other. Fonts are
// absent because EditFont has already changed them in the page.
void TFormatPageDialog::StoreToPage()
{
    TTableHeaderFooterText texts;
    for (int i = 1; i <= 12; ++i)
        texts[i] = TextBoxes[i]->currentText();
    FPage->HeaderFooterTexts = texts;
    FPage->NumberPageText = cbNumberPageText->currentText();
    // The buttons exclude one another, so at most one assignment happens. With none checked the
    // page keeps its position.
    for (int i = 0; i < 7; ++i)
        if (NumberPageButtons[i]->isChecked())
            FPage->NumberPagePosition = std::uint8_t(i);
    FPage->TopMargin = edTopMargin->Value();
    FPage->BottomMargin = edBottomMargin->Value();
    FPage->LeftMargin = edLeftMargin->Value();
    FPage->RightMargin = edRightMargin->Value();
    FPage->AdjustTopMargin = edAdjustTopMargin->Value();
    // The page holds 1 for text and 0 for graphic. LoadFromPage shows any value other than 1 as
    // graphic, so such a value comes back as 0.
    FPage->TypePrint = rbText->isChecked() ? 1 : 0;
    FPage->SetPrintFrame(cbPrintFrame->isChecked());
    FPage->FrameLine = edFrameLine->Value();
    FPage->FrameInsideLine = edInsideLine->Value();
    FPage->PrintHeader = cbPrintHeader->isChecked();
    FPage->PrintLogoHeader = cbLogoHeader->isChecked();
    FPage->PrintHeaderTopLine = cbHeaderTopLine->isChecked();
    FPage->HeaderTopLine = edHeaderTopLine->Value();
    FPage->PrintHeaderBottomLine = cbHeaderBottomLine->isChecked();
    FPage->HeaderBottomLine = edHeaderBottomLine->Value();
    FPage->PrintHeaderVertLine = cbHeaderVertLine->isChecked();
    FPage->HeaderVertLine = edHeaderVertLine->Value();
    FPage->PrintHeaderLeftTextVertLine = cbHeaderLeftLine->isChecked();
    FPage->PrintHeaderRightTextVertLine = cbHeaderRightLine->isChecked();
    FPage->PrintFooter = cbPrintFooter->isChecked();
    FPage->PrintLogoFooter = cbLogoFooter->isChecked();
    FPage->PrintFooterTopLine = cbFooterTopLine->isChecked();
    FPage->FooterTopLine = edFooterTopLine->Value();
    FPage->PrintFooterVertLine = cbFooterVertLine->isChecked();
    FPage->FooterVertLine = edFooterVertLine->Value();
    FPage->PrintFooterLeftTextVertLine = cbFooterLeftLine->isChecked();
    FPage->PrintFooterRightTextVertLine = cbFooterRightLine->isChecked();
    FPage->BlackAndWhite = !cbBlackAndWhite->isChecked();
    // Without a selection currentIndex() is -1, which would become 255 in the byte; it is stored
    // as 0 instead.
    FPage->LineWidth = std::uint8_t(std::max(0, cbLineWidth->currentIndex()));
}

// Options is a set of bits: 12 shows both the general page and the Apply button, 0 hides both.
// Hiding the page leaves its radio buttons alive, so StoreToPage still writes back the print type
// that was loaded.
void TFormatPageDialog::ApplyOptions(int Options)
{
    Pages->setTabVisible(Pages->indexOf(tsOgolne), (Options & 4) != 0);
    btnApply->setVisible((Options & 8) != 0);
    UpdateEnabled();
}

// Works out the enabled states afresh from the check boxes, so it can be called at any time after
// loading and any number of times. It changes no check marks: a greyed option keeps its value and
// is still stored.
void TFormatPageDialog::UpdateEnabled()
{
    btnApply->setEnabled(rbGraphic->isChecked());
    edFrameLine->setEnabled(cbPrintFrame->isChecked());
    const bool header = cbPrintHeader->isChecked();
    // The group must be switched before its contents: in Qt a child of a disabled widget stays
    // disabled even after setEnabled(true), and isEnabled() is read back from such a child below.
    gbHeader->setEnabled(header);
    for (QWidget *w : std::initializer_list<QWidget *>{
             cbLogoHeader, cbHeaderTopLine, cbHeaderBottomLine, cbHeaderVertLine,
             edHeaderTopLine, edHeaderBottomLine, edHeaderVertLine})
        w->setEnabled(header);
    // The side lines need both the header and its vertical lines: with the header on and the
    // vertical lines off, both side boxes are grey. The right box copies the state just given to
    // the left one, so the left must come first.
    cbHeaderLeftLine->setEnabled(header && cbHeaderVertLine->isChecked());
    cbHeaderRightLine->setEnabled(cbHeaderLeftLine->isEnabled());
    const bool footer = cbPrintFooter->isChecked();
    gbFooter->setEnabled(footer);
    for (QWidget *w : std::initializer_list<QWidget *>{cbLogoFooter, cbFooterTopLine,
                                                       cbFooterVertLine, edFooterTopLine,
                                                       edFooterVertLine})
        w->setEnabled(footer);
    cbFooterLeftLine->setEnabled(footer && cbFooterVertLine->isChecked());
    cbFooterRightLine->setEnabled(cbFooterLeftLine->isEnabled());
}

// Gives true when the format is in the page and, in preview mode, the pages were counted and shown
// again. An EAbort ends it silently with false; other standard exceptions show their text first.
// OK relies on this result to decide whether to close.
bool TFormatPageDialog::Apply()
{
    try {
        // The controls are copied first because CountPages has to work with the new format.
        StoreToPage();
        if (FPage->PreviewMode) {
            try {
                FPage->CountPages();
            } catch (...) {
                // The count ends preview mode also when it fails, yet the preview is still
                // open: the corrected format must be counted and shown by the next Apply.
                FPage->SetPreviewMode(true);
                // Passes the error on to the outer handlers, which choose between silence and a
                // message; Preview is skipped.
                throw;
            }
            FPage->Preview(true);
        }
        return true;
    } catch (const EAbort &) {
        return false;
    } catch (const std::exception &e) {
        ShowError(this, QString::fromUtf8(e.what()));
        return false;
    }
}

// Gives each number edit a minimum width that holds its present text and both limits. It needs the
// values loaded and the fonts settled, and must come before the dialog is sized.
void TFormatPageDialog::FitNumberFields()
{
    for (TSpinFloatEdit *edit : findChildren<TSpinFloatEdit *>()) {
        const QFontMetrics metrics(edit->font());
        int text = metrics.horizontalAdvance(edit->text());
        // The limits are written with the edit's own number of decimals, as the lower one can be
        // the wider: for the offset "-99.00" is measured as well as "99.00".
        for (double value : {edit->MinValue(), edit->MaxValue()})
            text = std::max(
                text, metrics.horizontalAdvance(QString::number(value, 'f', edit->Precision())));
        int frame = 0;
        if (edit->hasFrame()) {
            QStyleOptionFrame option;
            option.initFrom(edit);
            frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        }
        // The spin button takes the edit's right end (a square one where the controls have
        // the old look); the line edit keeps 2 pixels beside its text and 1 for the cursor.
        const int button =
            std::max(TvalUpDown::DefaultWidth(edit), edit->sizeHint().height() - 2 * frame) + 1;
        // For example, a text of 40, a frame of 2, a hinted height of 24 and a default button
        // width of 16 give a button of max(16, 20) + 1 = 21 and a minimum of 40 + 21 + 4 + 4 + 2 =
        // 71 pixels.
        edit->setMinimumWidth(text + button + 2 * frame + 2 * 2 + 2);
    }
}

// The print dialog is opened on the page's own QPrinter, so an accepted choice is already in it on
// return. What remains is to show the name and recompute the page area for the new settings. After
// Cancel neither is done.
void TFormatPageDialog::ChoosePrinter()
{
    try {
        QPrintDialog dialog(FPage->Printer(), this);
        const int result = PrintEngineDialogs().ExecPrintDialog
                               ? PrintEngineDialogs().ExecPrintDialog(dialog)
                               : dialog.exec();
        if (result != QDialog::Accepted)
            return;
        lblPrinter->setText(FPage->Printer()->printerName());
        FPage->ComputePageArea();
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        ShowError(this, QString::fromUtf8(e.what()));
    }
}

// Font is a reference to the page's own font, so an accepted choice takes effect without Apply.
// The result of the dialog is not needed, since RunFontDialog leaves the font alone on Cancel.
void TFormatPageDialog::EditFont(TFont &Font)
{
    try {
        if (FontDialogRunner())
            FontDialogRunner()(Font, this);
        else
            RunFontDialog(Font, this);
    } catch (const std::exception &e) {
        ShowError(this, QString::fromUtf8(e.what()));
    }
}

void TFormatPageDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Without a printer object in the page, the name of the system's default printer is shown.
    lblPrinter->setText(FPage->Printer() ? FPage->Printer()->printerName()
                                         : QPrinterInfo::defaultPrinterName());
    // In ShowFormatPageDialog this comes after UpdateEnabled has run, so when the dialog appears
    // the button also depends on preview mode.
    btnApply->setEnabled(FPage->PreviewMode && rbGraphic->isChecked());
    for (int i = 1; i <= 12; ++i)
        TextBoxes[i]->setEnabled(true);
}

// Gives true after OK, once the format is saved. Apply alone changes the page but does not save
// it, so leaving with Cancel afterwards gives false and skips SaveFormat.
bool ShowFormatPageDialog(int Options)
{
    TPrintFormatPage *page = GetPrintFormatPage();
    // The active modal window becomes the parent, so the dialog opens above it; with none the
    // pointer is null and the dialog stands alone.
    TFormatPageDialog dialog(page, QApplication::activeModalWidget());
    dialog.LoadFromPage();
    dialog.ApplyOptions(Options);
    dialog.FitNumberFields();
    // The size is worked out after the minimum widths are set, and the centring uses the final
    // size, so these calls cannot change places.
    dialog.adjustSize();
    CenterOnCursorMonitor(&dialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    page->SaveFormat();
    return true;
}
