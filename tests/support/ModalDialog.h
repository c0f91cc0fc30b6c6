#pragma once
// Answering the modal dialog that the code under test opens in its own event loop.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Runs Action on the next modal dialog once it is up, inside the dialog's own event loop. A
// dialog that the action leaves open (a failed check) is ended with an answer no button
// gives, so that the test fails instead of hanging.
inline void OnModal(std::function<void(QDialog *)> Action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, Action] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        Action(dialog);
        if (dialog->isVisible())
            dialog->done(-99);
    });
    timer->start();
}
