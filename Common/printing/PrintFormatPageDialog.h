#pragma once
// The page format dialog: edits the engine's page object in place. The fields are loaded when
// it opens and written back on Apply and OK; OK also stores the format. What Apply and the
// font buttons wrote stays in the page object when the dialog is then cancelled.

#include "vcl/Graphics.h"

#include <QComboBox>
#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TPrintFormatPage;
class TSpinFloatEdit;

// An editable drop-down whose list is filled anew each time it opens.
class TRefillComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TRefillComboBox(std::function<QStringList()> Items, QWidget *parent = nullptr);
    void showPopup() override;

private:
    std::function<QStringList()> m_items;
};

class TFormatPageDialog : public QDialog {
    Q_OBJECT

public:
    explicit TFormatPageDialog(TPrintFormatPage *Page, QWidget *parent = nullptr);

    void LoadFromPage();
    // Every number field at least as wide as the widest value of its range.
    void FitNumberFields();
    void StoreToPage();
    // Bit 4 shows "Ogólne", bit 8 the Apply button.
    void ApplyOptions(int Options);
    void UpdateEnabled();

    // Apply: false when the recount failed (the message was shown).
    bool Apply();
    // The printer set-up.
    void ChoosePrinter();
    // Opens the font dialog on Font; the font changes at once when confirmed.
    void EditFont(TFont &Font);

    QTabWidget *Pages = nullptr;
    QWidget *tsOgolne = nullptr, *tsMargin = nullptr, *tsHeader = nullptr, *tsFont = nullptr,
            *tsNumberPage = nullptr, *tsGraphic = nullptr;
    QGroupBox *rgTypePrint = nullptr;
    QRadioButton *rbGraphic = nullptr, *rbText = nullptr;
    TSpinFloatEdit *edTopMargin = nullptr, *edBottomMargin = nullptr, *edLeftMargin = nullptr,
                   *edRightMargin = nullptr, *edAdjustTopMargin = nullptr;
    // By text index 1 to 12 (0 unused).
    std::array<TRefillComboBox *, 13> TextBoxes{};
    TRefillComboBox *cedHL = nullptr, *cedHC = nullptr, *cedHR = nullptr, *cedSHL = nullptr,
                    *cedSHC = nullptr, *cedSHR = nullptr, *cedFL = nullptr, *cedFC = nullptr,
                    *cedFR = nullptr, *cedSFL = nullptr, *cedSFC = nullptr, *cedSFR = nullptr;
    // The font buttons of the header and footer, in tag order 11, 12, 13, 21, 22, 23.
    std::array<QPushButton *, 6> HeaderFontButtons{}, FooterFontButtons{};
    QPushButton *btnTextFont = nullptr, *btnGraphicTextFont = nullptr,
                *btnNumberPageFont = nullptr;
    QCheckBox *cbBlackAndWhite = nullptr;
    QComboBox *cbLineWidth = nullptr;
    QGroupBox *rgNumberPageStyle = nullptr;
    std::array<QRadioButton *, 7> NumberPageButtons{};
    QComboBox *cbNumberPageText = nullptr;
    QCheckBox *cbPrintFrame = nullptr;
    TSpinFloatEdit *edFrameLine = nullptr, *edInsideLine = nullptr;
    QCheckBox *cbPrintHeader = nullptr;
    QGroupBox *gbHeader = nullptr;
    QCheckBox *cbLogoHeader = nullptr, *cbHeaderTopLine = nullptr, *cbHeaderBottomLine = nullptr,
              *cbHeaderVertLine = nullptr, *cbHeaderLeftLine = nullptr,
              *cbHeaderRightLine = nullptr;
    TSpinFloatEdit *edHeaderTopLine = nullptr, *edHeaderBottomLine = nullptr,
                   *edHeaderVertLine = nullptr;
    QCheckBox *cbPrintFooter = nullptr;
    QGroupBox *gbFooter = nullptr;
    QCheckBox *cbLogoFooter = nullptr, *cbFooterTopLine = nullptr, *cbFooterVertLine = nullptr,
              *cbFooterLeftLine = nullptr, *cbFooterRightLine = nullptr;
    TSpinFloatEdit *edFooterTopLine = nullptr, *edFooterVertLine = nullptr;
    QLabel *lblPrinter = nullptr;
    QPushButton *btnPrinter = nullptr, *btnOK = nullptr, *btnCancel = nullptr,
                *btnApply = nullptr;

    // Replaceable for tests: runs the font dialog on Font (family, size, styles and colour);
    // true when confirmed.
    static std::function<bool(TFont &Font, QWidget *Parent)> &FontDialogRunner();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TPrintFormatPage *FPage;
};

// Opens the dialog modally on the engine's page object; true after OK (the format is then
// stored).
bool ShowFormatPageDialog(int Options);
