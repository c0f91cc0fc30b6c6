/*
 * Turns presses on a spin button into single up or down steps and keeps that button at the edge of
 * a line edit. The diagonal button finds the half under the pointer, clicks at once and then from
 * a timer, and draws itself from three cached pictures; the up-down leaves the repeat to two tool
 * buttons. TSpinEditButton keeps one of the two kinds at a time and sends its clicks to the Up and
 * Down functions, which TSpinEdit turns into a step through SpinStepValue and SetValue. Place has
 * to run again when the edit's size, font or frame changes.
 */
#include "ValSpin.h"

#include "vcl/Themes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace {

// Pixels are set by index into the colour table: '#' is black, any other character white. Each row
// needs at least six characters, and the bottom-left one must be background, as DrawGlyph leaves
// out the colour found there.
QImage GlyphFromRows(const char *const rows[6])
{
    QImage image(6, 6, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, rows[y][x] == '#' ? 1 : 0);
    return image;
}

// Draws the glyph with the colour of its bottom-left pixel left out, in the button-text colour.
void DrawGlyph(QPainter &p, int x, int y, const QImage &glyph, const QColor &color)
{
    if (glyph.isNull())
        return;
    // One common format lets the pixels be compared as plain colour values. Whatever differs from
    // the bottom-left pixel is painted in the one given colour, so a many-coloured glyph comes out
    // as a silhouette.
    const QImage src = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = src.pixel(0, src.height() - 1);
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int j = 0; j < src.height(); ++j)
        for (int i = 0; i < src.width(); ++i)
            if (src.pixel(i, j) != transparent)
                out.setPixel(i, j, color.rgba());
    p.drawImage(x, y, out);
}

int RoundHalfEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

// ---------------------------------------------------------------------------------------------

TvalSpinButton::TvalSpinButton(QWidget *parent) : QWidget(parent)
{
    m_upGlyph = DefaultUpGlyph();
    m_downGlyph = DefaultDownGlyph();
    setFocusPolicy(Qt::NoFocus);
    resize(20, 20);
}

QImage TvalSpinButton::DefaultUpGlyph()
{
    static const char *const rows[6] = {"..##..", ".####.", "######", "..##..", "..##..", "..##.."};
    return GlyphFromRows(rows);
}

QImage TvalSpinButton::DefaultDownGlyph()
{
    static const char *const rows[6] = {"..##..", "..##..", "..##..", "######", ".####.", "..##.."};
    return GlyphFromRows(rows);
}

void TvalSpinButton::SetUpGlyph(const QImage &Value)
{
    m_upGlyph = Value.isNull() ? DefaultUpGlyph() : Value;
    m_imagesValid = false;
    update();
}

void TvalSpinButton::SetDownGlyph(const QImage &Value)
{
    m_downGlyph = Value.isNull() ? DefaultDownGlyph() : Value;
    m_imagesValid = false;
    update();
}

TvalSpinButton::TSpinPart TvalSpinButton::PartAt(QPointF Pos) const
{
    // The diagonal's height at x is h - (h / w) * x. In a 20 x 20 button (15, 15) lies below the 5
    // found there and is the bottom part; (10, 10) is on the line and counts as top. A zero width
    // would divide by zero.
    const double w = width(), h = height();
    if (w <= 0)
        return spTop;
    return Pos.y() > h - (h / w) * Pos.x() ? spBottom : spTop;
}

void TvalSpinButton::TopClick()
{
    if (OnTopClick) {
        OnTopClick(this);
        // The handler may have run a window of its own that took the button release.
        if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
            SetPressed(spNone);
    }
}

void TvalSpinButton::BottomClick()
{
    if (OnBottomClick) {
        OnBottomClick(this);
        if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
            SetPressed(spNone);
    }
}

void TvalSpinButton::PartClick(TSpinPart part)
{
    if (part == spTop)
        TopClick();
    else if (part == spBottom)
        BottomClick();
}

void TvalSpinButton::SetPressed(TSpinPart part)
{
    if (m_pressed != part) {
        m_pressed = part;
        repaint();
    }
}

void TvalSpinButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget *focus = m_focusControl;
    // The focus moves before the click is delivered, so the control that loses it has handled its
    // focus-out event before the value steps.
    if (focus && focus->isEnabled() && focus->isVisible() && focus->focusPolicy() != Qt::NoFocus &&
        !focus->hasFocus())
        focus->setFocus(Qt::MouseFocusReason);
    if (m_pressed == spNone) {
        const TSpinPart part = PartAt(event->position());
        // Both parts are recorded before PartClick, because the click may set m_pressed back to
        // spNone; assigning afterwards would undo that.
        m_pressed = part;
        m_mouseDownPart = part;
        PartClick(part);
        repaint();
        if (!m_repeatTimer) {
            m_repeatTimer = new QTimer(this);
            connect(m_repeatTimer, &QTimer::timeout, this, [this] { TimerExpired(); });
        }
        // The start sets the long first delay again, since TimerExpired leaves the interval at 100
        // ms: a held button steps at about 0, 400, 500 and 600 ms.
        m_repeatTimer->start(400);
    }
    m_dragging = true;
}

void TvalSpinButton::TimerExpired()
{
    m_repeatTimer->setInterval(100);
    // Holding the capture: the press that started the repeat has not been released.
    const bool captured = m_dragging && (QGuiApplication::mouseButtons() & Qt::LeftButton);
    // Moving off the pressed part sets m_pressed to spNone without stopping the timer, so the
    // steps pause and go on when the pointer returns.
    if (m_pressed != spNone && captured) {
        try {
            PartClick(m_pressed);
        } catch (...) {
            // A handler that throws would otherwise be called again at the next tick.
            m_repeatTimer->stop();
            throw;
        }
    }
}

void TvalSpinButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    TSpinPart shown = spNone;
    const QPointF pos = event->position();
    if (rect().contains(pos.toPoint())) {
        const TSpinPart part = PartAt(pos);
        // Only the part where the press began can look pressed; dragging from the top half onto
        // the bottom half shows neither pressed.
        if (part == m_mouseDownPart)
            shown = part;
    }
    SetPressed(shown);
}

void TvalSpinButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    if (m_repeatTimer)
        m_repeatTimer->stop();
    if (rect().contains(event->position().toPoint())) {
        m_pressed = spNone;
        m_mouseDownPart = spNone;
        repaint();
    }
}

void TvalSpinButton::resizeEvent(QResizeEvent *event)
{
    m_imagesValid = false;
    QWidget::resizeEvent(event);
}

void TvalSpinButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        m_imagesValid = false;
    QWidget::changeEvent(event);
}

void TvalSpinButton::paintEvent(QPaintEvent *)
{
    // A button disabled during a press gets its drag ended here, after which TimerExpired no
    // longer steps.
    if (!isEnabled())
        m_dragging = false;
    QPainter p(this);
    p.drawImage(0, 0, Image(m_pressed));
}

const QImage &TvalSpinButton::Image(TSpinPart pressed)
{
    if (!m_imagesValid) {
        // The index is the TSpinPart value: 0 for spNone, 1 for spTop, 2 for spBottom. A new part
        // needs a larger m_images and a longer loop.
        for (int i = 0; i < 3; ++i)
            m_images[i] = BuildImage(static_cast<TSpinPart>(i));
        m_imagesValid = true;
    }
    return m_images[pressed];
}

