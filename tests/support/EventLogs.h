#pragma once
// Relay event logs as a site collects them, for the converter's benchmark and its output
// comparison: Windows-1250 text with Polish letters, optional event identifiers and markers,
// a few large logs and more small ones. The same total always gives the same bytes.

#include <QString>

struct TEventLogFolder {
    int Files = 0;
    qint64 Total = 0;   // bytes of all logs
    qint64 Largest = 0; // bytes of the largest log
};

// Writes eleven logs ("logNN.quen", every third "logNN.plim") of about TotalMB MiB together
// into Folder. Aborts the program when a log cannot be written.
TEventLogFolder WriteEventLogFolder(const QString &Folder, double TotalMB);
