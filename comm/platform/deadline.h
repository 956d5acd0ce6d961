#pragma once

#include <chrono>

namespace ovelto::platform {

// The rest of a wait of ms milliseconds, for poll calls that are resumed after a signal.
class Deadline {
public:
    explicit Deadline(int ms)
        : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms))
    {}

    int remaining() const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    std::chrono::steady_clock::time_point end;
};

} // namespace ovelto::platform
