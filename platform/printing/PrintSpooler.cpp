#include "printing/PrintSpooler.h"

#include <QCoreApplication>

#include <cups/cups.h>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintSpooler", Text);
}

QString ServerMessage()
{
    return QString::fromUtf8(cupsLastErrorString());
}

} // namespace

int SpoolJob(const QString &PrinterName, const QString &Title, const QByteArray &Data,
             const char *Format)
{
    const QString queue = PrinterName.section(QLatin1Char('/'), 0, 0);
    const QByteArray name = queue.toUtf8();
    const QByteArray title = Title.toUtf8();

    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), title.constData(), 0, nullptr);
    if (job <= 0)
        throw ESpoolerError(Tr("Nie można utworzyć zadania wydruku na drukarce %1: %2")
                                .arg(queue, ServerMessage()));

    bool sent = false;
    QString message;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.constData(), Format, 1) ==
        HTTP_STATUS_CONTINUE) {
        sent = Data.isEmpty() || cupsWriteRequestData(CUPS_HTTP_DEFAULT, Data.constData(),
                                                      size_t(Data.size())) == HTTP_STATUS_CONTINUE;
        if (!sent)
            message = ServerMessage();
        // Finished also after a failed write: that ends the request and frees the
        // connection for the cancel below.
        const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        if (sent && status >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
            sent = false;
            message = ServerMessage();
        }
    } else {
        message = ServerMessage();
    }
    if (!sent) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        throw ESpoolerError(
            Tr("Nie można wysłać zadania wydruku na drukarkę %1: %2").arg(queue, message));
    }
    return job;
}
