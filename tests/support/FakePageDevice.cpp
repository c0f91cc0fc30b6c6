/*
 * Answers capability queries from plain fields and logs document calls to Events, without any
 * printer. All pages are drawn on one recording canvas, and a list of start indexes cuts its calls
 * into pages afterwards. NewPage and EndDoc throw unless BeginDoc came first, while Abort is
 * accepted at any time.
 */
#include "FakePageDevice.h"

TFakePageDevice::TFakePageDevice(int DpiX, int DpiY, int Width, int Height, int OffsetX,
                                 int OffsetY)
    : DpiX(DpiX), DpiY(DpiY), Width(Width), Height(Height), OffsetX(OffsetX), OffsetY(OffsetY)
{}

int TFakePageDevice::GetDeviceCaps(int Index) const
{
    switch (Index) {
    case LOGPIXELSX:
        return DpiX;
    case LOGPIXELSY:
        return DpiY;
    case PHYSICALWIDTH:
        return Width;
    case PHYSICALHEIGHT:
        return Height;
    case PHYSICALOFFSETX:
        return OffsetX;
    case PHYSICALOFFSETY:
        return OffsetY;
    default:
        return 0;
    }
}

void TFakePageDevice::BeginDoc(const QString &Title)
{
    if (FailBeginDoc)
        throw EPrinter(QStringLiteral("begin failed"));
    if (m_printing)
        throw EPrinter(QStringLiteral("already printing"));
    Events.append(QStringLiteral("begin ") + Title);
    // The page starts are indexes into Drawing.Calls, so both are reset together. Page one starts
    // at 0, which gives one page even without NewPage.
    Drawing.Calls.clear();
    m_pageStarts = {0};
    m_printing = true;
}

void TFakePageDevice::NewPage()
{
    if (!m_printing)
        throw EPrinter(QStringLiteral("not printing"));
    Events.append(QStringLiteral("newpage"));
    m_pageStarts.append(Drawing.Calls.size());
}

void TFakePageDevice::EndDoc()
{
    if (!m_printing)
        throw EPrinter(QStringLiteral("not printing"));
    Events.append(QStringLiteral("end"));
    m_printing = false;
}

void TFakePageDevice::Abort()
{
    Events.append(QStringLiteral("abort"));
    m_printing = false;
}

QList<QList<TCanvasCall>> TFakePageDevice::Pages() const
{
    QList<QList<TCanvasCall>> pages;
    for (qsizetype i = 0; i < m_pageStarts.size(); ++i) {
        // The last page runs to the end of the calls: starts 0 and 3 with 5 calls give pages of 3
        // and 2 calls.
        const qsizetype end =
            i + 1 < m_pageStarts.size() ? m_pageStarts[i + 1] : Drawing.Calls.size();
        pages.append(Drawing.Calls.mid(m_pageStarts[i], end - m_pageStarts[i]));
    }
    return pages;
}
