// The stand-in VISA library of the tests: the 75 entry points of the VISA function interface, with
// instrument resources backed by SCPI units on loopback TCP.
//
// Environment:
//   OVELTO_VISA_RESOURCES  file of resources, read again at each viOpenDefaultRM, viFindRsrc and
//                          viOpen. One resource a line: "<resource name> <host>:<port>"; blank lines
//                          and lines starting with '#' are skipped; "@fail viOpenDefaultRM" makes
//                          the resource manager refuse to open.
//   OVELTO_VISA_LOG        file to which every call appends one line: "<library> <function> ...";
//                          "%p" in the name stands for the process id.
//
// A read ends at the termination character (when enabled), at the end of the unit's answer (its
// line end, the END indicator of these resources) or at the count, and times out after the
// session's VI_ATTR_TMO_VALUE (2000 ms at first) with VI_ERROR_TMO.

#include "visadefs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic ignored "-Wunused-parameter"

#ifndef OVELTO_STANDIN_TAG
// Begins every log line. Building the library with another tag lets one log tell apart several of
// these libraries loaded together.
#define OVELTO_STANDIN_TAG "visa"
#endif

// C linkage and default visibility export each entry point under its plain VISA name, whatever the
// build's default visibility.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Declared from the shared list first: a definition below with another signature does not compile.
#define STANDIN_DECLARE(result, name, params) STANDIN_EXPORT result name params;
OVELTO_VISA_ENTRY_POINTS(STANDIN_DECLARE)
#undef STANDIN_DECLARE

using namespace visa;

namespace {

using Clock = std::chrono::steady_clock;

// Limits the TCP connect in viOpen. The timeout argument of viOpen is only logged.
constexpr int CONNECT_TIMEOUT_MS = 2000;
// The VI_ATTR_TMO_VALUE of a new session, used by viRead and viWrite until it is changed.
constexpr ViUInt32 DEFAULT_TIMEOUT_MS = 2000;

// ---------------------------------------------------------------------------------------------
// Call log

std::string hex(ViUInt64 value)
{
    // Zero-padded to eight hex digits, so 31 gives "0x0000001F". Larger values print in full, and
    // the buffer holds sixteen digits plus the prefix and terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Control characters as C escapes, so that one call stays on one line.
std::string escaped(const char* data, std::size_t size)
{
    // A CR LF pair is logged as the two-character escapes \r and \n, and a tab as \x09. The
    // backslash is doubled so escapes stay unambiguous, and bytes from 0x80 upward pass through
    // unchanged.
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else
            out += char(c);
    }
    return out;
}

void logCall(const std::string& line)
{
    // The path is read on every call, so a test can point each run at a fresh log. An unset or
    // empty variable turns logging off.
    const char* path = std::getenv("OVELTO_VISA_LOG");
    if (!path || !*path) return;
    std::string file = path;
    // Only the first "%p" is replaced: "calls-%p.log" in process 4242 gives "calls-4242.log".
    if (std::size_t at = file.find("%p"); at != std::string::npos)
        file.replace(at, 2, std::to_string(::getpid()));
    std::string record = std::string(OVELTO_STANDIN_TAG) + " " + line + "\n";
    // The file is opened and closed for each line. O_APPEND puts every write at the current end,
    // even when other processes share the file.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A log that cannot be opened drops the line, and the caller sees no error.
    if (fd < 0) return;
    // One write per line: appends from several libraries and threads never interleave.
    ssize_t written = ::write(fd, record.data(), record.size());
    (void)written;
    ::close(fd);
}

// Runs when the shared library is loaded and unloaded, so the log frames each process's calls with
// load and unload lines.
__attribute__((constructor)) void announceLoad()
{
    logCall("load");
}
__attribute__((destructor)) void announceUnload()
{
    logCall("unload");
}

// ---------------------------------------------------------------------------------------------
// Resources

struct Resource {
    // One resource line: the name that callers search for and open, plus the IPv4 address and TCP
    // port its unit listens on.
    std::string name;
    std::string host;
    int port = 0;
};

struct Configuration {
    std::vector<Resource> resources;
    // Set by the "@fail viOpenDefaultRM" line. While the file holds that line, every
    // viOpenDefaultRM fails.
    bool refuseResourceManager = false;
};

// Strips spaces, tabs, CR and LF at both ends. A line made only of blanks gives the empty string.
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The file is read afresh at each call, so a test may rewrite it between calls. An unset variable
// or an unreadable file gives no resources and no refusal.
Configuration readConfiguration()
{
    Configuration configuration;
    const char* path = std::getenv("OVELTO_VISA_RESOURCES");
    if (!path || !*path) return configuration;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '@') {
            // Any other line starting with '@' is ignored.
            if (line == "@fail viOpenDefaultRM") configuration.refuseResourceManager = true;
            continue;
        }
        std::size_t blank = line.find_last_of(" \t");
        if (blank == std::string::npos) continue;
        Resource resource;
        resource.name = trimmed(line.substr(0, blank));
        std::string endpoint = line.substr(blank + 1);
        // rfind takes the last colon. An endpoint without a colon skips the line.
        std::size_t colon = endpoint.rfind(':');
        if (colon == std::string::npos) continue;
        resource.host = endpoint.substr(0, colon);
        // atoi gives 0 for a port that is not a number, and the line is still kept.
        resource.port = std::atoi(endpoint.c_str() + colon + 1);
        configuration.resources.push_back(std::move(resource));
    }
    return configuration;
}

