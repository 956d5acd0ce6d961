#pragma once

#include <QProgressBar>

#include <algorithm>
#include <tuple>

namespace vexoload {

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

} // namespace vexoload
