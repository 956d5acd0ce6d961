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
bool freeLibrary(LibraryHandle library);

} // namespace ovelto::platform
