#pragma once

// The tests' handle on the stand-in NI-488.2 library: the same shared object that the binding
// loads through $OVELTO_GPIB32_LIB (dlopen hands out the one loaded copy), and its control
// functions.

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

class StandIn {
public:
    // Opens the library named by $OVELTO_GPIB32_LIB; loaded() tells whether it already was.
    StandIn()
    {
        const char* path = std::getenv("OVELTO_GPIB32_LIB");
        if (!path) throw std::runtime_error("OVELTO_GPIB32_LIB is not set");
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load the stand-in: ") + dlerror());
        bind(reset, "standin_reset");
        bind(addBoard, "standin_add_board");
        bind(attach, "standin_attach");
        bind(setListening, "standin_set_listening");
        bind(setWriteLimit, "standin_set_write_limit");
        bind(injectReadError, "standin_inject_read_error");
        bind(setReadTiming, "standin_set_read_timing");
        bind(callLog, "standin_call_log");
        bind(clearLog, "standin_clear_log");
        bind(descriptorsOnline, "standin_descriptors_online");
        bind(readRunning, "standin_read_running");
        bind(waitNotifyEnded, "standin_wait_notify_ended");
        reset();
    }
    ~StandIn()
    {
        reset();
        dlclose(handle);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Whether the library named by $OVELTO_GPIB32_LIB is loaded in this process now.
    static bool isLoaded()
    {
        const char* path = std::getenv("OVELTO_GPIB32_LIB");
        void* loaded = path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
        if (loaded) dlclose(loaded);
        return loaded != nullptr;
    }

    std::string log() const
    {
        std::string text(callLog(nullptr, 0), '\0');
        callLog(text.data(), text.size() + 1);
        return text;
    }

    void (*reset)() = nullptr;
    void (*addBoard)(int board) = nullptr;
    void (*attach)(int board, int pad, const char* host, int port) = nullptr;
    void (*setListening)(int board, int pad, int listening) = nullptr;
    void (*setWriteLimit)(int board, int pad, long maxBytes) = nullptr;
    void (*injectReadError)(int board, int pad, int err, long count) = nullptr;
    // 0: a read ends with its answer or the device's time-out; 1: only ibstop ends it; 2: it ends
    // with the wait's time-out, leaving ibstop nothing to abort.
    void (*setReadTiming)(int board, int pad, int timing) = nullptr;
    size_t (*callLog)(char* out, size_t size) = nullptr;
    void (*clearLog)() = nullptr;
    int (*descriptorsOnline)() = nullptr;
    int (*readRunning)(int ud) = nullptr;
    int (*waitNotifyEnded)(int ud, int ms) = nullptr;

private:
    template <typename Function> void bind(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(handle, name));
        if (!function) throw std::runtime_error(std::string("the stand-in lacks ") + name);
    }

    void* handle = nullptr;
};

// What an ibnotify callback saw. The callback re-arms (with CMPL) rearmTimes times, then returns 0,
// upon which the binding releases its record.
struct Notifications {
    std::mutex mutex;
    std::condition_variable changed;
    int rearmTimes = 0;
    int calls = 0;
    int ud = 0;
    int sta = 0;
    long count = 0;
    void* refData = nullptr;

    static int callback(int ud, int sta, int, long count, void* refData)
    {
        auto* self = static_cast<Notifications*>(refData);
        std::lock_guard<std::mutex> guard(self->mutex);
        ++self->calls;
        self->ud = ud;
        self->sta = sta;
        self->count = count;
        self->refData = refData;
        self->changed.notify_all();
        return self->calls <= self->rearmTimes ? 0x0100 /* CMPL */ : 0;
    }
};
