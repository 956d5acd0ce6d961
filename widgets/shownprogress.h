#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <tuple>

class QProgressDialog;

namespace ovelto {

// A load's progress dialog keeps its width and grows to the lines of its label: sets the label's
// text, then fixes the dialog at `width` and at the height the label needs (never lower than now).
void setLabelTextFitted(QProgressDialog* dialog, const QString& text, int width);

// What a progress bar shows of a value: its range and width, the percentage of its text and the
// length of its chunk. A value that shows the same as the last one shown need not be set: setting
// it costs the bar a style query, and a dialog a pass of the event loop, for nothing to see.
class ShownProgress {
public:
    // Whether the bar would show this value differently from the last one this view let through;
    // when it would, the value counts as shown from now on.
    bool changes(const QProgressBar* bar, int value)
    {
        const int minimum = bar->minimum();
        const int maximum = bar->maximum();
        const int width = std::max(bar->width(), 1);
        const qint64 steps = qint64(maximum) - minimum;
        const qint64 done = std::clamp<qint64>(qint64(value) - minimum, 0, std::max<qint64>(steps, 0));
        const qint64 percent = steps > 0 ? done * 100 / steps : -1;
        const qint64 pixels = steps > 0 ? done * width / steps : value;
        const auto view = std::make_tuple(minimum, maximum, width, percent, pixels);
        if (shownOnce && view == last) return false;
        last = view;
        shownOnce = true;
        return true;
    }

private:
    std::tuple<int, int, int, qint64, qint64> last;
    bool shownOnce = false;
};

// A bar that a loop gives a position a line: it takes a position (through `take`: its own setValue,
// or its dialog's) only when it would show it differently, and paints at most once a frame. A
// position taken within a frame is painted when the frame is over, at the event loop's next pass.
class PacedProgress {
public:
    static constexpr int frameMs = 16;

    explicit PacedProgress(QProgressBar* bar, std::function<void(int)> take = {});
    ~PacedProgress();
    PacedProgress(const PacedProgress&) = delete;
    PacedProgress& operator=(const PacedProgress&) = delete;

    // Whether the bar took the position.
    bool show(int value);
    // Takes the position at once and paints it, whatever was shown before.
    void showNow(int value);
    // The loop is over: the bar paints whatever it holds again.
    void finish();

private:
    QPointer<QProgressBar> bar;
    std::function<void(int)> take;
    ShownProgress view;
    // Runs while a frame lasts: the bar takes positions without painting them meanwhile, and paints
    // the last one when the frame is over.
    QTimer frame;
};

} // namespace ovelto
