#pragma once
// Why an engine could not go on, in the engine's own terms: what failed, the
// errno value when the system said why (0 otherwise), what it was working on,
// and a description a person can read. The engines throw and report this one
// type; the pages turn it into the numbered errors they show, through
// classicError (RaisedError.h).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace camrescue {

enum class Failure : std::uint8_t {
    SystemCall,            // systemError() is the errno value; context() names the file or folder
    NotOnOpticalDisc,      // the drive is a CD or DVD drive
    DestinationOnSource,   // the results would be written onto the card being read
    BootSectorUnreadable,  // no usable boot sector (or exFAT boot region)
    FoldersIncomplete,     // the folder walk could not be completed
    InvalidSectorSize,     // the drive's sector size is not one the engine can read with
    Raised,                // a component raised its own numbered error: systemError() is that number
    Unexpected,            // anything else that ended the engine (description() says what)
};

class EngineError : public std::runtime_error {
public:
    EngineError(Failure failure, std::string context, std::string description, int systemError = 0,
                bool aboutFolder = false)
        : std::runtime_error(description), failure_(failure), systemError_(systemError), aboutFolder_(aboutFolder),
          context_(std::move(context)), description_(std::move(description)) {}

    // A system call that failed with errno value err while working on context
    // (a folder when aboutFolder: a missing one is a path, not a file, not found).
    static EngineError fromErrno(int err, std::string context, bool aboutFolder = false);

    Failure failure() const { return failure_; }
    int systemError() const { return systemError_; }
    bool aboutFolder() const { return aboutFolder_; }
    const std::string& context() const { return context_; }
    const std::string& description() const { return description_; }

private:
    Failure failure_;
    int systemError_;
    bool aboutFolder_;
    std::string context_;
    std::string description_;
};

}  // namespace camrescue
