/*
 * Builds the program's modal boxes in code: a message with an optional list, a password prompt,
 * program information, a language choice, a dial box and a question about setting clocks. They
 * share a base that measures the contents at the first show and then fixes the window's size, so a
 * box has to be filled before it is shown. A caller constructs a box and runs it; buttons end it
 * with ID codes, and OK equals QDialog's own accepted code. Escape ends a plain QDialog with 0, so
 * the Run methods turn that into an answer their callers know.
 */
#include "QuilletDialogs.h"

#include "CommonNetUnit.h"
#include "QXVerInfo.h"
#include "ReInit.h"
#include "desktop/ApplicationWindow.h"
#include "desktop/IconTheme.h"
#include "desktop/MessageBoxFlags.h"
#include "version/VersionResource.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

// A dialog accepted by OK ends with IDOK.
static_assert(int(QDialog::Accepted) == IDOK);

namespace {

QLabel *IconLabel(QStyle::StandardPixmap icon, QWidget *parent)
{
    // The style takes a box's picture from the icon theme in use, which the program's own
    // pictures may set only later: set now, every box shows the same picture from the start.
    UseDesktopIconTheme();
    auto *label = new QLabel(parent);
    // The size comes from the style as well, so the picture matches the toolkit's own message
    // boxes.
    const int size = parent->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
    label->setPixmap(parent->style()->standardIcon(icon, nullptr, parent).pixmap(size, size));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

// An OK and a Cancel button: OK accepts (IDOK), Cancel ends the dialog with IDCANCEL.
QHBoxLayout *OkCancelButtons(QDialog *dialog)
{
    // Has no parent yet: the caller's addLayout takes ownership, while the buttons already belong
    // to the dialog.
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(QCoreApplication::translate("Quillet", "OK"), dialog);
    auto *cancel = new QPushButton(QCoreApplication::translate("Quillet", "Anuluj"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // Not reject(), which would end the dialog with 0 instead of IDCANCEL.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(IDCANCEL); });
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// The widest width W at which columns as wide as Widths, those beyond W cut to it, take up no
// more than Space: the narrower columns stay whole, the wider ones share the rest equally.
int ShareWidth(QList<int> Widths, int Space)
{
    // Sorted so that the narrow columns are settled first. Widths 50, 100, 400 and 600 in a space
    // of 750: 50 and 100 fit and leave 600, then two columns of at least 400 do not fit, so the
    // answer is 600 / 2 = 300.
    std::sort(Widths.begin(), Widths.end());
    for (qsizetype i = 0; i < Widths.size(); ++i) {
        const int left = int(Widths.size() - i);
        // Asks whether all remaining columns would fit if each were as narrow as this one. If not,
        // they share what is left, at least 1 pixel each so that no column vanishes.
        if (Widths[i] * left > Space)
            return std::max(1, Space / left);
        Space -= Widths[i];
    }
    // Everything fits, so the widest column is the limit and nothing is cut.
    return Widths.isEmpty() ? Space : Widths.last();
}

QStringList SplitLines(const QString &text)
{
    QString normalised = text;
    // Both kinds of line break end up the same, so no field keeps a carriage return. "a\r\nb\r\n"
    // gives two lines and an empty text gives none; a blank line in the middle stays as a row.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = normalised.split(u'\n');
    // The last row ends with a line break like every other one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int TQuilletDialog::TitleWidth(const QWidget *Window)
{
    // An estimate: the window's own font in bold stands in for the font of the title bar.
    QFont font = Window->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // With a font height of 16 this is 24, so the caption gets 96 pixels and two average
    // characters on top of its own width.
    const int bar = metrics.height() + 8;
    return metrics.horizontalAdvance(Window->windowTitle()) + 4 * bar +
           2 * metrics.averageCharWidth();
}

TQuilletDialog::TQuilletDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{}

int TQuilletDialog::WrapWidth(const QWidget *Window)
{
    const QScreen *screen = Window->screen();
    // Without a screen a width of 1024 is assumed. The limit is half the screen but no more than
    // 500: a width of 1920 gives 500, one of 800 gives 400.
    const int area = screen ? screen->availableGeometry().width() : 1024;
    return std::min(area / 2, 500);
}

void TQuilletDialog::Fit()
{
    QLayout *box = layout();
    if (!box)
        return;
    const QScreen *screen = this->screen();
    const int area = screen ? screen->availableGeometry().width() : 1024;
    // As the toolkit's own message box: a text stays on one line up to the wrap width, and
    // wraps beyond it; nothing grows past the screen.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    // Remembers which labels wrap, because wrapping is turned off for the first measurement and
    // has to come back on exactly those.
    QList<QLabel *> wrapped;
    for (QLabel *label : labels)
        if (label->wordWrap()) {
            wrapped.append(label);
            label->setWordWrap(false);
        }
    // The nested layouts keep what they measured until the whole tree is made again.
    box->invalidate();
    box->activate();
    // The width the box would need with each text on lines of its own, unbroken except where the
    // text itself breaks.
    int width = box->totalMinimumSize().width();
    for (QLabel *label : std::as_const(wrapped))
        label->setWordWrap(true);
    box->invalidate();
    box->activate();
    // Too wide for single lines: the wrap width applies, unless something that cannot wrap needs
    // more. One-line width 900 with a wrap width of 500 gives 500, but a list that needs 640 gives
    // 640.
    if (width > WrapWidth(this))
        width = std::max(WrapWidth(this), box->totalMinimumSize().width());
    // The title widens a box with little in it; the screen limit comes last and so wins over both.
    width = std::min(std::max(width, TitleWidth(this)), area);
    // Wrapped labels grow taller as they get narrower, so the height can be asked for only once
    // the width is settled.
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width)
                                                : box->totalMinimumSize().height();
    setFixedSize(width, height);
}

void TQuilletDialog::showEvent(QShowEvent *event)
{
    // Sized here, once the contents are in and before the window is mapped: a box widened
    // after the manager framed it would be drawn narrow first. A box has one size, the one
    // its texts need: it offers neither resizing nor maximising.
    if (!m_fitted) {
        // Measured once: a box shown again keeps its size, even if its contents have changed
        // since.
        m_fitted = true;
        Fit();
    }
    // Not the owner's transient either: Qt hides a transient window with its parent.
    if (m_owner)
        adjustPosition(m_owner);
    QDialog::showEvent(event);
}

void TQuilletDialog::SetOwner(QWidget *Owner)
{
    // Used for placing the box at its show; the owner does not become the parent.
    m_owner = Owner;
}

// ---------------------------------------------------------------------------------------------

TQuilletMessageDialog::TQuilletMessageDialog(QWidget *parent, const QString &caption,
                                             const QString &text, int flags)
    : TQuilletDialog(parent)
{
    setWindowTitle(caption);
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    outer->addLayout(top);
    // The icon bits hold one value, not separate flags, so they are masked and compared as a
    // whole. Without a known icon the text starts at the left edge.
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
        top->addWidget(IconLabel(QStyle::SP_MessageBoxCritical, this));
        break;
    case MB_ICONQUESTION:
        top->addWidget(IconLabel(QStyle::SP_MessageBoxQuestion, this));
        break;
    case MB_ICONEXCLAMATION:
        top->addWidget(IconLabel(QStyle::SP_MessageBoxWarning, this));
        break;
    case MB_ICONASTERISK:
        top->addWidget(IconLabel(QStyle::SP_MessageBoxInformation, this));
        break;
    default:
        break;
    }
    m_body = new QVBoxLayout;
    top->addLayout(m_body, 1);
    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("text"));
    // Texts may carry names or error messages with angle brackets; as plain text they appear as
    // written.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty text takes no room, which leaves the body to a list added later.
    m_text->setVisible(!text.isEmpty());
    m_body->addWidget(m_text);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    outer->addLayout(buttons);
    const QString ok = tr("OK"), cancel = tr("Anuluj");
    // Each case adds its buttons in display order and, where the set has a neutral way out, names
    // the answer for Escape. Abort/Retry/Ignore and Yes/No have none, so the user must press a
    // button. An unknown type becomes a plain OK box.
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        AddButton(IDOK, ok);
        AddButton(IDCANCEL, cancel);
        m_escapeResult = IDCANCEL;
        break;
    case MB_ABORTRETRYIGNORE:
        AddButton(IDABORT, tr("&Przerwij"));
        AddButton(IDRETRY, tr("P&onów próbę"));
        AddButton(IDIGNORE, tr("&Ignoruj"));
        break;
    case MB_YESNOCANCEL:
        AddButton(IDYES, tr("&Tak"));
        AddButton(IDNO, tr("&Nie"));
        AddButton(IDCANCEL, cancel);
        m_escapeResult = IDCANCEL;
        break;
    case MB_YESNO:
        AddButton(IDYES, tr("&Tak"));
        AddButton(IDNO, tr("&Nie"));
        break;
    case MB_RETRYCANCEL:
        AddButton(IDRETRY, tr("P&onów próbę"));
        AddButton(IDCANCEL, cancel);
        m_escapeResult = IDCANCEL;
        break;
    default:
        AddButton(IDOK, ok);
        m_escapeResult = IDOK;
        break;
    }
    for (QPushButton *button : std::as_const(m_buttons))
        buttons->addWidget(button);
    // The default-button bits begin at bit 8, so MB_DEFBUTTON2 (0x100) gives index 1. An index
    // beyond the buttons present, such as a third one in a Yes/No box, falls back to the first.
    const int defaultIndex = (flags & MB_DEFMASK) >> 8;
    QPushButton *preset = m_buttons.value(defaultIndex, m_buttons.first());
    preset->setDefault(true);
    preset->setFocus();
    // Without an answer for Escape the close box has nothing to give either.
    if (!m_escapeResult)
        setWindowFlag(Qt::WindowCloseButtonHint, false);
}

void TQuilletMessageDialog::AddButton(int id, const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setProperty("result", id);
    connect(button, &QPushButton::clicked, this, [this, id] {
        // Stored before done() ends the event loop, since Run reads it right after exec returns.
        m_result = id;
        done(id);
    });
    // Only collected here; the constructor puts the buttons into the row once the set is complete.
    m_buttons.append(button);
}

void TQuilletMessageDialog::SetList(const QString &header, const QString &listText, QChar separator)
{
    // The list is made at the first call; a later call empties and refills the same widget instead
    // of adding another.
    if (!m_list) {
        m_list = new QTreeWidget(this);
        m_list->setObjectName(QStringLiteral("list"));
        m_list->setRootIsDecorated(false);
        m_list->setUniformRowHeights(true);
        m_list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_list->setMinimumSize(420, 160);
        m_body->addWidget(m_list, 1);
    }
    m_list->clear();
    const QStringList titles = header.split(separator);
    // Starts from the titles and grows with the longest row: two titles and a row of three fields
    // give three columns, so no field is lost.
    int columns = int(titles.size());
    QList<QStringList> rows;
    for (const QString &line : SplitLines(listText)) {
        rows.append(line.split(separator));
        columns = std::max(columns, int(rows.last().size()));
    }
    m_list->setColumnCount(columns);
    m_list->setHeaderLabels(titles);
    for (const QStringList &fields : std::as_const(rows))
        m_list->addTopLevelItem(new QTreeWidgetItem(fields));
    // Each column as wide as its widest text or title; the list as wide as all of them, up to
    // the room the screen's work area leaves beside the icon.
    QList<int> widths;
    // Measured after the rows are in, because the contents decide the widths.
    for (int column = 0; column < columns; ++column) {
        m_list->resizeColumnToContents(column);
        widths.append(m_list->columnWidth(column));
    }
    // Foresees a vertical scroll bar at the minimum height. With rows of 20 and a header of 24,
    // 136 pixels remain of 160: six rows fit and seven need the bar. Row heights are uniform, so
    // the first speaks for all; in an empty list its hint is negative, hence the lower limit of 1.
    const bool scrolls = m_list->topLevelItemCount() * std::max(1, m_list->sizeHintForRow(0)) >
                         m_list->minimumHeight() - m_list->header()->sizeHint().height();
    // The list's frame and its scroll bar beside the columns.
    const int around =
        2 * m_list->frameWidth() +
        (scrolls ? m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list) : 0);
    // The width at which nothing would be cut.
    int total = around + std::accumulate(widths.begin(), widths.end(), 0);
    const QScreen *screen = this->screen();
    const int area = screen ? screen->availableGeometry().width() : 1024;
    // Room for the box's margins and the icon beside the list.
    const int room =
        std::max(420, area - 2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin) -
                          style()->pixelMetric(QStyle::PM_MessageBoxIconSize) -
                          3 * style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) - 16);
    if (total > room) {
        // Never a column out of sight: the narrow ones (the factory number) keep their widths,
        // the widest share what is left and cut their long texts (a failure's reason), each
        // cut text whole in its tool tip.
        const int cap = ShareWidth(widths, room - around);
        for (int column = 0; column < columns; ++column)
            if (widths[column] > cap)
                m_list->setColumnWidth(column, cap);
        total = room;
    }
    // What the style puts beside a cell's text, as it measures a column for its contents.
    const int padding =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
    // Runs after the widths are final, so a tool tip goes just to cells whose text no longer fits.
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = m_list->topLevelItem(row);
        for (int column = 0; column < columns; ++column)
            if (m_list->fontMetrics().horizontalAdvance(item->text(column)) + padding >
                m_list->columnWidth(column))
                item->setToolTip(column, item->text(column));
    }
    // The list asks for its width through its minimum, which is what Fit measures when the box is
    // shown.
    m_list->setMinimumWidth(std::max(420, total));
}

