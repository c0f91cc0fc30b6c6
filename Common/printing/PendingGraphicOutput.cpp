// Graphic output (page layout, preview pages, printing on the printer's canvas) is not part
// of the build yet: a graphic job fails with this error instead of printing nothing.
#include "PrintFormatPageUnit.h"

#include <QCoreApplication>

namespace {

[[noreturn]] void NoGraphicOutput()
{
    throw Exception(
        QCoreApplication::translate("PrintFormatPageUnit", "Wydruk graficzny jest niedostępny"));
}

} // namespace

void TPrintFormatPage::PrepareLayout()
{
    NoGraphicOutput();
}

void TPrintFormatPage::RenderPage()
{
    NoGraphicOutput();
}

void TPrintFormatPage::PrintGraphic()
{
    NoGraphicOutput();
}

void TPrintFormatPage::DrawPageHead()
{
    NoGraphicOutput();
}

void TPrintFormatPage::DrawRow(const QString &)
{
    NoGraphicOutput();
}

void TPrintFormatPage::PageBreak()
{
    NoGraphicOutput();
}
