/*
 * Implements the simulated unit that the transports feed lines into. LineLog records each received
 * line under a mutex and wakes threads waiting for a line or a count. parseRequest splits a line
 * into header, arguments and query mark, and headerMatches compares a header with patterns that
 * have long, short and bracketed optional nodes. Unit keeps a handler table, an error queue,
 * identity strings, faults and restart state under one mutex. process splits a line at semicolons,
 * dispatches each part, joins the query answers and then logs the line. setFaults and restart call
 * the listeners registered with subscribe.
 */
#include "simchassis.h"

#include <algorithm>
#include <cctype>

namespace vexosim {

// ---- LineLog ----

void LineLog::add(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // The notify comes after the lock is released, so woken waiters need not block on the mutex at
    // once.
    changed_.notify_all();
}

// Clearing wakes nobody; waiters only see the log again after the next add.
void LineLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<std::string> LineLog::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LineLog::linesSince(std::size_t mark) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The mark is clamped to the size, so with 3 lines a mark of 5 yields an empty list.
    return std::vector<std::string>(lines_.begin() + std::ptrdiff_t(std::min(mark, lines_.size())),
                                    lines_.end());
}

std::size_t LineLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

bool LineLog::waitFor(const std::function<bool(const std::vector<std::string>&)>& condition, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked under the lock before waiting and on every wake, so a line already
    // present returns true at once; the result is false on timeout.
    return changed_.wait_for(lock, timeout, [&] { return condition(lines_); });
}

bool LineLog::waitForCount(std::size_t count, Ms timeout) const
{
    return waitFor([count](const std::vector<std::string>& lines) { return lines.size() >= count; }, timeout);
}

bool LineLog::waitForLine(const std::string& line, Ms timeout) const
{
    return waitFor(
        [&line](const std::vector<std::string>& lines) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeout);
}

// ---- parsing and matching ----

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Each char goes through unsigned char, because std::tolower with a negative value other than EOF
// is undefined.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

struct PatternNode {
    std::string longForm;  // lower case
    std::string shortForm; // lower case; empty when the node must be given whole
    // Set for nodes written inside brackets.
    bool optional = false;
};

// Example: "SYSTem:ERRor[:NEXT]" gives system/syst, error/err, and an optional next with no short
// form. A short form is kept only for mixed-case nodes and is the run before the first lower-case
// letter, e.g. "SYSTem" gives "syst".
std::vector<PatternNode> parsePattern(const std::string& pattern)
{
    std::vector<PatternNode> nodes;
    bool optional = false;
    std::string current;
    auto finish = [&] {
        if (current.empty()) return;
        PatternNode node;
        node.longForm = lower(current);
        node.optional = optional;
        bool hasUpper =
            std::any_of(current.begin(), current.end(), [](unsigned char c) { return std::isupper(c) != 0; });
        bool hasLower =
            std::any_of(current.begin(), current.end(), [](unsigned char c) { return std::islower(c) != 0; });
        if (hasUpper && hasLower) {
            std::size_t n = 0;
            while (n < current.size() && !std::islower(static_cast<unsigned char>(current[n])))
                ++n;
            node.shortForm = lower(current.substr(0, n));
        }
        nodes.push_back(node);
        current.clear();
    };
    for (char c : pattern) {
        if (c == ':') {
            finish();
        } else if (c == '[') {
            finish();
            optional = true;
        } else if (c == ']') {
            finish();
            optional = false;
        } else {
            current += c;
        }
    }
    finish();
    return nodes;
}

