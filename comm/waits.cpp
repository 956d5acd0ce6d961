#include "waits.h"

#include <cmath>
#include <cstdlib>

namespace ovelto {

double waitScale()
{
    const char* text = std::getenv("OVELTO_WAIT_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(scale) || scale < 1.0) return 1.0;
    return scale;
}

int scaledWait(int ms)
{
    if (ms <= 0) return ms;
    double scaled = std::round(ms / waitScale());
    return scaled < 1.0 ? 1 : int(scaled);
}

} // namespace ovelto
