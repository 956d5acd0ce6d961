/*
 * Allocates the receive area that buffer points at for the port's life, and traces construction
 * and destruction.
 */
#include "abstractport.h"

#include "trace.h"

namespace ovelto {

AbstractPort::AbstractPort() : bufferStorage(new char[RECEIVE_BUFFER_SIZE + 1]), buffer(bufferStorage.get())
{
    trace("AbstractPort constructed");
}

AbstractPort::~AbstractPort()
{
    trace("AbstractPort destructed");
}

} // namespace ovelto
