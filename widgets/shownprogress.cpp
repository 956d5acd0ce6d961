#include "shownprogress.h"

#include <QProgressDialog>

namespace ovelto {

void setLabelTextFitted(QProgressDialog* dialog, const QString& text, int width)
{
    dialog->setLabelText(text);
    dialog->setFixedSize(width, std::max(dialog->height(), dialog->sizeHint().height()));
}

PacedProgress::PacedProgress(QProgressBar* progressBar, std::function<void(int)> takeValue)
    : bar(progressBar), take(std::move(takeValue))
{
    if (!take) take = [progressBar](int value) { progressBar->setValue(value); };
    frame.setSingleShot(true);
    frame.setInterval(frameMs);
    // The frame is over: what the bar took meanwhile is painted now, and a new frame begins.
    QObject::connect(&frame, &QTimer::timeout, &frame, [this] {
        if (!bar || bar->updatesEnabled()) return;
        // Asks for a paint at the event loop's next pass.
        bar->setUpdatesEnabled(true);
        frame.start();
    });
}

PacedProgress::~PacedProgress()
{
    finish();
}

bool PacedProgress::show(int value)
{
    if (!bar || !view.changes(bar, value)) return false;
    if (frame.isActive()) {
        if (bar->updatesEnabled()) bar->setUpdatesEnabled(false);
    } else {
        // Painted at once (a bar repaints itself when its value changes).
        frame.start();
    }
    take(value);
    return true;
}

void PacedProgress::showNow(int value)
{
    finish();
    view = ShownProgress();
    if (bar) take(value);
}

void PacedProgress::finish()
{
    frame.stop();
    if (bar && !bar->updatesEnabled()) bar->setUpdatesEnabled(true);
}

} // namespace ovelto
