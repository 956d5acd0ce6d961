/*
 * Implements the library loader on dlopen and dlsym. sharedObjectName maps the three Windows
 * library names, ignoring case, to an environment override or a default shared object.
 * loadLibrary, librarySymbol and freeLibrary wrap the dl calls and record Windows-style last-error
 * codes through setLastError. librarySymbolName renames the four status variables only when
 * gpib-32.dll maps to a file whose base name begins with libgpib.so.
 */
#include "dynlib.h"

#include "errors.h"

#include <cstdlib>
#include <dlfcn.h>
#include <strings.h>

namespace ovelto::platform {

namespace {

std::string fromEnvironment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An unset variable and an empty one both fall back to the default.
    return value && *value ? value : fallback;
}

} // namespace

std::string sharedObjectName(const std::string& libraryName)
{
    const char* name = libraryName.c_str();
    if (strcasecmp(name, "visa32.dll") == 0) return fromEnvironment("OVELTO_VISA32_LIB", "libvisa.so");
    if (strcasecmp(name, "agvisa32.dll") == 0)
        return fromEnvironment("OVELTO_AGVISA32_LIB", "libktvisa32.so");
    if (strcasecmp(name, "gpib-32.dll") == 0) return fromEnvironment("OVELTO_GPIB32_LIB", "libgpib.so.0");
    return libraryName;
}

LibraryHandle loadLibrary(const char* libraryName)
{
    std::string file = sharedObjectName(libraryName ? libraryName : "");
    // RTLD_NOW resolves every undefined symbol at load time, so a library with an unresolved
    // dependency fails here rather than at a later call.
    LibraryHandle library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    setLastError(library ? winerr::Success : winerr::ModNotFound);
    return library;
}

void* librarySymbol(LibraryHandle library, const char* name)
{
    if (!library) {
        setLastError(winerr::InvalidHandle);
        return nullptr;
    }
    void* entry = dlsym(library, name);
    setLastError(entry ? winerr::Success : winerr::ProcNotFound);
    return entry;
}

std::string librarySymbolName(const std::string& libraryName, const std::string& symbol)
{
    if (strcasecmp(libraryName.c_str(), "gpib-32.dll") != 0 || symbol.rfind("user_ib", 0) != 0) return symbol;
    std::string file = sharedObjectName(libraryName);
    // find_last_of gives npos when there is no slash, and npos + 1 wraps to 0, so a bare name is
    // kept whole; /opt/x/libgpib.so.0 gives libgpib.so.0.
    std::string base = file.substr(file.find_last_of('/') + 1);
    if (base.rfind("libgpib.so", 0) != 0) return symbol;
    for (const char* status : {"user_ibsta", "user_iberr", "user_ibcnt", "user_ibcntl"})
        if (symbol == status) return symbol.substr(5);
    return symbol;
}

bool freeLibrary(LibraryHandle library)
{
    return library && dlclose(library) == 0;
}

} // namespace ovelto::platform
