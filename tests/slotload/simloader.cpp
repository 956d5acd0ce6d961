/*
 * Simulates a module's boot loader on a `ModuleChassis`: `ModuleLoaders` hooks each loader command
 * on the chassis, finds or creates the `ModuleLoader` of the selected slot's module, and hands the
 * request to its `handle`. `handle` works under the loader's mutex on a snapshot of the module
 * state, updates the programming session (target, erase, records, end record) and starts a step
 * through `begin`, which writes the crash state at once or leaves it busy (5) until a due time. A
 * crash-state query first settles any step that is due. A session runs unlock and boot, the crash
 * key, the erases, the record lines, the validation, then noboot or lock, and the mode listener is
 * called after the lock is released.
 */
#include "simloader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vexosim {

namespace {

std::string lower(std::string text)
{
    // The `unsigned char` parameter keeps `std::tolower` defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    // Only blanks and tabs are stripped, so "  7316\t" gives "7316" and a line of blanks gives an
    // empty text.
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The leading decimal number of a text, 0 without one ("3.2" gives 3, "507" 507).
long leadingNumber(const std::string& text)
{
    // Base 10 only, so a hexadecimal text such as "0x5" reads as 0.
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string unquoted(const std::string& text)
{
    std::string value = trim(text);
    // One pair of surrounding quotes is removed after trimming, so ` "abc" ` gives abc; a lone
    // quote is kept because the size must be at least 2.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Compared with the trimmed arguments of "z:unlock" and "z:boot", character for character.
const std::string accessCode = "7316";

} // namespace

ModuleLoader::ModuleLoader(std::shared_ptr<SimModule> module) : module_(std::move(module)) {}

void ModuleLoader::setBusyTime(Step step, Ms time)
{
    // Every knob and reading takes `mutex_`, because `handle` runs on a transport's thread while
    // the test calls these.
    std::lock_guard<std::mutex> lock(mutex_);
    busyTimes_[step] = time;
}

void ModuleLoader::setOutcome(Step step, std::optional<int> crashState)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry holding nullopt means busy for ever after the step; no entry at all means the step
    // keeps its own end state.
    outcomes_[step] = crashState;
}

void ModuleLoader::refuseLine(int index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Indices count every "z:crash:prg" since the last erase, empty records included, because
    // `lineIndex_` restarts at each erase.
    refusedLines_.push_back(index);
}

void ModuleLoader::setOutputsAnswer(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    outputsAnswer_ = std::move(answer);
}

void ModuleLoader::setPowerAnswer(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    powerAnswer_ = std::move(answer);
}

void ModuleLoader::setFloat(const std::string& reg, std::string value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowercased like the query keys in `handle`, so "5A" and "5a" name the same register.
    floats_[lower(reg)] = std::move(value);
}

void ModuleLoader::setNewAppVersion(std::string version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    newAppVersion_ = std::move(version);
}

void ModuleLoader::setModeListener(std::function<void(bool)> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modeListener_ = std::move(listener);
}

std::vector<std::string> ModuleLoader::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::string ModuleLoader::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_.bytes();
}

std::string ModuleLoader::flashed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flashed_;
}

std::string ModuleLoader::core() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return core_;
}

int ModuleLoader::validations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return validations_;
}

std::vector<std::string> ModuleLoader::fetches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fetches_;
}

int ModuleLoader::erases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erases_;
}

int ModuleLoader::reloads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
}

std::map<std::string, std::string> ModuleLoader::floats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return floats_;
}

std::map<std::string, std::string> ModuleLoader::storedFloats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return storedFloats_;
}

int ModuleLoader::boots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boots_;
}

bool ModuleLoader::unlockedForBoot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bootUnlocked_;
}

void ModuleLoader::setCrash(int state)
{
    // Called with `mutex_` held; the state itself lives in the shared `SimModule`.
    module_->update([state](SimModule::State& s) { s.crashState = state; });
}

