#pragma once

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <functional>

// Runs a function when a top-level window of the given class is shown (before any scripted answer
// reaches it), for example to look at the main window's state while a progress dialog is up.
class OnShow : public QObject {
public:
    OnShow(const char* className, std::function<void(QWidget*)> action)
        : className(className), action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~OnShow() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->inherits(className)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow()) {
                ++count;
                action(widget);
            }
        }
        return false;
    }

private:
    const char* className;
    std::function<void(QWidget*)> action;
};
