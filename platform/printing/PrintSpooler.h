#pragma once
// Print jobs handed straight to the print server (CUPS): a document of bytes goes to a queue
// as one job, without passing through a page drawing of ours.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QString>

ORVIX_EXCEPTION_CLASS(ESpoolerError, Exception)

// The MIME type of plain text documents.
inline constexpr const char *SpoolFormatText = "text/plain";

// Sends Data as the one document of a new job on the queue PrinterName (an instance name
// after "/" is ignored) of the print server the environment names (CUPS_SERVER, else the
// system's). Raises ESpoolerError with the server's message when the job cannot be created
// or its document cannot be sent; a job that fails once created is cancelled, so no half
// document is printed. Returns the job's number.
int SpoolJob(const QString &PrinterName, const QString &Title, const QByteArray &Data,
             const char *Format);