void ModuleLoader::settle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A step marked never stays pending, so the crash state keeps reading busy (5).
    if (pending_ && !pending_->never && Clock::now() >= pending_->due) {
        setCrash(pending_->state);
        pending_.reset();
    }
}

// With the lock held.
int ModuleLoader::crashNow()
{
    if (pending_) {
        // Unlike `settle`, reports Busy while a step is still running, so a command arriving then
        // is refused.
        if (pending_->never || Clock::now() < pending_->due) return Busy;
        setCrash(pending_->state);
        pending_.reset();
    }
    return module_->state().crashState;
}

// With the lock held: the step runs for its busy time and ends in `endState` (or its fault knob's).
void ModuleLoader::begin(Step step, int endState)
{
    bool never = false;
    // The fault knob replaces the end state; a nullopt knob keeps the module busy whatever the
    // busy time.
    if (auto outcome = outcomes_.find(step); outcome != outcomes_.end()) {
        if (outcome->second)
            endState = *outcome->second;
        else
            never = true;
    }
    Ms busy{0};
    if (auto time = busyTimes_.find(step); time != busyTimes_.end()) busy = time->second;
    // Example: Erase with no busy time ends in 0 at once; with 200 ms it reads 5 for 200 ms and
    // then 0 at the next poll or command.
    if (!never && busy.count() <= 0) {
        // Dropped so that an older pending step cannot later overwrite this state.
        pending_.reset();
        setCrash(endState);
        return;
    }
    setCrash(Busy);
    pending_ = Pending{endState, Clock::now() + busy, never};
}

std::string ModuleLoader::cpuKey(int slot) const
{
    // The CPU card at slot 0 always uses 0x5831; in another slot a CPU type of "1" gives 0x6927
    // and "5" gives 0x5831.
    if (slot != 0 && leadingNumber(module_->state().cpuType) <= 1) return "0x6927";
    return "0x5831";
}

std::string ModuleLoader::coreKey() const
{
    // Looks for "832" anywhere in the decimal code, so 512 gives 0x3164 and 832 gives 0x6927.
    return std::to_string(module_->state().code).find("832") != std::string::npos ? "0x6927" : "0x3164";
}

std::string ModuleLoader::eraseKey() const
{
    // Only a core whose key is 0x3164 erases under 0x3164; the CPU and an 832 core erase under
    // 0x5831.
    if (target_ == Target::Core && coreKey() == "0x3164") return "0x3164";
    return "0x5831";
}

