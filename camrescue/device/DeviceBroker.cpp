/*
 * Keeps one broker for the whole process, chosen on first request or set explicitly beforehand,
 * with a mutex guarding both paths.
 */
#include "camrescue/device/DeviceBroker.h"

#include "camrescue/device/UDisks2Broker.h"

#include <mutex>

namespace camrescue {

namespace {

struct BrokerSlot {
    std::mutex mutex;
    bool chosen = false;
    std::unique_ptr<DeviceBroker> broker;
};

BrokerSlot& slot() {
    static BrokerSlot s;
    return s;
}

}  // namespace

DeviceBroker* deviceBroker() {
    BrokerSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.chosen) {
        // Marked before the test, so a missing service is remembered as null and not looked for
        // again.
        s.chosen = true;
        if (UDisks2Available()) s.broker = std::make_unique<UDisks2Broker>();
    }
    return s.broker.get();
}

void setDeviceBroker(std::unique_ptr<DeviceBroker> broker) {
    BrokerSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.chosen = true;
    // Destroys the previous broker, so pointers obtained earlier from deviceBroker() become
    // invalid.
    s.broker = std::move(broker);
}

std::string AccessRefusedText(const std::string& devicePath, BrokerAccess access) {
    return access == BrokerAccess::Write
               ? "Writing to " + devicePath + " was not authorised (the request was refused or cancelled). Nothing was written."
               : "Reading " + devicePath + " was not authorised (the request was refused or cancelled). Nothing was read.";
}

}  // namespace camrescue
