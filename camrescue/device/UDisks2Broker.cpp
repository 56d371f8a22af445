/*
 * Asks udisks2 over the system bus to open a block device and hands back a descriptor that
 * outlives the reply. The open method first resolves the device path to an object, then calls the
 * object's method for reading or for writing, and sorts the answer into opened, refused or failed.
 * Where the service cannot be reached or does not know the device, the result goes back untouched,
 * which stands for unavailable. A build without sd-bus gives that same untouched result for every
 * request.
 */
#include "camrescue/device/UDisks2Broker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifdef CAMRESCUE_HAVE_SDBUS
#include "camrescue/device/SdBusOwners.h"
#endif

namespace camrescue {

#ifdef CAMRESCUE_HAVE_SDBUS

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr std::uint64_t kQuickTimeout = 10'000'000;   // a lookup: 10 s

using sdbus::Bus;
using sdbus::Error;
using sdbus::Message;

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The service is not there, or does not know the object or method.
bool meansUnavailable(const std::string& name) {
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           name == "org.freedesktop.DBus.Error.UnknownInterface" || name == "org.freedesktop.DBus.Error.NoServer" ||
           name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound";
}

// polkit said no, the person dismissed the prompt, or there was nobody to ask.
bool meansRefused(const std::string& name) {
    // The first test is a prefix match, so the longer names that begin with NotAuthorized, such as
    // NotAuthorizedCanObtain and NotAuthorizedDismissed, count as refusals too.
    return name.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0 ||
           endsWith(name, ".Error.Cancelled") || name == "org.freedesktop.DBus.Error.AccessDenied" ||
           name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
}

// The block device's object: udisks2 resolves the node (and its symbolic
// links); a service without ResolveDevice names objects after the node.
std::string blockObjectPath(sd_bus* bus, const std::string& devicePath, std::string& errorName) {
    Message call, reply;
    Error error;
    // ResolveDevice takes two dictionaries: the device to look for, here one "path" entry, and the
    // options, here empty.
    if (sd_bus_message_new_method_call(bus, &call.m, kService, kManagerPath, kManager, "ResolveDevice") >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 1, "path", "s", devicePath.c_str()) >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 0) >= 0) {
        if (sd_bus_call(bus, call.m, kQuickTimeout, &error.e, &reply.m) >= 0) {
            // The text read here lies inside the reply; returning it as std::string makes the copy
            // that the caller keeps. When several objects are listed, the first is taken.
            const char* object = nullptr;
            if (sd_bus_message_enter_container(reply.m, 'a', "o") >= 0 &&
                sd_bus_message_read(reply.m, "o", &object) > 0 && object)
                return object;
            return "";   // the service does not know the device
        }
        // The name is left for the caller, which needs it to tell a refusal from a service that is
        // not there. Only UnknownMethod goes on to build the path by name.
        errorName = error.name();
        if (errorName != "org.freedesktop.DBus.Error.UnknownMethod") return "";
    }
    // A missing ResolveDevice is no failure, so its error name must not reach the caller.
    errorName.clear();
    if (devicePath.rfind("/dev/", 0) != 0) return "";
    // "/dev/sdb1" becomes ".../block_devices/sdb1". Other characters turn into '_' because a D-Bus
    // object path element may hold only ASCII letters, digits and underscores.
    std::string name = devicePath.substr(5);
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return "/org/freedesktop/UDisks2/block_devices/" + name;
}

}  // namespace

bool UDisks2Available() { return true; }

BrokerResult UDisks2Broker::open(const std::string& devicePath, BrokerAccess access) {
    BrokerResult result;
    Bus bus;
    if (sd_bus_open_system(&bus.bus) < 0) return result;   // no system bus: unavailable
    std::string errorName;
    const std::string object = blockObjectPath(bus.bus, devicePath, errorName);
    if (object.empty()) {
        // Looking up the object can already be refused; without this test the caller would take
        // the refusal for a missing service.
        if (meansRefused(errorName)) {
            result.outcome = BrokerResult::Outcome::Refused;
            result.message = AccessRefusedText(devicePath, access);
        }
        return result;
    }

    Message call, reply;
    Error error;
    const char* method = access == BrokerAccess::Write ? "OpenForRestore" : "OpenForBackup";
    if (sd_bus_message_new_method_call(bus.bus, &call.m, kService, object.c_str(), kBlock, method) < 0 ||
        sd_bus_message_append(call.m, "a{sv}", 0) < 0 ||
        sd_bus_message_set_allow_interactive_authorization(call.m, 1) < 0) {
        result.outcome = BrokerResult::Outcome::Failed;
        result.message = "The request to open " + devicePath + " through udisks2 could not be made.";
        return result;
    }
    // This wait includes the time a person spends at the prompt, so it uses timeout_ and not the
    // short lookup limit.
    if (sd_bus_call(bus.bus, call.m, timeout_, &error.e, &reply.m) < 0) {
        const std::string name = error.name();
        if (meansUnavailable(name)) return result;
        if (meansRefused(name)) {
            result.outcome = BrokerResult::Outcome::Refused;
            result.message = AccessRefusedText(devicePath, access);
        } else {
            result.outcome = BrokerResult::Outcome::Failed;
            result.message = "udisks2 could not open " + devicePath + ": " + error.text();
        }
        return result;
    }
    // The start value of -1 makes a reply that yields no descriptor fail the test below.
    int fd = -1;
    if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0) {
        result.outcome = BrokerResult::Outcome::Failed;
        result.message = "udisks2 answered without a file descriptor for " + devicePath + ".";
        return result;
    }
    // The descriptor belongs to the reply; ours is a copy.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy was requested at number 3 or above, so it cannot take the place of standard input,
    // output or error, and with close-on-exec, so started programs do not inherit it.
    if (own < 0) {
        result.outcome = BrokerResult::Outcome::Failed;
        result.message = "udisks2 opened " + devicePath + ", but the descriptor could not be kept: " + std::strerror(errno);
        return result;
    }
    // Reading never holds more than reading, whatever the service handed back.
    const int mode = ::fcntl(own, F_GETFL) & O_ACCMODE;
    // The mask leaves only the access mode, so flags such as O_NONBLOCK do not matter; both O_RDWR
    // and O_WRONLY are turned down.
    if (access == BrokerAccess::Read && mode != O_RDONLY) {
        ::close(own);
        result.outcome = BrokerResult::Outcome::Failed;
        result.message = "udisks2 opened " + devicePath + " for writing where reading was asked; it was closed unused.";
        return result;
    }
    result.outcome = BrokerResult::Outcome::Opened;
    // From here the descriptor goes out with the result and is not closed in this method.
    result.fd = own;
    return result;
}

#else

bool UDisks2Available() { return false; }

BrokerResult UDisks2Broker::open(const std::string&, BrokerAccess) { return {}; }

#endif

}  // namespace camrescue
