#pragma once

#include <exception>
#include <string>

namespace ovelto {

// Common base of every failure of the communication layer: a message and a code.
class ovException : public std::exception {
public:
    ~ovException() override = 0;
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    int code = 0;

protected:
    ovException(int code, std::string message) : message(std::move(message)), code(code) {}
};

class ovCommExcept : public ovException {
public:
    ovCommExcept(int code, const char* message);
    ovCommExcept(int code, const std::string& message) : ovException(code, message) {}
};

class ovConnectExcept : public ovCommExcept {
public:
    ovConnectExcept(int code, const char* message) : ovCommExcept(code, message) {}
    ovConnectExcept(int code, const std::string& message) : ovCommExcept(code, message) {}
};

class ovTimeOutExcept : public ovCommExcept {
public:
    ovTimeOutExcept(int code, const char* message) : ovCommExcept(code, message) {}
    ovTimeOutExcept(int code, const std::string& message) : ovCommExcept(code, message) {}
};

// A command the unit refused: the message is the command, " -> " and the unit's error text.
class ovScpiExcept : public ovException {
public:
    ovScpiExcept(int code, const char* command, const char* error);
    ovScpiExcept(int code, const std::string& command, const std::string& error);
    ovScpiExcept(const ovScpiExcept&) = default;

    std::string command;
    std::string error;
};

} // namespace ovelto
