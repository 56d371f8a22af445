#pragma once
// Access to a drive the process may not open itself (a card reader's block
// device belongs to root and the disk group): a service of the desktop asks
// the person for authorisation and hands back an open file descriptor, which
// FileDevice::adopt takes over. Reading never asks for more than reading;
// only restore and erase ask to write.

#include <memory>
#include <string>

namespace camrescue {

enum class BrokerAccess { Read, Write };

struct BrokerResult {
    enum class Outcome {
        Opened,       // fd is open with the access asked for; the caller owns it
        Refused,      // the person refused or cancelled the authorisation: nothing may be read
        Unavailable,  // no such service, or it does not know the device: the open's own error stands
        Failed,       // the service knows the device but could not open it
    };
    Outcome outcome = Outcome::Unavailable;
    int fd = -1;
    std::string message;   // Refused, Failed: what the person is told
};

class DeviceBroker {
public:
    virtual ~DeviceBroker() = default;
    virtual BrokerResult open(const std::string& devicePath, BrokerAccess access) = 0;
};

// The process's broker: udisks2 on the system bus where the program was built
// with it, else none. setDeviceBroker replaces it (tests; nullptr = none).
DeviceBroker* deviceBroker();
void setDeviceBroker(std::unique_ptr<DeviceBroker> broker);

// The texts the person reads when the authorisation is refused.
std::string AccessRefusedText(const std::string& devicePath, BrokerAccess access);

}  // namespace camrescue
