#pragma once
// Notes the paints of the widgets it is installed on, for tests that check what a window showed
// while something else was under way:
//
//     TPaintWatch paints([&] { shown << Text(window); });
//     window->installEventFilter(&paints);

#include <QEvent>
#include <QObject>

#include <functional>

class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(std::function<void()> Then) : FThen(std::move(Then)) {}

protected:
    bool eventFilter(QObject *, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            FThen();
        return false;
    }

private:
    std::function<void()> FThen;
};