int TQuilletMessageDialog::Run()
{
    // Clears the answer of an earlier run, which would otherwise be returned if this one ended
    // without a button.
    m_result = 0;
    // Copied to the stack, because the member cannot be read once the box has been deleted during
    // exec.
    const int escape = m_escapeResult;
    const QPointer<TQuilletMessageDialog> self(this);
    exec();
    // Freed by someone else meanwhile: nobody answered.
    if (!self)
        return escape;
    // No recorded answer means the box was ended from elsewhere: that counts as Escape, and gives
    // 0 where Escape has no answer.
    return m_result ? m_result : m_escapeResult;
}

void TQuilletMessageDialog::reject()
{
    // Qt sends both Escape and the close box here. Returning without the base call keeps the box
    // open until a button is pressed.
    if (!m_escapeResult)
        return;
    // Recorded here because the base class ends with 0, which Run would not recognise as an
    // answer.
    m_result = m_escapeResult;
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------

TQuilletLoginDialog::TQuilletLoginDialog(QWidget *parent, const QString &caption,
                                         const QString &prompt, bool offerRemember, bool remember)
    : TQuilletDialog(parent)
{
    setWindowTitle(caption);
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    outer->addLayout(top);
    top->addWidget(IconLabel(QStyle::SP_MessageBoxQuestion, this));
    auto *body = new QVBoxLayout;
    top->addLayout(body, 1);
    auto *promptLabel = new QLabel(prompt, this);
    promptLabel->setObjectName(QStringLiteral("prompt"));
    promptLabel->setTextFormat(Qt::PlainText);
    body->addWidget(promptLabel);
    auto *form = new QFormLayout;
    body->addLayout(form);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    // Nothing the user types here may reach the clipboard or an input method's memory.
    m_password->setContextMenuPolicy(Qt::NoContextMenu);
    m_password->setAttribute(Qt::WA_InputMethodEnabled, false);
    form->addRow(tr("Hasło:"), m_password);
    m_remember = new QCheckBox(tr("Zapamiętaj hasło"), this);
    m_remember->setObjectName(QStringLiteral("remember"));
    // Set even when the box is hidden: Run reads the check box either way, so a caller that does
    // not offer the choice gets its own value back after OK.
    m_remember->setChecked(remember);
    m_remember->setVisible(offerRemember);
    body->addWidget(m_remember);
    outer->addLayout(OkCancelButtons(this));
    m_password->setFocus();
}

TQuilletLoginDialog::~TQuilletLoginDialog()
{
    m_password->clear();
}

bool TQuilletLoginDialog::Run(QString &password, bool &remember)
{
    // The box may be deleted while its event loop runs; the fields are then gone, and the result
    // is a refusal.
    const QPointer<TQuilletLoginDialog> self(this);
    const bool confirmed = exec() == IDOK;
    if (!self)
        return false;
    // The caller's variables change on OK alone; after Cancel or Escape they hold what they held
    // before.
    if (confirmed) {
        password = m_password->text();
        remember = m_remember->isChecked();
    }
    // Emptied after either answer, so the box does not keep the password and a second run starts
    // blank.
    m_password->clear();
    return confirmed;
}

// ---------------------------------------------------------------------------------------------

TQuilletAboutDialog::TQuilletAboutDialog(QWidget *parent) : TQuilletDialog(parent)
{
    setModal(true);
    QString product, description, copyright, company;
    // One try for all four: an exception part-way keeps the texts already read and leaves the
    // others empty.
    try {
        const TVerInfoRes info(ProgramFileName());
        info.GetVersionString(7, product);
        info.GetVersionString(1, description);
        info.GetVersionString(4, copyright);
        info.GetVersionString(0, company);
    } catch (const Exception &) {
        // A program without version block shows its name and "Ver.: 1.x".
    }
    if (product.isEmpty())
        product = ApplicationTitle();
    QString version;
    // Tried apart from the block above, so a failure there does not cost the version. If this one
    // fails, its message takes the version's place on screen.
    try {
        GetAppVersionText(version);
    } catch (const Exception &error) {
        version = error.Message;
    }
    setWindowTitle(tr("Informacje o programie %1").arg(product));

    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    outer->addLayout(top);
    top->addWidget(IconLabel(QStyle::SP_MessageBoxInformation, this));
    auto *body = new QVBoxLayout;
    top->addLayout(body, 1);
    const std::pair<const char *, QString> lines[] = {
        {"product", product},
        {"description", description},
        {"version", tr("Wersja: %1").arg(version)},
        {"copyright", copyright},
        {"company", company},
    };
    // Lines without text are left out altogether, so a program with little version data gets a
    // shorter box instead of gaps.
    for (const auto &[name, text] : lines) {
        if (text.isEmpty())
            continue;
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        if (qstrcmp(name, "product") == 0) {
            QFont font = label->font();
            font.setBold(true);
            // A 10 point font becomes 14 points for the product name.
            font.setPointSizeF(font.pointSizeF() * 1.4);
            label->setFont(font);
        }
        body->addWidget(label);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    outer->addLayout(row);
}

// ---------------------------------------------------------------------------------------------

namespace {

struct TLanguageName {
    LCID Locale;
    const char *Name;
};

// The order here is the order in the combo box. The names are UTF-8 bytes and have to be read as
// such.
constexpr TLanguageName LanguageNames[] = {
    {1045, "polski"},
    {1033, "angielski"},
    {2057, "angielski (Wielka Brytania)"},
    {1031, "niemiecki"},
    {2055, "niemiecki (Szwajcaria)"},
    {3079, "niemiecki (Austria)"},
    {1029, "czeski"},
    {1051, "słowacki"},
    {1049, "rosyjski"},
    {1058, "ukraiński"},
    {1059, "białoruski"},
    {1036, "francuski"},
    {1040, "włoski"},
    {3082, "hiszpański"},
    {1046, "portugalski (Brazylia)"},
    {2070, "portugalski"},
    {1038, "węgierski"},
    {1048, "rumuński"},
    {1026, "bułgarski"},
    {1050, "chorwacki"},
    {1060, "słoweński"},
    {1061, "estoński"},
    {1062, "łotewski"},
    {1063, "litewski"},
    {1035, "fiński"},
    {1053, "szwedzki"},
    {1030, "duński"},
    {1044, "norweski"},
    {1043, "niderlandzki"},
    {1055, "turecki"},
    {1032, "grecki"},
};

bool HasResourceLibrary(LCID locale)
{
    // One locale can have several candidate file names; one that exists as a file is enough to
    // offer the language.
    const QStringList names = ResourceLibraryNames(ProgramFileName(), locale);
    return std::any_of(names.begin(), names.end(),
                       [](const QString &name) { return QFileInfo(name).isFile(); });
}

} // namespace

TQuilletOptionsDialog::TQuilletOptionsDialog(QWidget *parent, const QString &appTitle)
    : TQuilletDialog(parent)
{
    setModal(true);
    setWindowTitle(appTitle.isEmpty() ? tr("Opcje") : tr("Opcje - %1").arg(appTitle));
    int current = 0;
    // Whether a setting exists is kept apart from its value, because accept treats "no setting"
    // differently from Polish chosen on purpose.
    const bool hasSetting = RegReadInteger(OrvixRegistryKey, QStringLiteral("Locale"), current);
    if (!hasSetting)
        current = int(LOCALE_POLISH);

    auto *outer = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    outer->addLayout(form);
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("language"));
    // Polish needs no library, and the current setting is listed even if its library is gone, so
    // that the box can show what is set. Other languages appear when a library file is found.
    for (const TLanguageName &language : LanguageNames) {
        if (language.Locale == LOCALE_POLISH || language.Locale == LCID(current) ||
            HasResourceLibrary(language.Locale))
            m_language->addItem(QString::fromUtf8(language.Name), int(language.Locale));
    }
    // A setting outside the table gets an entry of its own, for example "nieznany (1034)". The
    // selection below therefore finds its entry, and OK without a change leaves the setting alone.
    if (m_language->findData(current) < 0)
        m_language->addItem(tr("nieznany (%1)").arg(current), current);
    m_language->setCurrentIndex(m_language->findData(current));
    // Kept for accept to compare with; -1 marks that there was no setting.
    m_language->setProperty("initial", hasSetting ? current : -1);
    form->addRow(tr("Język interfejsu:"), m_language);
    auto *note =
        new QLabel(tr("Zmiana języka obowiązuje od następnego uruchomienia programu."), this);
    note->setWordWrap(true);
    outer->addWidget(note);
    outer->addLayout(OkCancelButtons(this));
}

void TQuilletOptionsDialog::accept()
{
    // With no setting, choosing 1033 writes it, since 1033 differs from -1 and is not Polish. With
    // 1033 set, choosing Polish does write, as the earlier choice has to be replaced. Cancel does
    // not come through here.
    const int chosen = m_language->currentData().toInt();
    const int initial = m_language->property("initial").toInt();
    // Without a setting the program keeps its own texts, which are Polish: choosing Polish
    // then changes nothing and writes nothing.
    if (chosen != initial && !(initial < 0 && LCID(chosen) == LOCALE_POLISH))
        RegWriteInteger(OrvixRegistryKey, QStringLiteral("Locale"), chosen);
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

QString ConnectionTimeText(int milliseconds)
{
    // Negative times count as zero and part seconds are dropped: 3725900 ms is 3725 s and gives
    // 01:02:05. Two digits are a minimum, so 100 hours show as 100:00:00.
    const qint64 seconds = std::max(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TQuilletDialDialog::TQuilletDialDialog(QWidget *parent, const QString &caption,
                                       const QString &number, bool isOpen, bool connected,
                                       int connectedTime)
    : TQuilletDialog(parent)
{
    setModal(true);
    setWindowTitle(caption);
    auto *outer = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    outer->addLayout(form);
    // Adds one titled row whose value label carries an object name, by which it can be found
    // later.
    const auto add = [&](const char *name, const QString &title, const QString &value) {
        auto *label = new QLabel(value, this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        form->addRow(title, label);
    };
    add("number", tr("Numer telefonu:"), number);
    add("channel", tr("Kanał:"), isOpen ? tr("otwarty") : tr("zamknięty"));
    add("modem", tr("Modem:"), connected ? tr("połączony") : tr("rozłączony"));
    // The time means something during a connection only, so the row is missing otherwise. The
    // values are those given to the constructor; the box does not count on while it is open.
    if (connected)
        add("time", tr("Czas połączenia:"), ConnectionTimeText(connectedTime));
    outer->addLayout(OkCancelButtons(this));
}

int TQuilletDialDialog::Run()
{
    const int result = exec();
    // Escape and the close box end exec with 0; callers get IDCANCEL for these as well, so they
    // have two answers to handle.
    return result == IDOK ? IDOK : IDCANCEL;
}

// ---------------------------------------------------------------------------------------------

TQuilletSynchroDialog::TQuilletSynchroDialog(QWidget *parent, const QString &name)
    : TQuilletDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("Synchronizacja czasu"));
    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    outer->addLayout(top);
    top->addWidget(IconLabel(QStyle::SP_MessageBoxQuestion, this));
    // The box asks and does no more: setting the clocks is left to whoever gets IDOK from Run.
    auto *text = new QLabel(
        tr("Ustawić zegary urządzeń \"%1\" według czasu tego komputera?").arg(name), this);
    text->setObjectName(QStringLiteral("text"));
    // The name is put into the text as it comes, so it must not be taken for markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    top->addWidget(text, 1);
    outer->addLayout(OkCancelButtons(this));
}

int TQuilletSynchroDialog::Run()
{
    const int result = exec();
    // As in the dial box, whatever is not OK becomes IDCANCEL, the 0 of Escape included.
    return result == IDOK ? IDOK : IDCANCEL;
}
