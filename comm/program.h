#pragma once

namespace ovelto {

// The three programs share this library but differ in a few places (the Port destructor's lock,
// a serial connect without address, Slotload's locked exchanges). Each main sets its program first.
enum class Program { Vexoload, Slotload, Vexodesk };

void setProgram(Program program);
Program program();

} // namespace ovelto
