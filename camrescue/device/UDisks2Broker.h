#pragma once
// The udisks2 service (org.freedesktop.UDisks2 on the system bus, or the bus
// DBUS_SYSTEM_BUS_ADDRESS names) as the device broker: the block device's
// object is found with Manager.ResolveDevice (or by its name), then
// Block.OpenForBackup (read only) or Block.OpenForRestore (write) is called
// with interactive authorisation allowed, so polkit shows the desktop's
// prompt. Talks D-Bus through sd-bus.

#include "camrescue/device/DeviceBroker.h"

#include <cstdint>

namespace camrescue {

class UDisks2Broker final : public DeviceBroker {
public:
    // How long the person may take to answer the prompt.
    explicit UDisks2Broker(std::uint64_t timeoutMicroseconds = 300'000'000) : timeout_(timeoutMicroseconds) {}
    BrokerResult open(const std::string& devicePath, BrokerAccess access) override;

private:
    std::uint64_t timeout_;
};

// Whether this build can reach udisks2 (built with sd-bus).
bool UDisks2Available();

}  // namespace camrescue
