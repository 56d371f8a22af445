#include "camrescue/platform/RaisedError.h"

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
        default: return RaisedError(err, source, std::strerror(err));
    }
}

}  // namespace camrescue
