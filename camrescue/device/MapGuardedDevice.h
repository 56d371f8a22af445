#pragma once
// An image made from a failing card, read as the card: the map beside the
// image ("card.img.map", RescueMap) says which bytes were read; a read that
// touches any other byte fails with EIO, as the card's own read did, so the
// file system pass and the Deep Scan take those sectors for unreadable
// instead of trusting the zeros that stand for them in the image.

#include "camrescue/device/Device.h"
#include "camrescue/device/RescueMap.h"

#include <memory>
#include <string>

namespace camrescue {

class MapGuardedDevice final : public ForwardingDevice {
public:
    // mapOffset: where the device starts inside the imaged source (a
    // partition of a whole-card image).
    MapGuardedDevice(std::unique_ptr<Device> inner, RescueMap map, std::uint64_t mapOffset)
        : ForwardingDevice(std::move(inner)), map_(std::move(map)), mapOffset_(mapOffset) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // The image's holes are not passed over as zeros: the map says whether
    // they were read.
    std::uint64_t dataFrom(std::uint64_t offset) override { return offset; }

private:
    RescueMap map_;
    std::uint64_t mapOffset_;
};

// The map beside an image file when there is one: nullopt when the source is
// not a regular file or has no map; a map that cannot be read is an error
// (mapError says why) and nullopt.
std::optional<RescueMap> MapBesideImage(const std::string& sourcePath, std::string& mapError);

}  // namespace camrescue
