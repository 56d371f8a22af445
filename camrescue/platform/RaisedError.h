#pragma once
// An error with a number, a source and a description, thrown where a routine
// cannot go on and caught at the boundary that reports it. Numbers follow the
// classic run-time numbering where one is named (6 overflow, 11 division by
// zero, 50, 53 file not found, 68 device unavailable, 70 permission denied,
// 76 path not found, 380 invalid property value).

#include <stdexcept>
#include <string>

namespace camrescue {

namespace errnum {
constexpr long Overflow = 6;
constexpr long BootSectorUnreadable = 10;
constexpr long DivisionByZero = 11;
constexpr long NotOnCdRom = 50;
constexpr long FileNotFound = 53;
constexpr long DeviceUnavailable = 68;
constexpr long PermissionDenied = 70;
constexpr long ResultsOnSource = 75;
constexpr long PathNotFound = 76;
constexpr long InvalidPropertyValue = 380;
}  // namespace errnum

class RaisedError : public std::runtime_error {
public:
    RaisedError(long number, std::string source, std::string description)
        : std::runtime_error(description), number_(number), source_(std::move(source)),
          description_(std::move(description)) {}
    long number() const { return number_; }
    const std::string& source() const { return source_; }
    const std::string& description() const { return description_; }

private:
    long number_;
    std::string source_;
    std::string description_;
};

class EngineError;

// Maps an errno value onto the numbering above; forFolder picks 76 over 53
// for ENOENT. Other values keep their own number (errno) and text.
RaisedError errorFromErrno(int err, const std::string& source, bool forFolder = false);

// The numbered error an engine's error is shown as: the one table of the
// classic numbers the engines' failures have (the file system pass's 10, 50,
// 70 and 75; 380 for a sector size; errno values as above).
RaisedError classicError(const EngineError& error);

}  // namespace camrescue
