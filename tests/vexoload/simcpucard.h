#pragma once

// The chassis CPU card's command set on a simulated unit, as Vexoload's connection, configuration
// save and restore, reset and reconnection use it:
//   "syst:set ?" / "syst:set:next ?"  the settings dump, one setting a line, ending with a line that
//                                     holds "END" (the end line itself is a command the card takes)
//   the settings' own commands       accepted and kept, so a later dump shows the new values; one
//                                     chosen header may be refused with an error in the queue
//   "*rst"                            factory settings, then a restart: the link drops and the unit is
//                                     away for the restart time
//   "tckp:ggd:djaw 2"                 locks the card again (counted)
//   "syst:sdb", "syst:sdb:stat?"      the SD-card save and its progress (0 to 100)
//
//   auto unit = std::make_shared<vexosim::Unit>("KX7120 rev C", "3.12");
//   vexosim::CpuCard card(unit);
//   vexosim::TcpServer server(unit, "127.0.8.1");

#include "simchassis.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexosim {

class CpuCard {
public:
    explicit CpuCard(std::shared_ptr<Unit> unit,
                     std::vector<std::string> factorySettings = defaultSettings());
    CpuCard(const CpuCard&) = delete;
    CpuCard& operator=(const CpuCard&) = delete;

    // A few settings of a chassis, each a command line; one holds a Latin-1 byte.
    static std::vector<std::string> defaultSettings();
    static const std::string endLine; // ":SYST:SET:END"

    // The current settings, in dump order (without the end line).
    std::vector<std::string> settings() const;
    void setSettings(std::vector<std::string> settings);
    // Every configuration line the card took, in order.
    std::vector<std::string> applied() const;

    // A setting command with this header is refused: the line is logged, the value kept and
    // code,"text" queued.
    void refuse(const std::string& header, int code = -222, const std::string& text = "Data out of range");
    // false: the dump never ends (after the settings it answers the last one again and again).
    void setDumpEnds(bool ends);
    // Answers "" once before the setting at each of these indexes (0: before the first setting, so
    // "syst:set ?" itself answers "").
    void setEmptyAnswersAt(std::vector<int> positions);
    void setRestartTime(Ms away);
    // Added to the SD-card progress at each "syst:sdb:stat?"; 0 never completes.
    void setSdCardStep(int step);

    // Offered every line that matches no command before it is taken as a setting; returns true when
    // it took the line (CpuLoader's Intel-HEX records during a load).
    void setRawLineHandler(std::function<bool(Unit&, const Request&)> handler);

    int relockCount() const;
    int sdCardSaves() const;

private:
    std::string dumpAnswer(bool first);
    void apply(const Request& request);
    static std::string key(const std::string& header);

    std::shared_ptr<Unit> unit_;
    mutable std::mutex mutex_;
    std::vector<std::string> factory_;
    std::vector<std::string> settings_;
    std::vector<std::string> applied_;
    std::string refusedKey_;
    int refusedCode_ = 0;
    std::string refusedText_;
    bool dumpEnds_ = true;
    std::vector<int> emptyAt_;
    std::size_t cursor_ = 0;
    int position_ = 0;
    std::vector<int> pendingEmpty_;
    Ms restartTime_{1500};
    int sdStep_ = 25;
    int sdProgress_ = 100;
    int sdSaves_ = 0;
    int relocks_ = 0;
    std::function<bool(Unit&, const Request&)> rawLine_;
};

} // namespace vexosim
