#pragma once

#include "platform/dynlib.h"
#include "visadefs.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ovelto {

// One table of the 75 VISA entry points, bound at run time. Every slot always holds a callable
// function: the library's, or a default entry that answers VI_ERROR_LIBRARY_NFOUND (the peek and
// poke entries, which have no result, do nothing).
struct VisaLibrary {
    platform::LibraryHandle module = nullptr;
    // -1 while no library is loaded; after a load, how many of the 75 names the library lacks.
    std::int32_t missingCount = -1;

#define OVELTO_VISA_SLOT(result, name, params) result(*name) params;
    OVELTO_VISA_ENTRY_POINTS(OVELTO_VISA_SLOT)
#undef OVELTO_VISA_SLOT

    VisaLibrary();
};

constexpr std::size_t VISA_ENTRY_POINT_COUNT = 75;

// The names looked up, in table order.
const char* visaEntryPointName(std::size_t slot);

void resetVisaLibrary(VisaLibrary& table);
void loadVisaLibrary(VisaLibrary& table, const std::u16string& fileName);
void unloadVisaLibrary(VisaLibrary& table);

// A table that unloads its library when the last holder lets go.
using SharedVisaLibrary = std::shared_ptr<const VisaLibrary>;
SharedVisaLibrary loadSharedVisaLibrary(const std::u16string& fileName);

// The text shown for a status when the library wrote no description of it (no library bound).
std::string visaFallbackStatusText(ViStatus status);

} // namespace ovelto
