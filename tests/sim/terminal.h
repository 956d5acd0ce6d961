#pragma once

// The terminal side of a unit in terminal mode (`Unit::setTerminal`): what a key-by-key terminal
// sends is kept as the line being typed until its "\n".
//
//   0x08 or 0x7F       removes the last character of the typed line and answers 0x08
//   ESC [ A, ESC [ B   the previous or next line of the session's history: answers ESC [ 2 K (erase
//                      the line) and that line, which becomes the typed line
//   ESC [ D            ignored; so is any other escape sequence, and a lone ESC
//   "\n"               the typed line is complete and goes to the unit; a non-empty one joins the
//                      history
//   anything else      joins the typed line, not echoed
//
// Escape sequences cut between two reads are put back together.

#include <deque>
#include <string>
#include <vector>

namespace vexosim::detail {

class TerminalInput {
public:
    struct Result {
        std::deque<std::string> lines; // complete lines, without "\n"
        std::string reply;             // bytes to send back at once
    };

    Result feed(const std::string& bytes);
    const std::string& typed() const { return line_; }

private:
    void recall(Result& result, int step);
    void removeLastCharacter();

    std::string line_;
    std::string escape_; // an escape sequence begun but not ended
    std::vector<std::string> history_;
    std::size_t historyIndex_ = 0;
};

} // namespace vexosim::detail
