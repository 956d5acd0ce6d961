/*
 * Builds the exception types' messages; a null C string becomes empty text before it reaches
 * std::string.
 */
#include "exceptions.h"

namespace ovelto {

// Pure, yet defined, since each derived destructor calls it.
ovException::~ovException() = default;

namespace {
std::string orEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}
} // namespace

ovCommExcept::ovCommExcept(int code, const char* message) : ovException(code, orEmpty(message)) {}

ovScpiExcept::ovScpiExcept(int code, const char* command, const char* error)
    : ovScpiExcept(code, orEmpty(command), orEmpty(error))
{}

ovScpiExcept::ovScpiExcept(int code, const std::string& command, const std::string& error)
    : ovException(code, command + " -> " + error), command(command), error(error)
{}

} // namespace ovelto
