#pragma once

#include <string>

// Run-time loading of the vendor libraries (LoadLibrary, GetProcAddress, FreeLibrary) on dlopen.
//
// The libraries keep their Windows file names in the links; each name maps to a shared object:
//   "visa32.dll"   -> $OVELTO_VISA32_LIB,   else "libvisa.so"
//   "agvisa32.dll" -> $OVELTO_AGVISA32_LIB, else "libktvisa32.so"
//   "gpib-32.dll"  -> $OVELTO_GPIB32_LIB,   else "libgpib.so.0"
// Any other name is handed to dlopen unchanged. The mapping holds no statics, so it works during
// static initialisation.
namespace ovelto::platform {

using LibraryHandle = void*;

std::string sharedObjectName(const std::string& libraryName);

// nullptr on failure, with the thread's last error set (126: the module could not be found).
LibraryHandle loadLibrary(const char* libraryName);
// nullptr when the library has no such entry (last error 127).
void* librarySymbol(LibraryHandle library, const char* name);

// The name under which the shared object behind libraryName exports a symbol. The GPIB library of
// Linux ("libgpib.so...", the default behind "gpib-32.dll") exports the status variables that
// NI-488.2 calls user_ibsta, user_iberr, user_ibcnt and user_ibcntl as ibsta, iberr, ibcnt and
// ibcntl. Every other symbol, and every symbol of any other shared object (an $OVELTO_GPIB32_LIB
// that names some other file included), keeps its name.
std::string librarySymbolName(const std::string& libraryName, const std::string& symbol);

bool freeLibrary(LibraryHandle library);

} // namespace ovelto::platform