Answer ModuleLoader::handle(Unit& unit, const Request& request, int slot)
{
    // Only the header is lowercased here; keys and registers are lowercased where they are
    // compared.
    const std::string header = lower(request.header);
    const std::string args = trim(request.args);
    // Copied out under the lock and called after it is released, so the listener may call back
    // into this loader.
    std::function<void(bool)> listener;
    bool enteredLoader = false;
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy, so updates made further on in this call do not show in it.
        const SimModule::State state = module_->state();
        const bool is832 = std::to_string(state.code).find("832") != std::string::npos;

        if (header == "z:unlock") {
            if (args == accessCode)
                bootUnlocked_ = true;
            else
                unit.pushError(-221, "Settings conflict");
        } else if (header == "z:boot") {
            // The chassis's own CPU card (slot 0) boots without the unlock.
            if (args != accessCode ||
                (slot != 0 && leadingNumber(state.loaderVersion) > 300 && !bootUnlocked_)) {
                unit.pushError(-221, "Settings conflict");
            } else if (!state.inLoader) {
                module_->update([](SimModule::State& s) { s.inLoader = true; });
                target_ = Target::None;
                ++boots_;
                begin(Step::Boot, 9);
                listener = modeListener_;
                enteredLoader = true;
            }
        } else if (header == "z:noboot") {
            if (state.inLoader) {
                // The new application version applies only if a CPU validation happened since
                // entering the loader and a version was set.
                const std::string version = programValidated_ ? newAppVersion_ : std::string();
                module_->update([&version](SimModule::State& s) {
                    s.inLoader = false;
                    if (!version.empty()) s.appVersion = version;
                });
                programValidated_ = false;
                target_ = Target::None;
                begin(Step::Noboot, 9);
                listener = modeListener_;
            }
        } else if (header == "z:lock") {
            bootUnlocked_ = false;
            target_ = Target::None;
            begin(Step::Lock, 9);
        } else if (header == "z:crash") {
            if (args == "0") {
                // Cancels even a step that is still busy and locks at once.
                pending_.reset();
                target_ = Target::None;
                setCrash(9);
            } else {
                // The key is accepted only from the locked state, not while busy or after an error
                // state.
                const bool locked = crashNow() == 9;
                std::string key;
                Target target = Target::None;
                if (state.inLoader) {
                    key = cpuKey(slot);
                    target = Target::Cpu;
                } else if (state.hasCore) {
                    key = coreKey();
                    target = Target::Core;
                }
                // Keys are compared in lower case, so "0X5831" is accepted; a module neither in
                // its loader nor with a core has no key and is always refused.
                if (!locked || key.empty() || lower(args) != key) {
                    unit.pushError(-221, "Settings conflict");
                } else {
                    target_ = target;
                    unlockKey_ = key;
                    // Each accepted key starts a fresh session: erase, sectors and end record are
                    // forgotten.
                    erased_ = false;
                    erasedSectors_.clear();
                    endReceived_ = false;
                    begin(Step::Unlock, 0);
                }
            }
        } else if (header == "z:crash:fetch") {
            // `fetch_` is kept in lower case for the checks; `fetches_` records the arguments as
            // sent.
            fetch_ = lower(args);
            fetches_.push_back(args);
        } else if (header == "z:crash:erase") {
            // Unlocked, and not busy: a failed step may be taken up again by a new erase.
            const int now = crashNow();
            // A refused erase still runs: it ends in state 1 after its busy time.
            bool ok = target_ != Target::None && now != Busy && now != 9 && lower(args) == eraseKey();
            if (ok && target_ == Target::Cpu && unlockKey_ == "0x6927") ok = fetch_ == "0x10000";
            if (ok && target_ == Target::Core && is832) {
                ok = fetch_ == "0x20000" || fetch_ == "0x30000";
                // Each sector counts once, so erasing 0x20000 twice does not complete an 832
                // core's erase.
                if (ok &&
                    std::find(erasedSectors_.begin(), erasedSectors_.end(), fetch_) == erasedSectors_.end())
                    erasedSectors_.push_back(fetch_);
            }
            ++erases_;
            // Every erase, refused or not, clears the records, the image and the line count.
            records_.clear();
            image_.clear();
            endReceived_ = false;
            lineIndex_ = 0;
            // An 832 core is erased only once both 0x20000 and 0x30000 are in `erasedSectors_`.
            erased_ = ok && (target_ != Target::Core || !is832 || erasedSectors_.size() == 2);
            begin(Step::Erase, ok ? 0 : 1);
        } else if (header == "z:crash:prg") {
            const std::string record = unquoted(request.args);
            const int index = lineIndex_++;
            // Records are kept even when refused, so `records()` shows all that was sent.
            records_.push_back(record);
            // Requiring state 0 means that after one refused line (state 2) every later line is
            // refused too.
            bool ok = target_ != Target::None && erased_ && crashNow() == 0;
            if (ok && target_ == Target::Core && is832) ok = fetch_ == "0x20000";
            if (ok) ok = std::find(refusedLines_.begin(), refusedLines_.end(), index) == refusedLines_.end();
            // An empty record passes without touching the image but still uses an index.
            if (ok && !record.empty()) ok = image_.take(record);
            if (ok && isHexEndRecord(record)) endReceived_ = true;
            begin(Step::Line, ok ? 0 : 2);
        } else if (header == "z:crash:valid") {
            const bool ok =
                target_ != Target::None && endReceived_ && crashNow() == 0 && lower(args) == eraseKey();
            if (ok) {
                if (target_ == Target::Cpu) {
                    flashed_ = image_.bytes();
                    programValidated_ = true;
                } else {
                    core_ = image_.bytes();
                }
                ++validations_;
            }
            // Cleared whatever the outcome, so programming again needs a new crash key.
            target_ = Target::None;
            begin(Step::Validate, ok ? 9 : 3);
        } else if (header == "outp") {
            if (request.query) answer = outputsAnswer_;
        } else if (header == "power") {
            if (request.query) answer = powerAnswer_;
        } else if (header == "z:vc") {
            if (request.query)
                answer = state.coreVersion;
            else
                module_->update([&args](SimModule::State& s) { s.coreVersion = args; });
        } else if (header == "rst") {
            target_ = Target::None;
            begin(Step::Reset, 9);
        } else if (header == "bb") {
            if (request.query)
                answer = state.appVersion;
            else if (args == "2") {
                ++reloads_;
                begin(Step::Reload, 9);
            } else
                unit.pushError(-224, "Illegal parameter value");
        } else if (header == "bb2") {
            ++reloads_;
            begin(Step::Reload, 9);
        } else if (header == "bb11") {
            // Copies the current floats, written or preset.
            storedFloats_ = floats_;
        } else if (header == "z:float") {
            if (request.query) {
                auto value = floats_.find(lower(args));
                if (value == floats_.end())
                    unit.pushError(-224, "Illegal parameter value");
                else
                    answer = value->second;
            } else {
                // Splits at the first comma: "5A, 2.5" stores "2.5" under "5a"; without a comma or
                // an unlock, -221.
                const std::size_t comma = args.find(',');
                if (!bootUnlocked_ || comma == std::string::npos)
                    unit.pushError(-221, "Settings conflict");
                else
                    floats_[lower(trim(args.substr(0, comma)))] = trim(args.substr(comma + 1));
            }
        }
    }
    // `enteredLoader` is true only after a boot and false after a noboot.
    if (listener) listener(enteredLoader);
    return answer;
}

