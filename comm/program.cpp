/*
 * Keeps the running program in one atomic, Vexoload until some main sets another.
 */
#include "program.h"

#include <atomic>

namespace ovelto {

namespace {
std::atomic<Program> current{Program::Vexoload};
}

void setProgram(Program program)
{
    current.store(program);
}
Program program()
{
    return current.load();
}

} // namespace ovelto
