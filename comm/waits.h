#pragma once

namespace ovelto {

// The programs keep their real waits (reconnection passes, pauses between configuration lines,
// settling times after a restart). Tests shorten them all at once with the environment variable
// OVELTO_WAIT_SCALE: every wait that goes through here is divided by it (OVELTO_WAIT_SCALE=20
// makes a 30000 ms deadline 1500 ms). Unset, empty, not a number or below 1 means real timings.
// A process reads the variable once, at its first wait: set it before that.
double waitScale();

// The scale a text of the variable gives (null: unset).
double waitScaleOf(const char* text);

// ms divided by waitScale(), rounded; a positive wait never becomes 0.
int scaledWait(int ms);
// The same with a given scale.
int scaledWait(int ms, double scale);

// A program's pause: runs the event loop for scaledWait(ms) milliseconds. It lasts its whole time
// also once the application has been asked to quit, when event loops end at once. A pause of 0 (or
// less) handles the events already queued and returns.
void waitWithEvents(int ms);

} // namespace ovelto