// Compares two strings of equal length byte by byte through tolower, so case is ignored.
bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Resource names compare without regard to case; "::INSTR" may be left out.
bool sameResource(const std::string& listed, const std::string& asked)
{
    if (sameText(listed, asked)) return true;
    // Asking for "GPIB0::5" finds the listed "GPIB0::5::INSTR". A listed name without the suffix
    // is not found by a request that has it.
    return sameText(listed, asked + "::INSTR");
}

// VISA search expressions: '?' any one character, "[...]" and "[^...]" one character of (or not
// of) a set with ranges, '*' and '+' repeat the element before them (zero or more, one or more),
// '|' separates alternatives, a backslash takes the next character literally; every other character
// stands for itself. Letters match without regard to case, as VISA compares resource names.
struct Element {
    // Literal compares one character, Any takes any one character, and Set tests the character
    // against the ranges.
    enum class Kind { Literal, Any, Set } kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
    // Read only when repeated is set: 0 after '*' and 1 after '+'.
    int minimum = 1;
    bool repeated = false;

    // Tests the character, its lower case and its upper case against each range, so "[a-z]" also
    // takes "Q". The negated flag then inverts the result.
    bool matches(char c) const
    {
        const auto lower = [](char x) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
        };
        switch (kind) {
        case Kind::Any:
            return true;
        case Kind::Literal:
            return lower(c) == lower(literal);
        case Kind::Set:
            break;
        }
        bool inSet = false;
        for (const auto& [from, to] : ranges) {
            for (char x : {c, lower(c), static_cast<char>(std::toupper(static_cast<unsigned char>(c)))})
                if (x >= from && x <= to) inSet = true;
        }
        return inSet != negated;
    }
};

using Pattern = std::vector<Element>;

// Thrown by parseExpression; viFindRsrc turns it into VI_ERROR_INV_EXPR.
class InvalidExpression {};

// Returns one element list per alternative. A '|' starts a new empty list, so "ASRL?*|" has a
// second, empty alternative that matches only an empty name.
std::vector<Pattern> parseExpression(const std::string& expression)
{
    std::vector<Pattern> alternatives(1);
    for (std::size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        Pattern& pattern = alternatives.back();
        if (c == '|') {
            alternatives.emplace_back();
            continue;
        }
        if (c == '*' || c == '+') {
            // A '*' or '+' with nothing before it, or placed right after another, is rejected, so
            // "*INSTR" and "?**" both throw.
            if (pattern.empty() || pattern.back().repeated) throw InvalidExpression();
            pattern.back().repeated = true;
            pattern.back().minimum = c == '*' ? 0 : 1;
            continue;
        }
        Element element;
        if (c == '?') {
            element.kind = Element::Kind::Any;
        } else if (c == '[') {
            element.kind = Element::Kind::Set;
            // i moves past '[' and an optional '^'. The loop below leaves i on the closing ']',
            // which the outer loop then steps over.
            ++i;
            if (i < expression.size() && expression[i] == '^') {
                element.negated = true;
                ++i;
            }
            bool closed = false;
            for (; i < expression.size(); ++i) {
                char from = expression[i];
                // A ']' closes the set only after at least one range, so "[]a]" is the set of ']'
                // and 'a'.
                if (from == ']' && !element.ranges.empty()) {
                    closed = true;
                    break;
                }
                // A backslash inside a set takes the next character as a member, so "[\]]" holds
                // ']'.
                if (from == '\\' && i + 1 < expression.size()) from = expression[++i];
                char to = from;
                // Three characters such as "a-z" make one range. A '-' just before ']' stays a
                // member, so "[a-]" holds 'a' and '-'.
                if (i + 2 < expression.size() && expression[i + 1] == '-' && expression[i + 2] != ']') {
                    to = expression[i + 2];
                    i += 2;
                }
                element.ranges.emplace_back(from, to);
            }
            // The expression ended inside a set, as in "[abc".
            if (!closed) throw InvalidExpression();
        } else {
            if (c == '\\') {
                // A trailing backslash has no character to take.
                if (i + 1 >= expression.size()) throw InvalidExpression();
                c = expression[++i];
            }
            element.literal = c;
        }
        pattern.push_back(std::move(element));
    }
    return alternatives;
}

// Backtracking match of the pattern, starting at element at, against the text from position. It
// succeeds only when the pattern and the text run out together.
bool matchFrom(const Pattern& pattern, std::size_t at, const std::string& text, std::size_t position)
{
    if (at == pattern.size()) return position == text.size();
    const Element& element = pattern[at];
    if (!element.repeated)
        return position < text.size() && element.matches(text[position]) &&
               matchFrom(pattern, at + 1, text, position + 1);
    // Take as many as fit, then give back one at a time.
    std::size_t end = position;
    while (end < text.size() && element.matches(text[end]))
        ++end;
    // Tries each stop from the longest run down to position, and gives up once fewer than minimum
    // characters were taken. For "?*INSTR" on "GPIB0::5::INSTR", '?' takes G and '*' takes the
    // whole rest, then gives characters back until the last five are INSTR.
    for (std::size_t stop = end + 1; stop-- > position;) {
        if (stop - position < static_cast<std::size_t>(element.minimum)) break;
        if (matchFrom(pattern, at + 1, text, stop)) return true;
    }
    return false;
}

