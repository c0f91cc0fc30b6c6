#pragma once
// Print jobs handed straight to the print server (CUPS): a document of bytes goes to a queue
// as one job, without passing through a page drawing of ours; the queue is asked first
// whether it can take one, and the job is followed until it is printed, so that a job the
// printer does not take is never lost without a word.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

ORVIX_EXCEPTION_CLASS(ESpoolerError, Exception)

// The MIME type of plain text documents.
inline constexpr const char *SpoolFormatText = "text/plain";
// The MIME type of the documents of graphic printing.
inline constexpr const char *SpoolFormatPdf = "application/pdf";

// Options of a job, as name and value ("copies", "2").
using TSpoolOptions = QList<std::pair<QByteArray, QByteArray>>;

// What keeps printing from starting when no queue is chosen: the print server cannot be
// reached, or it has no printer. The text is for the user.
QString NoQueueMessage();

// Raises ESpoolerError naming the queue when it cannot take a job now: the print server
// cannot be reached, the queue does not exist, refuses jobs (cupsreject) or is stopped
// (cupsdisable). An instance name after "/" is ignored.
void CheckQueue(const QString &PrinterName);

// Sends Data as the one document of a new job on the queue PrinterName (an instance name
// after "/" is ignored) of the print server the environment names (CUPS_SERVER, else the
// system's). Raises ESpoolerError with the reason when the job cannot be created or its
// document cannot be sent; a job that fails once created is cancelled, so no half document
// is printed. Returns the job's number.
int SpoolJob(const QString &PrinterName, const QString &Title, const QByteArray &Data,
             const char *Format, const TSpoolOptions &Options = {});

// The text of a job the printer did not take, for the user: it names the printer.
QString JobNotTakenMessage(const QString &PrinterName, const QString &Reason);

// Follows job Job of queue PrinterName on the server that took it, in a thread of its own,
// until the job is printed or cancelled. When the server aborts the job, or the queue stops
// (a backend that failed) with the job not printed, the job is cancelled and Failed runs on
// the GUI thread with JobNotTakenMessage's text. The watch ends with the program.
void WatchJob(const QString &PrinterName, int Job, std::function<void(const QString &)> Failed);
