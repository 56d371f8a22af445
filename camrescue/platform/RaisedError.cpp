/*
 * Translates errno values and engine failures into numbered errors. A failed system call travels
 * as an EngineError that keeps its errno; classicError() later hands that number to
 * errorFromErrno(), so both routes share one mapping.
 */
#include "camrescue/platform/RaisedError.h"

#include "camrescue/platform/EngineError.h"

#include <cerrno>
#include <cstring>

namespace camrescue {

RaisedError errorFromErrno(int err, const std::string& source, bool forFolder) {
    switch (err) {
        case ENOENT:
            return forFolder ? RaisedError(errnum::PathNotFound, source, "Path not found")
                             : RaisedError(errnum::FileNotFound, source, "File not found");
        case ENOTDIR: return RaisedError(errnum::PathNotFound, source, "Path not found");
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM: return RaisedError(errnum::DeviceUnavailable, source, "Device unavailable");
        case EACCES:
        case EPERM: return RaisedError(errnum::PermissionDenied, source, "Permission denied");
        // strerror's text may be overwritten by a later call; RaisedError copies it into a string
        // at once.
        default: return RaisedError(err, source, std::strerror(err));
    }
}

EngineError EngineError::fromErrno(int err, std::string context, bool aboutFolder) {
    return EngineError(Failure::SystemCall, std::move(context), std::strerror(err), err, aboutFolder);
}

RaisedError classicError(const EngineError& error) {
    switch (error.failure()) {
        // The engine's own description is dropped here: the text is chosen again from the errno
        // value.
        case Failure::SystemCall: return errorFromErrno(error.systemError(), error.context(), error.aboutFolder());
        case Failure::NotOnOpticalDisc: return RaisedError(errnum::NotOnCdRom, error.context(), error.description());
        case Failure::DestinationOnSource:
            return RaisedError(errnum::ResultsOnSource, error.context(), error.description());
        case Failure::BootSectorUnreadable:
            return RaisedError(errnum::BootSectorUnreadable, error.context(), error.description());
        // Shares its number with a refused permission; only the description tells the two apart.
        case Failure::FoldersIncomplete:
            return RaisedError(errnum::PermissionDenied, error.context(), error.description());
        case Failure::InvalidSectorSize:
            return RaisedError(errnum::InvalidPropertyValue, error.context(), error.description());
        // systemError() already holds a raised number here, not an errno, so it must not go
        // through errorFromErrno().
        case Failure::Raised: return RaisedError(error.systemError(), error.context(), error.description());
        case Failure::Unexpected: break;
    }
    // Number 0 marks an error that has no classic number.
    return RaisedError(0, error.context(), error.description());
}

}  // namespace camrescue
