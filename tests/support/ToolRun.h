#pragma once
// Outside tools that tests run to their end (pdftotext, objcopy, the test's own probes).

#include <QApplication>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Runs Program to its end and gives its standard output; a tool that does not start, crashes
// or ends with a non-zero code gives "<Program failed: its standard error>", which no
// expected output matches.
QString RunTool(const QString &Program, const QStringList &Arguments);

// Runs Step on the modal dialog of class TDialog once it is shown, and closes the dialog
// after the step if the step did not, so that a failed check cannot leave the test waiting.
template <typename TDialog> void WhenShown(std::function<void(TDialog *)> Step)
{
    QTimer::singleShot(0, [Step] {
        auto *dialog = qobject_cast<TDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenShown<TDialog>(Step);
            return;
        }
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        Step(dialog);
    });
}
