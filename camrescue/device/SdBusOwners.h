#pragma once
// Owners of the sd-bus objects of one exchange with a D-Bus service: each
// releases what it holds when it goes out of scope.

#include <systemd/sd-bus.h>

#include <string>

namespace camrescue::sdbus {

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
    std::string name() const { return e.name ? e.name : ""; }
    std::string text() const { return e.message ? e.message : name(); }
};

}  // namespace camrescue::sdbus