// Empty segments are dropped, so a leading ':' as in ":syst:err" is ignored and case never
// matters.
std::vector<std::string> splitHeader(const std::string& header)
{
    std::vector<std::string> nodes;
    std::string current;
    for (char c : header) {
        if (c == ':') {
            if (!current.empty()) nodes.push_back(lower(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) nodes.push_back(lower(current));
    return nodes;
}

// Matching recurses: it first tries to consume the header node, then, for an optional node, tries
// skipping it. It succeeds only when pattern and header run out together, so "syst" fails against
// SYSTem:ERRor and an extra trailing node fails too.
bool matchNodes(const std::vector<PatternNode>& pattern, std::size_t p,
                const std::vector<std::string>& header, std::size_t h)
{
    if (p == pattern.size()) return h == header.size();
    const PatternNode& node = pattern[p];
    if (h < header.size() &&
        (header[h] == node.longForm || (!node.shortForm.empty() && header[h] == node.shortForm)) &&
        matchNodes(pattern, p + 1, header, h + 1))
        return true;
    return node.optional && matchNodes(pattern, p + 1, header, h);
}

} // namespace

Request parseRequest(const std::string& line)
{
    Request request;
    request.line = line;
    // Any run of trailing "\r" and "\n" is removed; this copy is what the log keeps.
    while (!request.line.empty() && (request.line.back() == '\n' || request.line.back() == '\r'))
        request.line.pop_back();
    std::string text = trim(request.line);
    request.query = !text.empty() && text.back() == '?';
    std::size_t end = 0;
    // The header runs to the first blank or '?', so "z?" gives header "z".
    while (end < text.size() && !isBlank(text[end]) && text[end] != '?')
        ++end;
    request.header = text.substr(0, end);
    std::string rest = text.substr(end);
    // When the text ends in '?', the header stopped at or before it, so rest always ends with that
    // '?' here. Example: "bb 2a,2 ?" leaves rest " 2a,2 ?", which becomes args "2a,2".
    if (request.query) rest.pop_back();
    request.args = trim(rest);
    return request;
}

bool headerMatches(const std::string& pattern, const std::string& header)
{
    std::vector<std::string> nodes = splitHeader(header);
    // A header with no nodes, such as "" or ":", never matches any pattern.
    if (nodes.empty()) return false;
    return matchNodes(parsePattern(pattern), 0, nodes, 0);
}

// ---- Unit ----

Unit::Unit(std::string cpu, std::string version) : cpu_(std::move(cpu)), version_(std::move(version))
{
    onQuery("SYSTem:ERRor[:NEXT]", [](Unit& unit, const Request&) { return unit.popError(); });
    // This handler locks the unit itself; dispatch runs handlers with the mutex released, so this
    // is allowed.
    on("SYSTem:VERBose", [](Unit& unit, const Request& request) -> Answer {
        std::lock_guard<std::mutex> lock(unit.mutex_);
        if (request.query) return std::string(unit.verbose_ ? "1" : "0");
        std::string value = lower(request.args);
        // Any value other than "0" or "off", including an empty one, turns verbose on.
        unit.verbose_ = !(value == "0" || value == "off");
        return std::nullopt;
    });
    onQuery("SYSTem:CPU", [](Unit& unit, const Request&) { return unit.cpu(); });
    onQuery("SYSTem:VERSion", [](Unit& unit, const Request&) { return unit.version(); });
    onCommand("*CLS", [](Unit& unit, const Request&) { unit.clearErrors(); });
}

Unit::~Unit() = default;

// Entries are replaced by equal pattern text, not by what the patterns match: "syst:cpu" would sit
// beside "SYSTem:CPU" and win by being newer.
void Unit::on(const std::string& pattern, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_.erase(std::remove_if(table_.begin(), table_.end(),
                                [&](const Entry& entry) { return entry.pattern == pattern; }),
                 table_.end());
    table_.push_back({pattern, std::move(handler)});
}

void Unit::onQuery(const std::string& pattern, std::function<std::string(Unit&, const Request&)> handler)
{
    // The query form of this header runs the handler; the command form queues -113 and answers
    // nothing.
    on(pattern, [handler = std::move(handler)](Unit& unit, const Request& request) -> Answer {
        if (!request.query) {
            unit.pushError(-113, "Undefined header");
            return std::nullopt;
        }
        return handler(unit, request);
    });
}

void Unit::onCommand(const std::string& pattern, std::function<void(Unit&, const Request&)> handler)
{
    // The command form runs the handler; the query form queues -113, and a command never answers.
    on(pattern, [handler = std::move(handler)](Unit& unit, const Request& request) -> Answer {
        if (request.query) {
            unit.pushError(-113, "Undefined header");
            return std::nullopt;
        }
        handler(unit, request);
        return std::nullopt;
    });
}

void Unit::setAnswer(const std::string& pattern, std::string answer)
{
    onQuery(pattern, [answer = std::move(answer)](Unit&, const Request&) { return answer; });
}

void Unit::setFallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

// A '"' toggles quoting and is kept in the part. The result always has at least one element:
// "a;;b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string> splitCommands(const std::string& line)
{
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

Answer Unit::process(const std::string& line)
{
    const std::string received = parseRequest(line).line;
    const std::vector<std::string> parts = splitCommands(received);
    Answer answers;
    for (const std::string& part : parts) {
        // Empty parts are skipped only when there are several, so a single empty line still
        // reaches dispatch, which ignores it.
        if (parts.size() > 1 && trim(part).empty()) continue;
        Request request = parseRequest(part);
        Answer answer = dispatch(request);
        // Only queries contribute: "syst:cpu?;syst:vers ?" gives "719;3.1", and any value a
        // command handler returns is dropped.
        if (request.query && answer) answers = answers ? *answers + ";" + *answer : *answer;
    }
    // Logged once handled, so that a test woken by the log sees the line's effect.
    log_.add(received);
    return answers;
}

Answer Unit::dispatch(const Request& request)
{
    if (request.header.empty()) return std::nullopt;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The table is searched from its end, so the newest matching registration wins.
        for (auto entry = table_.rbegin(); entry != table_.rend(); ++entry) {
            if (headerMatches(entry->pattern, request.header)) {
                handler = entry->handler;
                break;
            }
        }
        // The fallback is used only when no pattern matches.
        if (!handler) handler = fallback_;
    }
    if (!handler) {
        pushError(-113, "Undefined header");
        return std::nullopt;
    }
    // The handler was copied under the lock and runs after it is released, so it may call Unit
    // methods that take mutex_.
    return handler(*this, request);
}

std::string Unit::cpu() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cpu_;
}

std::string Unit::version() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

void Unit::setCpu(std::string cpu)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cpu_ = std::move(cpu);
}