// A name matches when any alternative matches all of it.
bool matchesExpression(const std::vector<Pattern>& alternatives, const std::string& text)
{
    for (const Pattern& pattern : alternatives)
        if (matchFrom(pattern, 0, text, 0)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sessions, find lists and resource managers

enum class Kind { ResourceManager, Instrument, FindList };

// One record serves all three kinds of handle, and each kind uses only its own fields. The io
// mutex is held by reads, writes, attribute calls and viClear on a session, and by viFindNext on a
// list, so calls on one handle do not interleave.
struct Object {
    Kind kind = Kind::ResourceManager;
    // VI_NULL for a resource manager. viClose of a manager also closes every object whose owner it
    // is.
    ViSession owner = VI_NULL; // the resource manager of an instrument session or a find list
    std::string name;          // resource name of an instrument session

    // Instrument sessions.
    std::mutex io;
    int socket = -1;
    // Bytes received beyond what an earlier viRead returned. The next read starts with them.
    std::string pending; // received, not yet read
    ViUInt32 timeout = DEFAULT_TIMEOUT_MS;
    ViUInt8 termChar = '\n';
    // Off at first: reads still end at a line end, and end at termChar only once it is enabled.
    bool termCharEnabled = false;
    bool sendEnd = true;
    ViUInt32 baud = 9600;
    ViUInt16 readBufferMode = 0;

    // Find lists.
    std::vector<std::string> found;
    // Index of the name that viFindNext gives next. viFindRsrc hands out the first name itself, so
    // a list starts at 1.
    std::size_t next = 0;

    // Runs when the last shared_ptr goes, which may be after viClose if another call still holds
    // the session.
    ~Object()
    {
        if (socket >= 0) ::close(socket);
    }
};

// The table of open objects is made when the library is loaded and freed when it is unloaded, after
// every static object: a caller may still close its sessions from its own exit handlers.
struct ObjectTable {
    // Guards the map and lastHandle. It is held only briefly and never during socket I/O.
    std::mutex mutex;
    std::map<ViObject, std::shared_ptr<Object>> objects;
    // Handles count up from 0x101 and are never reused, so a closed handle stays invalid.
    ViObject lastHandle = 0x100;
};
ObjectTable* objectTable = nullptr;
// Valid between the library constructor and destructor below.
ObjectTable& table()
{
    return *objectTable;
}

__attribute__((constructor)) void createObjectTable()
{
    objectTable = new ObjectTable;
}
__attribute__((destructor)) void freeObjectTable()
{
    delete objectTable;
    objectTable = nullptr;
}

// Stores the object under a new handle. The handle is taken under the table lock, so concurrent
// opens get distinct handles.
ViObject addObject(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> guard(table().mutex);
    auto& objects = table().objects;
    ViObject handle = ++table().lastHandle;
    objects[handle] = std::move(object);
    return handle;
}

// A handle of another kind is treated like an unknown one, so viRead on a manager handle gives
// VI_ERROR_INV_OBJECT.
std::shared_ptr<Object> findObject(ViObject handle, Kind kind)
{
    std::lock_guard<std::mutex> guard(table().mutex);
    auto& objects = table().objects;
    auto entry = objects.find(handle);
    if (entry == objects.end() || entry->second->kind != kind) return nullptr;
    return entry->second;
}

// Lets the attribute calls tell a handle of the wrong kind (VI_ERROR_NSUP_ATTR) from a handle with
// no object at all (VI_ERROR_INV_OBJECT).
std::shared_ptr<Object> anyObject(ViObject handle)
{
    std::lock_guard<std::mutex> guard(table().mutex);
    auto& objects = table().objects;
    auto entry = objects.find(handle);
    return entry == objects.end() ? nullptr : entry->second;
}

// The name a log line uses for a handle: <rm>, <findlist>, the resource name, or <invalid N>.
std::string describe(ViObject handle)
{
    auto object = anyObject(handle);
    if (!object) return "<invalid " + std::to_string(handle) + ">";
    switch (object->kind) {
    case Kind::ResourceManager:
        return "<rm>";
    case Kind::FindList:
        return "<findlist>";
    default:
        return object->name;
    }
}

// Milliseconds for poll: -1 waits without limit, and a deadline already passed gives 0, so poll
// only checks and returns.
int remainingMs(Clock::time_point deadline, bool infinite)
{
    if (infinite) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A non-blocking connect that waits up to CONNECT_TIMEOUT_MS. The host must be a dotted IPv4
// address, because a name such as localhost fails inet_pton. The socket stays non-blocking, which
// viRead and viWrite handle with poll and EAGAIN. Returns -1 on any failure.
int connectTo(const Resource& resource)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(resource.port));
    if (inet_pton(AF_INET, resource.host.c_str(), &address.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // Fails on a poll timeout or error, and on a pending socket error such as a refused
        // connection.
        if (::poll(&wait, 1, CONNECT_TIMEOUT_MS) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Writes at most VI_FIND_BUFLEN - 1 bytes plus the terminator, so longer text is cut. A null
// destination is skipped.
void copyText(ViChar* destination, const std::string& text)
{
    if (!destination) return;
    std::size_t size = std::min<std::size_t>(text.size(), VI_FIND_BUFLEN - 1);
    std::memcpy(destination, text.data(), size);
    destination[size] = '\0';
}

// Texts for the codes this library returns. Any other code gives null.
const char* statusDescription(ViStatus status)
{
    switch (status) {
    case VI_SUCCESS:
        return "Operation completed successfully.";
    case VI_SUCCESS_TERM_CHAR:
        return "The specified termination character was read.";
    case VI_SUCCESS_MAX_CNT:
        return "The number of bytes read is equal to the input count.";
    case VI_WARN_UNKNOWN_STATUS:
        return "The status code passed to the operation could not be interpreted.";
    case VI_ERROR_SYSTEM_ERROR:
        return "Unknown system error (miscellaneous error).";
    case VI_ERROR_INV_OBJECT:
        return "The given session or object reference is invalid.";
    case VI_ERROR_INV_EXPR:
        return "Invalid expression specified for search.";
    case VI_ERROR_RSRC_NFOUND:
        return "Insufficient location information or the requested device or resource is not present in the "
               "system.";
    case VI_ERROR_INV_RSRC_NAME:
        return "Invalid resource reference specified. Parsing error.";
    case VI_ERROR_TMO:
        return "Timeout expired before operation completed.";
    case VI_ERROR_NSUP_ATTR:
        return "The specified attribute is not defined or supported by the referenced resource.";
    case VI_ERROR_NSUP_ATTR_STATE:
        return "The specified state of the attribute is not valid or is not supported.";
    case VI_ERROR_ALLOC:
        return "Insufficient system resources to perform necessary memory allocation.";
    case VI_ERROR_IO:
        return "Could not perform operation because of I/O error.";
    case VI_ERROR_NSUP_OPER:
        return "The given session or object reference does not support this operation.";
    case VI_ERROR_CONN_LOST:
        return "The connection for the given session has been lost.";
    default:
        return nullptr;
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Resource manager, search and sessions

STANDIN_EXPORT ViStatus viOpenDefaultRM(ViPSession vi)
{
    // The refusal is checked before the output pointer, so it also holds for a null vi. Each
    // successful call adds a new manager handle.
    Configuration configuration = readConfiguration();
    if (configuration.refuseResourceManager) {
        logCall("viOpenDefaultRM -> " + hex(static_cast<ViUInt32>(VI_ERROR_SYSTEM_ERROR)));
        if (vi) *vi = VI_NULL;
        return VI_ERROR_SYSTEM_ERROR;
    }
    if (!vi) return VI_ERROR_INV_OBJECT;
    auto manager = std::make_shared<Object>();
    manager->kind = Kind::ResourceManager;
    *vi = addObject(std::move(manager));
    // Logs how many resources the file lists at this moment. viOpen and viFindRsrc read the file
    // again.
    logCall("viOpenDefaultRM resources=" + std::to_string(configuration.resources.size()));
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt,
                                   ViChar desc[])
{
    // A null expression counts as empty, which matches no resource, since every listed name has at
    // least one character.
    const std::string expression = expr ? expr : "";
    // The outputs are cleared first, so every failure leaves VI_NULL and a count of 0.
    if (vi) *vi = VI_NULL;
    if (retCnt) *retCnt = 0;
    if (!findObject(sesn, Kind::ResourceManager)) {
        logCall("viFindRsrc " + expression + " -> invalid session");
        return VI_ERROR_INV_OBJECT;
    }
    std::vector<Pattern> pattern;
    try {
        pattern = parseExpression(expression);
    } catch (const InvalidExpression&) {
        logCall("viFindRsrc " + expression + " -> invalid expression");
        return VI_ERROR_INV_EXPR;
    }
    auto list = std::make_shared<Object>();
    list->kind = Kind::FindList;
    list->owner = sesn;
    // Names are taken in file order, duplicates included.
    for (const Resource& resource : readConfiguration().resources)
        if (matchesExpression(pattern, resource.name)) list->found.push_back(resource.name);
    logCall("viFindRsrc " + expression + " count=" + std::to_string(list->found.size()));
    // With no match, no list is made and vi stays VI_NULL.
    if (list->found.empty()) return VI_ERROR_RSRC_NFOUND;
    copyText(desc, list->found.front());
    list->next = 1;
    if (retCnt) *retCnt = static_cast<ViUInt32>(list->found.size());
    ViFindList handle = addObject(std::move(list));
    if (vi) *vi = handle;
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viFindNext(ViFindList vi, ViChar desc[])
{
    auto list = findObject(vi, Kind::FindList);
    if (!list) {
        logCall("viFindNext -> invalid list");
        return VI_ERROR_INV_OBJECT;
    }
    // Locked so that two threads stepping through one list do not hand out the same name.
    std::lock_guard<std::mutex> guard(list->io);
    // Once past the end, the list stays there: every later call also gives VI_ERROR_RSRC_NFOUND.
    if (list->next >= list->found.size()) {
        logCall("viFindNext -> none");
        return VI_ERROR_RSRC_NFOUND;
    }
    // The post-increment hands out the current name and moves on. The log line below names the one
    // just given.
    copyText(desc, list->found[list->next++]);
    logCall("viFindNext " + list->found[list->next - 1]);
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                    ViPUInt16 intfNum)
{
    const std::string name = rsrcName ? rsrcName : "";
    logCall("viParseRsrc " + name);
    if (!findObject(rmSesn, Kind::ResourceManager)) return VI_ERROR_INV_OBJECT;
    // Only the interface prefix is parsed. The rest of the name is not checked, and a matching
    // prefix succeeds even for a name not in the file.
    static const std::pair<const char*, ViUInt16> interfaces[] = {
        {"GPIB-VXI", VI_INTF_GPIB_VXI}, {"GPIB", VI_INTF_GPIB}, {"VXI", VI_INTF_VXI},
        {"ASRL", VI_INTF_ASRL},         {"PXI", VI_INTF_PXI},   {"TCPIP", VI_INTF_TCPIP},
        {"USB", VI_INTF_USB},
    };
    for (const auto& [prefix, type] : interfaces) {
        std::size_t length = std::strlen(prefix);
        if (name.size() >= length && sameText(name.substr(0, length), prefix)) {
            const char* number = name.c_str() + length;
            // The prefix must be followed by a digit, ':' or the end, so "GPIB-VXI0" is not taken
            // as GPIB and "USBX" is rejected.
            if (*number && !std::isdigit(static_cast<unsigned char>(*number)) && *number != ':') continue;
            if (intfType) *intfType = type;
            // atoi reads the leading digits: "GPIB12::5::INSTR" gives 12, and "ASRL::1" or "VXI"
            // gives 0.
            if (intfNum) *intfNum = static_cast<ViUInt16>(std::atoi(number));
            return VI_SUCCESS;
        }
    }
    return VI_ERROR_INV_RSRC_NAME;
}

STANDIN_EXPORT ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                               ViPSession vi)
{
    const std::string asked = name ? name : "";
    // The mode and timeout arguments are only logged; the connect itself uses CONNECT_TIMEOUT_MS.
    const std::string call =
        "viOpen " + asked + " mode=" + std::to_string(mode) + " timeout=" + std::to_string(timeout);
    if (vi) *vi = VI_NULL;
    if (!findObject(sesn, Kind::ResourceManager) || !vi) {
        logCall(call + " -> invalid session");
        return VI_ERROR_INV_OBJECT;
    }
    // The first listed resource of that name decides. If its unit does not accept the connection,
    // the call fails without trying later lines.
    for (const Resource& resource : readConfiguration().resources) {
        if (!sameResource(resource.name, asked)) continue;
        int fd = connectTo(resource);
        if (fd < 0) {
            logCall(call + " -> unit absent");
            // A listed resource whose unit is not listening counts as not found, the same status
            // as an unlisted name.
            return VI_ERROR_RSRC_NFOUND;
        }
        auto session = std::make_shared<Object>();
        session->kind = Kind::Instrument;
        // The owner field lets viClose of the manager close this session too.
        session->owner = sesn;
        session->name = resource.name;
        session->socket = fd;
        *vi = addObject(std::move(session));
        logCall(call + " -> " + resource.name);
        return VI_SUCCESS;
    }
    logCall(call + " -> not found");
    return VI_ERROR_RSRC_NFOUND;
}

STANDIN_EXPORT ViStatus viClose(ViObject vi)
{
    std::vector<std::shared_ptr<Object>> released; // destroyed with the table unlocked
    std::string what;
    {
        std::lock_guard<std::mutex> guard(table().mutex);
        auto& objects = table().objects;
        auto entry = objects.find(vi);
        if (entry == objects.end()) {
            what = "<invalid " + std::to_string(vi) + ">";
        } else {
            const Object& object = *entry->second;
            what = object.kind == Kind::ResourceManager ? "<rm>"
                   : object.kind == Kind::FindList      ? "<findlist>"
                                                        : object.name;
            // Closing a resource manager closes everything opened through it.
            if (object.kind == Kind::ResourceManager) {
                // Collects every object whose owner is this manager. entry stays valid because a
                // map erase invalidates only the erased element, and a manager's own owner is
                // VI_NULL, which no handle equals.
                for (auto other = objects.begin(); other != objects.end();) {
                    if (other->second->owner == vi) {
                        released.push_back(other->second);
                        other = objects.erase(other);
                    } else {
                        ++other;
                    }
                }
            }
            // The object itself is removed last; any objects it owned were already taken out
            // above.
            released.push_back(entry->second);
            objects.erase(vi);
        }
    }
    logCall("viClose " + what);
    // Succeeds exactly when the handle existed; an unknown handle gives VI_ERROR_INV_OBJECT.
    return released.empty() ? VI_ERROR_INV_OBJECT : VI_SUCCESS;
}

// -------------------------------------------------------------------------------------------------
// Attributes and status texts

STANDIN_EXPORT ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue)
{
    auto session = findObject(vi, Kind::Instrument);
    ViStatus status = VI_SUCCESS;
    if (!session) {
        // A manager or find-list handle has no attributes here and gives VI_ERROR_NSUP_ATTR; an
        // unknown handle gives VI_ERROR_INV_OBJECT.
        status = anyObject(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    } else {
        // An attribute change waits for any read or write in progress on the same session.
        std::lock_guard<std::mutex> guard(session->io);
        switch (attrName) {
        case VI_ATTR_TMO_VALUE:
            // VI_TMO_INFINITE is stored like any other value. viRead and viWrite compare against
            // it to wait without limit.
            session->timeout = static_cast<ViUInt32>(attrValue);
            break;
        case VI_ATTR_TERMCHAR:
            // A termination character wider than one byte is refused, and the old one is kept.
            if (attrValue > 0xFF)
                status = VI_ERROR_NSUP_ATTR_STATE;
            else
                session->termChar = static_cast<ViUInt8>(attrValue);
            break;
        case VI_ATTR_TERMCHAR_EN:
            session->termCharEnabled = attrValue != 0;
            break;
        case VI_ATTR_SEND_END_EN:
            session->sendEnd = attrValue != 0;
            break;
        case VI_ATTR_ASRL_BAUD:
            session->baud = static_cast<ViUInt32>(attrValue);
            break;
        case VI_ATTR_RD_BUF_OPER_MODE:
            session->readBufferMode = static_cast<ViUInt16>(attrValue);
            break;
        default:
            // Any other attribute is refused, including VI_ATTR_RSRC_NAME, which viGetAttribute
            // does report.
            status = VI_ERROR_NSUP_ATTR;
            break;
        }
    }
    // Logged after the change, with the status appended only on failure.
    logCall("viSetAttribute " + describe(vi) + " " + hex(attrName) + " " + std::to_string(attrValue) +
            (status == VI_SUCCESS ? std::string() : " -> " + hex(static_cast<ViUInt32>(status))));
    return status;
}

STANDIN_EXPORT ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue)
{
    // Logged before any check, so calls on unknown handles also appear in the log.
    logCall("viGetAttribute " + describe(vi) + " " + hex(attrName));
    auto session = findObject(vi, Kind::Instrument);
    if (!session) return anyObject(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    // A null result pointer is refused before the session is locked.
    if (!attrValue) return VI_ERROR_NSUP_ATTR_STATE;
    std::lock_guard<std::mutex> guard(session->io);
    switch (attrName) {
    // Each attribute is written with its own width, so the caller must pass storage of that type.
    // VI_ATTR_RSRC_NAME below needs VI_FIND_BUFLEN bytes.
    case VI_ATTR_TMO_VALUE:
        *static_cast<ViUInt32*>(attrValue) = session->timeout;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        *static_cast<ViUInt8*>(attrValue) = session->termChar;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        *static_cast<ViBoolean*>(attrValue) = session->termCharEnabled ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        *static_cast<ViBoolean*>(attrValue) = session->sendEnd ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BAUD:
        *static_cast<ViUInt32*>(attrValue) = session->baud;
        return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
        *static_cast<ViUInt16*>(attrValue) = session->readBufferMode;
        return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME:
        copyText(static_cast<ViChar*>(attrValue), session->name);
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

STANDIN_EXPORT ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[])
{
    logCall("viStatusDesc " + hex(static_cast<ViUInt32>(status)));
    // vi is not checked, so descriptions work without any open session.
    if (!desc) return VI_ERROR_INV_OBJECT;
    if (const char* text = statusDescription(status)) {
        copyText(desc, text);
        return VI_SUCCESS;
    }
    // An unknown code still gets a text with its value in hex, along with the warning status.
    copyText(desc, "Unknown status code " + hex(static_cast<ViUInt32>(status)) + ".");
    return VI_WARN_UNKNOWN_STATUS;
}

// -------------------------------------------------------------------------------------------------
// Reads and writes

STANDIN_EXPORT ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    // retCnt is cleared first, so every failure reports zero bytes.
    if (retCnt) *retCnt = 0;
    auto session = findObject(vi, Kind::Instrument);
    if (!session) {
        logCall("viRead " + describe(vi) + " -> invalid session");
        return VI_ERROR_INV_OBJECT;
    }
    std::lock_guard<std::mutex> guard(session->io);
    // One deadline covers the whole call, so several partial receipts together still stay within
    // the timeout.
    const bool infinite = session->timeout == VI_TMO_INFINITE;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(infinite ? 0 : session->timeout);

    // Hands over the first 'size' pending bytes.
    auto deliver = [&](std::size_t size) {
        // Never more than cnt bytes are handed over; the rest stays in pending.
        size = std::min<std::size_t>(size, cnt);
        if (size) std::memcpy(buf, session->pending.data(), size);
        session->pending.erase(0, size);
        if (retCnt) *retCnt = static_cast<ViUInt32>(size);
        return size;
    };
    // Delivers the bytes, then logs the status and the escaped bytes handed over.
    auto finish = [&](ViStatus status, std::size_t size) {
        std::size_t handed = deliver(size);
        logCall("viRead " + session->name + " count=" + std::to_string(cnt) + " -> " +
                hex(static_cast<ViUInt32>(status)) + " " +
                escaped(reinterpret_cast<const char*>(buf), handed));
        return status;
    };

    for (;;) {
        // Only the first cnt bytes are scanned. A line end ends every read, whether or not
        // termination is enabled, and it is tested before termChar, so with termChar '\n' enabled
        // the status is VI_SUCCESS. For example, pending "1.23\nXY" with cnt 100 hands over
        // "1.23\n" and keeps "XY".
        for (std::size_t i = 0; i < session->pending.size() && i < cnt; ++i) {
            const char c = session->pending[i];
            if (c == '\n') return finish(VI_SUCCESS, i + 1);
            if (session->termCharEnabled && static_cast<ViUInt8>(c) == session->termChar)
                return finish(VI_SUCCESS_TERM_CHAR, i + 1);
        }
        // When cnt bytes arrive without an ending, pending "abcdef" with cnt 3 hands over "abc"
        // with VI_SUCCESS_MAX_CNT. A cnt of 0 returns at once with no bytes.
        if (session->pending.size() >= cnt) return finish(VI_SUCCESS_MAX_CNT, cnt);

        pollfd wait{session->socket, POLLIN, 0};
        int ready = ::poll(&wait, 1, remainingMs(deadline, infinite));
        // A signal interrupted the wait, so the poll is repeated with the time left.
        if (ready < 0 && errno == EINTR) continue;
        // On a timeout, whatever arrived is still handed over, up to cnt, with VI_ERROR_TMO.
        if (ready == 0) return finish(VI_ERROR_TMO, session->pending.size());
        char chunk[4096];
        // Up to 4096 bytes per receive are appended to pending, and the scan above starts again
        // from its beginning.
        ssize_t received = ::recv(session->socket, chunk, sizeof chunk, 0);
        // EAGAIN can come from the non-blocking socket even after poll, so the loop waits again.
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A recv of 0 means the unit closed the connection. Any pending bytes are handed over with
        // VI_ERROR_CONN_LOST.
        if (received <= 0) return finish(VI_ERROR_CONN_LOST, session->pending.size());
        session->pending.append(chunk, static_cast<std::size_t>(received));
    }
}

STANDIN_EXPORT ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    auto session = findObject(vi, Kind::Instrument);
    if (!session) {
        logCall("viWrite " + describe(vi) + " count=" + std::to_string(cnt) + " -> invalid session");
        return VI_ERROR_INV_OBJECT;
    }
    std::lock_guard<std::mutex> guard(session->io);
    // The whole buffer is logged before sending, so a failed write still shows every byte it was
    // given.
    logCall("viWrite " + session->name + " count=" + std::to_string(cnt) + " " +
            escaped(reinterpret_cast<const char*>(buf), cnt));
    const bool infinite = session->timeout == VI_TMO_INFINITE;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(infinite ? 0 : session->timeout);
    ViUInt32 sent = 0;
    while (sent < cnt) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, reported as
        // VI_ERROR_CONN_LOST, instead of a SIGPIPE that would end the process.
        ssize_t done = ::send(session->socket, buf + sent, cnt - sent, MSG_NOSIGNAL);
        if (done > 0) {
            sent += static_cast<ViUInt32>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        // The socket's send buffer is full, so the loop waits for room until the deadline.
        if (done < 0 && errno == EAGAIN) {
            pollfd wait{session->socket, POLLOUT, 0};
            // On a timeout, retCnt tells how many bytes went out before it.
            if (::poll(&wait, 1, remainingMs(deadline, infinite)) == 0) {
                if (retCnt) *retCnt = sent;
                return VI_ERROR_TMO;
            }
            continue;
        }
        // Any other error, or a send of 0 bytes, ends the write as a lost connection.
        if (retCnt) *retCnt = sent;
        return VI_ERROR_CONN_LOST;
    }
    if (retCnt) *retCnt = sent;
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viClear(ViSession vi)
{
    logCall("viClear " + describe(vi));
    auto session = findObject(vi, Kind::Instrument);
    if (!session) return VI_ERROR_INV_OBJECT;
    std::lock_guard<std::mutex> guard(session->io);
    // Drops only the bytes already received. Data still waiting on the socket is read by the next
    // viRead.
    session->pending.clear();
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viFlush(ViSession vi, ViUInt16 mask)
{
    logCall("viFlush " + describe(vi) + " " + std::to_string(mask));
    // viFlush and viSetBuf only check the handle; no buffer of theirs exists here to act on.
    return findObject(vi, Kind::Instrument) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

STANDIN_EXPORT ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    logCall("viSetBuf " + describe(vi) + " " + std::to_string(mask) + " " + std::to_string(size));
    return findObject(vi, Kind::Instrument) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

STANDIN_EXPORT ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                               ViConstKeyId requestedKey, ViChar accessKey[])
{
    logCall("viLock " + describe(vi));
    if (!findObject(vi, Kind::Instrument)) return VI_ERROR_INV_OBJECT;
    // No lock is taken: the requested key is echoed back as the access key, or left empty when
    // none was given.
    copyText(accessKey, requestedKey ? requestedKey : "");
    return VI_SUCCESS;
}

STANDIN_EXPORT ViStatus viUnlock(ViSession vi)
{
    logCall("viUnlock " + describe(vi));
    return findObject(vi, Kind::Instrument) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

// -------------------------------------------------------------------------------------------------
// Everything else: exported, logged, not supported by these resources.

#define STANDIN_UNSUPPORTED(name, params)                                                                    \
    STANDIN_EXPORT ViStatus name params                                                                      \
    {                                                                                                        \
        logCall(#name);                                                                                      \
        return VI_ERROR_NSUP_OPER;                                                                           \
    }

// Entry points without a status result are only logged.
#define STANDIN_NO_RESULT(name, params)                                                                      \
    STANDIN_EXPORT void name params                                                                          \
    {                                                                                                        \
        logCall(#name);                                                                                      \
    }

// Each line defines an exported entry point that only logs its name and returns
// VI_ERROR_NSUP_OPER.
STANDIN_UNSUPPORTED(viTerminate, (ViObject vi, ViUInt16 degree, ViJobId jobId))
STANDIN_UNSUPPORTED(viEnableEvent,
                    (ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context))
STANDIN_UNSUPPORTED(viDisableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism))
STANDIN_UNSUPPORTED(viDiscardEvents, (ViSession vi, ViEventType eventType, ViUInt16 mechanism))
STANDIN_UNSUPPORTED(viWaitOnEvent, (ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                    ViPEventType outEventType, ViPEvent outContext))
STANDIN_UNSUPPORTED(viInstallHandler,
                    (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle))
STANDIN_UNSUPPORTED(viUninstallHandler,
                    (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle))
STANDIN_UNSUPPORTED(viReadAsync, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId))
STANDIN_UNSUPPORTED(viReadToFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt))
STANDIN_UNSUPPORTED(viWriteAsync, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId))
STANDIN_UNSUPPORTED(viWriteFromFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt))
STANDIN_UNSUPPORTED(viAssertTrigger, (ViSession vi, ViUInt16 protocol))
STANDIN_UNSUPPORTED(viReadSTB, (ViSession vi, ViPUInt16 status))
STANDIN_UNSUPPORTED(viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
STANDIN_UNSUPPORTED(viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
STANDIN_UNSUPPORTED(viPrintf, (ViSession vi, ViConstString writeFmt, ...))
STANDIN_UNSUPPORTED(viVPrintf, (ViSession vi, ViConstString writeFmt, ViVAList params))
STANDIN_UNSUPPORTED(viSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ...))
STANDIN_UNSUPPORTED(viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms))
STANDIN_UNSUPPORTED(viScanf, (ViSession vi, ViConstString readFmt, ...))
STANDIN_UNSUPPORTED(viVScanf, (ViSession vi, ViConstString readFmt, ViVAList params))
STANDIN_UNSUPPORTED(viSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ...))
STANDIN_UNSUPPORTED(viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList parms))
STANDIN_UNSUPPORTED(viQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...))
STANDIN_UNSUPPORTED(viVQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params))
STANDIN_UNSUPPORTED(viIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8))
STANDIN_UNSUPPORTED(viOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8))
STANDIN_UNSUPPORTED(viIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16))
STANDIN_UNSUPPORTED(viOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16))
STANDIN_UNSUPPORTED(viIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32))
STANDIN_UNSUPPORTED(viOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32))
STANDIN_UNSUPPORTED(viMoveIn8,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))
STANDIN_UNSUPPORTED(viMoveOut8,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))
STANDIN_UNSUPPORTED(viMoveIn16,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))
STANDIN_UNSUPPORTED(viMoveOut16,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))
STANDIN_UNSUPPORTED(viMoveIn32,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))
STANDIN_UNSUPPORTED(viMoveOut32,
                    (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))