// ---- ModuleLoaders ----

ModuleLoaders::ModuleLoaders(ModuleChassis& chassis) : chassis_(chassis)
{
    const char* commands[] = {
        "z:unlock",    "z:boot",        "z:noboot", "z:lock", "z:crash:fetch", "z:crash:erase",
        "z:crash:prg", "z:crash:valid", "outp",     "power",  "z:vc",          "rst",
        "bb",          "bb2",           "bb11",     "z:float"};
    // Each handler looks up the selected slot and its loader when the command arrives; an empty
    // slot answers nullopt.
    for (const char* pattern : commands) {
        chassis_.onModule(pattern, [this](SimModule&, Unit& unit, const Request& request) -> Answer {
            const int slot = chassis_.selected();
            std::shared_ptr<ModuleLoader> loader = loaderOf(chassis_.module(slot));
            if (!loader) return std::nullopt;
            return loader->handle(unit, request, slot);
        });
    }
    // The crash state: brought up to date first, then as the module answers it (its scripted answers
    // come before the loader's state).
    chassis_.onModule("z:crash", [this](SimModule& module, Unit& unit, const Request& request) -> Answer {
        const int slot = chassis_.selected();
        std::shared_ptr<ModuleLoader> loader = loaderOf(chassis_.module(slot));
        if (!loader) return std::nullopt;
        // Only the query reads the crash state here; "z:crash 0" and "z:crash <key>" go to
        // `handle`.
        if (!request.query) return loader->handle(unit, request, slot);
        loader->settle();
        return module.pollCrash();
    });
}

std::shared_ptr<ModuleLoader> ModuleLoaders::loader(int slot)
{
    return loaderOf(chassis_.module(slot));
}

std::shared_ptr<ModuleLoader> ModuleLoaders::loaderOf(const std::shared_ptr<SimModule>& module)
{
    if (!module) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the module's address: the first use creates the loader, and later calls for the
    // same module return that same loader.
    std::shared_ptr<ModuleLoader>& loader = loaders_[module.get()];
    if (!loader) loader = std::make_shared<ModuleLoader>(module);
    return loader;
}

} // namespace vexosim