QImage TvalSpinButton::BuildImage(TSpinPart pressed) const
{
    const int w = width(), h = height();
    // A side of zero would give a null image that cannot be painted on. Below 4 pixels there is no
    // room for the bevel lines, and the plain fill is returned.
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    const QPalette &pal = palette();
    image.fill(pal.color(QPalette::Button));
    if (w < 4 || h < 4)
        return image;
    QPainter p(&image);
    const QColor frame = pal.color(QPalette::Shadow);
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);

    p.setPen(frame);
    p.drawRect(0, 0, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, 0);

    // Upper-left triangle: top and left edges lit, its diagonal edge in shadow.
    const bool topDown = pressed == spTop;
    p.setPen(topDown ? dark : light);
    p.drawLine(1, 1, w - 3, 1);
    p.drawLine(1, 1, 1, h - 3);
    p.setPen(topDown ? light : dark);
    p.drawLine(1, h - 3, w - 3, 1);

    // Lower-right triangle: its diagonal edge lit, bottom and right edges in shadow.
    const bool bottomDown = pressed == spBottom;
    p.setPen(bottomDown ? dark : light);
    p.drawLine(2, h - 2, w - 2, 2);
    p.setPen(bottomDown ? light : dark);
    p.drawLine(2, h - 2, w - 2, h - 2);
    p.drawLine(w - 2, 2, w - 2, h - 2);

    const QColor glyphColor =
        pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // In a 20 x 20 button a 6 x 6 up glyph starts at 5 - 3 + 1 = 3, or at 4 when pressed, and a
    // down glyph of that size at 15 - 3 - 1 = 11.
    const int d = topDown ? 2 : 1;
    DrawGlyph(p, RoundHalfEven(w / 4.0 - m_upGlyph.width() / 2.0) + d,
              RoundHalfEven(h / 4.0 - m_upGlyph.height() / 2.0) + d, m_upGlyph, glyphColor);
    DrawGlyph(p, RoundHalfEven(3 * w / 4.0 - m_downGlyph.width() / 2.0) - 1,
              RoundHalfEven(3 * h / 4.0 - m_downGlyph.height() / 2.0) - 1, m_downGlyph, glyphColor);
    return image;
}

// ---------------------------------------------------------------------------------------------

TvalUpDown::TvalUpDown(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    auto make = [this](Qt::ArrowType arrow, TUDBtnType button) {
        auto *b = new QToolButton(this);
        b->setArrowType(arrow);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setIconSize(QSize(7, 7));
        // pressed comes at the press and again at every auto-repeat: one step each.
        connect(b, &QAbstractButton::pressed, this, [this, button] {
            if (OnClick)
                OnClick(this, button);
        });
        return b;
    };
    m_up = make(Qt::UpArrow, btNext);
    m_down = make(Qt::DownArrow, btPrev);
    resize(DefaultWidth(this), 20);
}

int TvalUpDown::DefaultWidth(const QWidget *widget)
{
    const QStyle *style = widget ? widget->style() : QApplication::style();
    return std::min(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget), 15);
}

void TvalUpDown::resizeEvent(QResizeEvent *event)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

// ---------------------------------------------------------------------------------------------

TSpinEditButton::TSpinEditButton(QLineEdit *Edit, std::function<void()> Up,
                                 std::function<void()> Down)
    : m_edit(Edit), m_up(std::move(Up)), m_down(std::move(Down))
{
    Build();
}

TvalSpinButtonKind TSpinEditButton::EffectiveKind() const
{
    return NewStyleControls() ? m_kind : bkDiagonal;
}

void TSpinEditButton::SetButtonKind(TvalSpinButtonKind Value)
{
    m_kind = Value;
    // The comparison is with the kind really built, not the one asked for earlier; a button
    // deleted elsewhere, its QPointer null, is also built again.
    if (EffectiveKind() != m_built || !ButtonWidget())
        Build();
    Place();
}

void TSpinEditButton::Build()
{
    // Deleting the container deletes the diagonal button in it, and the QPointers turn null, so
    // only one of m_upDown and m_container is set afterwards. Place and ButtonWidget rely on that.
    delete m_upDown;
    delete m_container;
    m_built = EffectiveKind();
    if (m_built == bkStandard) {
        m_upDown = new TvalUpDown(m_edit);
        m_upDown->OnClick = [this](QObject *, TUDBtnType button) { UpDownClick(button); };
        m_upDown->show();
    } else {
        m_container = new QWidget(m_edit);
        m_spinButton = new TvalSpinButton(m_container);
        m_spinButton->SetFocusControl(m_edit);
        m_spinButton->OnTopClick = [this](QObject *) { m_up(); };
        m_spinButton->OnBottomClick = [this](QObject *) { m_down(); };
        m_spinButton->show();
        m_container->show();
    }
    Place();
}