void Unit::setVersion(std::string version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = std::move(version);
}

bool Unit::verbose() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return verbose_;
}

void Unit::pushError(int code, const std::string& text)
{
    pushRawError(std::to_string(code) + ",\"" + text + "\"");
}

void Unit::pushRawError(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(answer));
}

std::string Unit::popError()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue answers the no-error entry and stays empty.
    if (errors_.empty()) return "0,\"No Error\"";
    std::string answer = std::move(errors_.front());
    errors_.pop_front();
    return answer;
}

std::size_t Unit::errorCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_.size();
}

void Unit::clearErrors()
{
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
}

Faults Unit::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Unit::setFaults(const Faults& faults)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = faults;
    }
    notifyListeners();
}

void Unit::restart(Ms away)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Clock::time_point until = Clock::now() + away;
        // The away time only ever moves later, so overlapping restarts extend it; every call still
        // counts and clears back_.
        if (until > awayUntil_) awayUntil_ = until;
        back_ = false;
        ++restarts_;
    }
    notifyListeners();
}

bool Unit::isAway() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !back_;
}

int Unit::restartCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

bool Unit::waitUntilBack(Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return backChanged_.wait_for(lock, timeout, [this] { return back_; });
}

Clock::time_point Unit::awayUntil() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return awayUntil_;
}

bool Unit::waitDropped(Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // True once markDropped has run after the latest restart, and it stays true until restart is
    // called again.
    return backChanged_.wait_for(lock, timeout, [this] { return droppedFor_ == restarts_; });
}

void Unit::markDropped()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        droppedFor_ = restarts_;
    }
    backChanged_.notify_all();
}

void Unit::markBack()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Called too early, this changes nothing, so the caller has to try again once awayUntil_
        // has passed.
        if (Clock::now() < awayUntil_) return;
        back_ = true;
    }
    backChanged_.notify_all();
}

int Unit::subscribe(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Ids are handed out in rising order and never reused, so unsubscribe removes only that
    // listener.
    int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Unit::unsubscribe(int id)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [id](const auto& entry) { return entry.first == id; }),
                     listeners_.end());
}

void Unit::notifyListeners()
{
    // Listeners run with listenersMutex_ held but not mutex_, so they may read the unit; they must
    // not call subscribe or unsubscribe, which take the same mutex.
    std::lock_guard<std::mutex> lock(listenersMutex_);
    for (auto& entry : listeners_)
        entry.second();
}

} // namespace vexosim
