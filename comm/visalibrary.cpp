/*
 * Fills a VisaLibrary table of function pointers from a library loaded at run time, one slot per
 * entry point that the OVELTO_VISA_ENTRY_POINTS macro lists. resetVisaLibrary points every slot at
 * a default with the slot's own signature. loadVisaLibrary calls it before opening the library, so
 * any name the library lacks keeps its default. unloadVisaLibrary resets the slots before freeing
 * the module, and loadSharedVisaLibrary runs that unload when the last shared owner lets go. The
 * file also converts the UTF-16 file name to UTF-8 for the platform loader and formats a status
 * when no library text exists.
 */
#include "visalibrary.h"

#include <cstdio>
#include <type_traits>

namespace ovelto {

namespace {

// Default entries: C++ functions with the slot's signature, never global C symbols named vi...,
// so that no lookup of a VISA name can land on them.
template <typename Signature> struct DefaultEntry;

// Fixed-argument entries with a status result: every call reports VI_ERROR_LIBRARY_NFOUND and
// ignores its arguments.
template <typename... Args> struct DefaultEntry<ViStatus(Args...)> {
    static ViStatus call(Args...) { return visa::VI_ERROR_LIBRARY_NFOUND; }
};

// Entries that end in a C ellipsis need their own specialisation, because a pack alone cannot
// match the trailing "...".
template <typename... Args> struct DefaultEntry<ViStatus(Args..., ...)> {
    static ViStatus call(Args..., ...) { return visa::VI_ERROR_LIBRARY_NFOUND; }
};

// Entries without a result have nothing to report, so their default does nothing.
template <typename... Args> struct DefaultEntry<void(Args...)> {
    static void call(Args...) {}
};

// The names are expanded from the same macro list as the slots, so index i names slot i.
const char* const entryPointNames[] = {
#define OVELTO_VISA_NAME(result, name, params) #name,
    OVELTO_VISA_ENTRY_POINTS(OVELTO_VISA_NAME)
#undef OVELTO_VISA_NAME
};
// Keeps the name list and the count in the header in step; a list that grows without the count
// fails to compile.
static_assert(sizeof(entryPointNames) / sizeof(entryPointNames[0]) == VISA_ENTRY_POINT_COUNT);

std::string utf8FromUtf16(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
        // 0x1F600, which is then written as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        // Standard UTF-8 widths by range: below 0x80 one byte, below 0x800 two (U+00E9 gives C3
        // A9), below 0x10000 three, otherwise four.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Stores the library's function in the slot when it exports the name; counts it missing otherwise.
template <typename Function> void bind(VisaLibrary& table, Function*& slot, const char* name)
{
    // A missing name leaves the slot at the default that resetVisaLibrary put there, so the table
    // stays callable.
    if (void* entry = platform::librarySymbol(table.module, name))
        slot = reinterpret_cast<Function*>(entry);
    else
        ++table.missingCount;
}

} // namespace

VisaLibrary::VisaLibrary()
{
    resetVisaLibrary(*this);
}

const char* visaEntryPointName(std::size_t slot)
{
    // Out-of-range slots give null rather than reading past the array.
    return slot < VISA_ENTRY_POINT_COUNT ? entryPointNames[slot] : nullptr;
}

void resetVisaLibrary(VisaLibrary& table)
{
    table.module = nullptr;
    // -1 marks "no library", which tells an unloaded table apart from a loaded one that lacks 0
    // names.
    table.missingCount = -1;
// decltype of the slot picks the DefaultEntry specialisation with exactly that slot's signature.
#define OVELTO_VISA_DEFAULT(result, name, params)                                                            \
    table.name = &DefaultEntry<std::remove_pointer_t<decltype(table.name)>>::call;
    OVELTO_VISA_ENTRY_POINTS(OVELTO_VISA_DEFAULT)
#undef OVELTO_VISA_DEFAULT
}

void loadVisaLibrary(VisaLibrary& table, const std::u16string& fileName)
{
    // After a failed load the table is left reset, with module null and missingCount -1.
    resetVisaLibrary(table);
    platform::LibraryHandle module = platform::loadLibrary(utf8FromUtf16(fileName).c_str());
    if (!module) return;
    table.module = module;
    // The count starts at 0 only once the module is open; bind then adds one for each absent name.
    table.missingCount = 0;
#define OVELTO_VISA_BIND(result, name, params) bind(table, table.name, #name);
    OVELTO_VISA_ENTRY_POINTS(OVELTO_VISA_BIND)
#undef OVELTO_VISA_BIND
}

void unloadVisaLibrary(VisaLibrary& table)
{
    // The slots go back to their defaults before the library is released, so that nothing can
    // call into code that is no longer mapped.
    platform::LibraryHandle module = table.module;
    // Resetting first means no slot still points into the module when freeLibrary unmaps it.
    resetVisaLibrary(table);
    if (module) platform::freeLibrary(module);
}

SharedVisaLibrary loadSharedVisaLibrary(const std::u16string& fileName)
{
    // The table is owned by unique_ptr until the shared_ptr takes it, so an exception during
    // loading does not leak it.
    auto table = std::make_unique<VisaLibrary>();
    loadVisaLibrary(*table, fileName);
    return SharedVisaLibrary(table.release(), [](const VisaLibrary* loaded) {
        // The deleter receives a pointer to const; it is taken back as owning so the table is
        // deleted once its library is unloaded.
        std::unique_ptr<VisaLibrary> owned(const_cast<VisaLibrary*>(loaded));
        unloadVisaLibrary(*owned);
    });
}

std::string visaFallbackStatusText(ViStatus status)
{
    if (status == visa::VI_ERROR_LIBRARY_NFOUND) return "VISA library not found";
    char text[48];
    // Negative statuses print as their 32-bit two's-complement form: -1 gives "VISA status
    // 0xFFFFFFFF".
    std::snprintf(text, sizeof text, "VISA status 0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace ovelto
