#pragma once
// A drive of the drive map as the device a front end hands to the passes.

#include "camrescue/device/DriveDevice.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"

#include <memory>

namespace camrescue::test {

inline std::shared_ptr<DriveDevice> DriveCard(char letter = 'E') {
    return std::make_shared<DriveDevice>(static_cast<std::uint8_t>(letter - 'A' + 1));
}

// The file system pass over a drive of the drive map, as a front end runs it.
inline void ScanDrive(FATEngine& engine, char letter = 'E') { engine.scan(DriveCard(letter), letter); }

// The same with the pass's errors raised under the numbers the recovery run
// shows them with.
inline void ScanDriveNumbered(FATEngine& engine, char letter = 'E') {
    try {
        ScanDrive(engine, letter);
    } catch (const EngineError& e) {
        throw classicError(e);
    }
}

}  // namespace camrescue::test
