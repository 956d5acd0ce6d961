#pragma once

// The chassis CPU card's software-load commands on a simulated unit, beside CpuCard:
//   "syst:sec:state ?"               "Protect state" (locked), "20" (unlocked), "21" (program received)
//   "syst:sec:code <code>"           unlocks with the card's access code for the path it names
//                                    (712: 7316; 718: 5823; 719: 6390 line by line, -2847 SSH,
//                                    -9164 SSH modbus); anything else queues an error
//   "syst:loadcode"                  (712) the next lines up to the end record are raw Intel-HEX
//   "syst:loadcode \"<record>\" ?"   (718, 719) one record, answered "ok" ("ok END" for the end record)
//   "syst:crashflash <code>"         writes the flash and restarts: line by line from the assembled
//                                    image (state "21"), over SSH from the copied file in the SSH
//                                    server's home (state "20", mode 0711)
//   "syst:sec:fname <code> ?"        the remote file name of the SSH path, quoted, with blanks around
//   "upd:syst:load?", "upd:syst <name>", "syst:reboot"   the system update of card 720
// The card is locked again after each restart ("*rst" included). Each refusal the loads handle has its knob.
//
//   auto unit = std::make_shared<vexosim::Unit>("KX7180", "1.0");
//   vexosim::CpuCard card(unit);
//   vexosim::CpuLoader loader(unit, card);

#include "heximage.h"
#include "roothome.h"
#include "simcpucard.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexosim {

class CpuLoader {
public:
    enum class State { Locked, Unlocked, Received };

    CpuLoader(std::shared_ptr<Unit> unit, CpuCard& card);
    ~CpuLoader();
    CpuLoader(const CpuLoader&) = delete;
    CpuLoader& operator=(const CpuLoader&) = delete;

    static std::string md5Hex(const std::string& bytes);

    // Knobs.
    void setState(State state);
    // The answer to "syst:sec:state ?" after the next restart, in place of "Protect state".
    void setStateAfterRestart(std::string answer);
    // The right access code is refused too.
    void setRefuseCode(bool refuse);
    // The empty error queue's text for "syst:err ?" after an accepted access code (default
    // "No Error").
    void setNoErrorText(std::string text);
    // The answer to the record at this index (from 0), in place of "ok".
    void setRecordAnswer(int index, std::string answer);
    // How long a flash write or a reboot keeps the card away.
    void setRestartTime(Ms away);
    // The software version the card reports after a successful flash write (unchanged when empty).
    void setNewVersion(std::string version);
    // The raw answer to "syst:sec:fname <code> ?".
    void setRemoteFileAnswer(std::string answer);
    // Where the SSH server puts copied files (root's home by default).
    void setSshHome(std::string folder);
    // The answer to "upd:syst:load?" (default "1,Ready").
    void setUpdateLoadAnswer(std::string answer);
    // A flash write puts the chassis settings back to these (as a new software does).
    void setSettingsAfterFlash(std::vector<std::string> settings);
    // A copied file whose MD5 differs is refused.
    void expectMd5(std::string hex);

    State state() const;
    // Every record received in this load, in order.
    std::vector<std::string> records() const;
    // The image assembled from the records (bytes from address 0 to the highest written, gaps 0).
    std::string image() const;
    // The image of the last flash write, its count, and for the SSH paths the file it came from.
    std::string flashed() const;
    int flashCount() const;
    std::string flashedFile() const;
    unsigned flashedFileMode() const;
    std::string flashedFileMd5() const;

private:
    bool takeRecord(const std::string& record, std::string* failure);
    std::string assembledImage() const;
    // Restarts the card with this image written; runs on a transport's thread.
    void flash(Unit& unit, std::string image);
    // The copied file, when it is as the card wants it (else an error text).
    std::optional<std::string> readCopiedFile(const std::string& name, std::string* error, unsigned* mode);
    std::vector<std::string> codesOf(const std::string& cpu) const;

    std::shared_ptr<Unit> unit_;
    CpuCard& card_;
    std::optional<std::vector<std::string>> settingsAfterFlash_;
    mutable std::mutex mutex_;
    State state_ = State::Locked;
    std::string unlockedWith_;
    std::optional<std::string> stateAfterRestart_;
    bool refuseCode_ = false;
    std::string noErrorText_ = "No Error";
    std::map<int, std::string> recordAnswers_;
    Ms restartTime_{1500};
    std::string newVersion_;
    std::string remoteFileAnswer_ = "  \"vexo719.bin\"  ";
    std::string sshHome_ = rootHome();
    std::string updateLoadAnswer_ = "1,Ready";
    std::string expectedMd5_;
    bool rawMode_ = false;
    std::vector<std::string> records_;
    HexImage image_;
    std::string flashed_;
    int flashCount_ = 0;
    std::string flashedFile_;
    unsigned flashedFileMode_ = 0;
    std::string flashedFileMd5_;
    std::string pendingUpdate_;
    int restartListener_ = 0;
};

} // namespace vexosim