QWidget *TSpinEditButton::ButtonWidget() const
{
    if (m_upDown)
        return m_upDown;
    return m_container;
}

int TSpinEditButton::ButtonWidth() const
{
    if (QWidget *w = ButtonWidget())
        return w->width();
    return TvalUpDown::DefaultWidth(m_edit);
}

void TSpinEditButton::Place()
{
    const bool rtl = m_edit->layoutDirection() == Qt::RightToLeft;
    int frame = 0;
    if (m_edit->hasFrame()) {
        QStyleOptionFrame opt;
        opt.initFrom(m_edit);
        frame = m_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, m_edit);
    }
    const int w = m_edit->width(), h = m_edit->height();
    if (m_upDown) {
        // With an edit of 100 x 24, a frame of 2 and a width of 15, the up-down sits at x = 83, y
        // = 2 and is 20 high; right-to-left it starts at x = 2.
        const int bw = TvalUpDown::DefaultWidth(m_edit);
        const int bh = std::max(h - 2 * frame, 1);
        m_upDown->setGeometry(rtl ? frame : w - frame - bw, frame, bw, bh);
    } else if (m_container) {
        // A square inside the frame at the edit's right edge (left for right-to-left).
        const int side = std::max(h - 2 * frame, 1);
        m_container->setGeometry(rtl ? frame : w - frame - side, frame, side, side);
        m_spinButton->setGeometry(0, 0, side, side);
    }
    // Read after the geometry is set, since the margins must match the new width: 15 gives a right
    // margin of 17, or right-to-left a left one of 16.
    const int bw = ButtonWidth();
    if (rtl)
        m_edit->setTextMargins(bw + 1, 0, 1, 0);
    else
        m_edit->setTextMargins(0, 0, bw + 2, 0);
}

int TSpinEditButton::MinimumHeight() const
{
    const int text = QFontMetrics(m_edit->font()).height();
    const int system = QFontMetrics(QApplication::font()).height();
    const int border = 1;
    // A text height of 16 and a system height of 12 give 16 + 3 + 4 + 1 = 24.
    return text + std::min(system, text) / 4 + 4 * border + 1;
}

void TSpinEditButton::EnsureMinimumHeight()
{
    const int min = MinimumHeight();
    if (m_edit->minimumHeight() != min)
        m_edit->setMinimumHeight(min);
    // The resize reaches TSpinEdit::resizeEvent, which calls this method again; the height test
    // ends that round trip.
    if (m_edit->height() < min)
        m_edit->resize(m_edit->width(), min);
}

void TSpinEditButton::UpDownClick(TUDBtnType Button)
{
    if (m_edit->focusPolicy() & Qt::TabFocus && m_edit->isEnabled() && m_edit->isVisible() &&
        !m_edit->hasFocus())
        m_edit->setFocus(Qt::MouseFocusReason);
    if (Button == btNext)
        m_up();
    else
        m_down();
}

bool SpinStepValue(int Value, int Direction, int Increment, int &Next)
{
    // In 64 bits, so that the range check itself cannot overflow.
    const long long next =
        static_cast<long long>(Value) + static_cast<long long>(Direction) * Increment;
    // Next stays untouched on refusal: 2147483647 with one step of 1 up gives 2147483648 and
    // returns false.
    if (next < INT_MIN || next > INT_MAX)
        return false;
    Next = static_cast<int>(next);
    return true;
}

bool SpinStepValue(double Value, int Direction, double Increment, double &Next)
{
    // No range check here: in TSpinEdit, SetValue afterwards rounds the sum and compares it with
    // the bounds.
    Next = Value + Direction * Increment;
    return true;
}

void SpinEditSetAlignment(QLineEdit *Edit, TAlignment Value)
{
    Qt::Alignment align = Qt::AlignLeft;
    if (Value == taRightJustify)
        align = Qt::AlignRight;
    else if (Value == taCenter)
        align = Qt::AlignHCenter;
    // setAlignment replaces both directions, so the vertical centring must be given each time.
    Edit->setAlignment(align | Qt::AlignVCenter);
}