STANDIN_UNSUPPORTED(viMove,
                    (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                     ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength))
STANDIN_UNSUPPORTED(viMoveAsync, (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                  ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                  ViBusSize srcLength, ViPJobId jobId))
STANDIN_UNSUPPORTED(viMapAddress, (ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                                   ViBoolean access, ViAddr suggested, ViPAddr address))
STANDIN_UNSUPPORTED(viUnmapAddress, (ViSession vi))
STANDIN_NO_RESULT(viPeek8, (ViSession vi, ViAddr address, ViPUInt8 val8))
STANDIN_NO_RESULT(viPoke8, (ViSession vi, ViAddr address, ViUInt8 val8))
STANDIN_NO_RESULT(viPeek16, (ViSession vi, ViAddr address, ViPUInt16 val16))
STANDIN_NO_RESULT(viPoke16, (ViSession vi, ViAddr address, ViUInt16 val16))
STANDIN_NO_RESULT(viPeek32, (ViSession vi, ViAddr address, ViPUInt32 val32))
STANDIN_NO_RESULT(viPoke32, (ViSession vi, ViAddr address, ViUInt32 val32))
STANDIN_UNSUPPORTED(viMemAlloc, (ViSession vi, ViBusSize size, ViPBusAddress offset))
STANDIN_UNSUPPORTED(viMemFree, (ViSession vi, ViBusAddress offset))
STANDIN_UNSUPPORTED(viGpibControlREN, (ViSession vi, ViUInt16 mode))
STANDIN_UNSUPPORTED(viGpibControlATN, (ViSession vi, ViUInt16 mode))
STANDIN_UNSUPPORTED(viGpibSendIFC, (ViSession vi))
STANDIN_UNSUPPORTED(viGpibCommand, (ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt))
STANDIN_UNSUPPORTED(viGpibPassControl, (ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr))
STANDIN_UNSUPPORTED(viVxiCommandQuery, (ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response))
STANDIN_UNSUPPORTED(viAssertUtilSignal, (ViSession vi, ViUInt16 line))
STANDIN_UNSUPPORTED(viAssertIntrSignal, (ViSession vi, ViInt16 mode, ViUInt32 statusID))
STANDIN_UNSUPPORTED(viMapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode))
// The incomplete build leaves this one entry point out.
#ifndef OVELTO_STANDIN_INCOMPLETE
STANDIN_UNSUPPORTED(viUnmapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest))
#endif
