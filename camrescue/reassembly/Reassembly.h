#pragma once
// Putting back together the photos the Deep Scan found cut short on a card
// whose allocation table is gone: a JPEG whose data stopped where another
// file begins is followed through the clusters no saved file holds until its
// own markers end it, and taken only when the whole picture then decodes
// without a fault. What it took is the file's pieces on the card.

#include "camrescue/device/Device.h"
#include "camrescue/reassembly/FreeClusters.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace camrescue::reassembly {

struct Reassembled {
    std::vector<Piece> pieces;        // on the card, in the file's order
    std::vector<std::uint8_t> bytes;  // the file (a photo); a movie's are written to its file
    std::uint64_t size = 0;           // the file's bytes
};

// The JPEG that starts at first.firstByte, whose first first.size bytes the
// Deep Scan saved; nullopt when no continuation through the free clusters
// makes a picture that decodes whole (or it was not cut: it fits in `first`).
// At most maxBytes are read to find its end. `folders`: the clusters that
// hold folders; the Deep Scan's piece ends before the first of them in it (a
// folder that grew between the photo's pieces has no start of its own).
// bytesRead: what the attempt read from the card, whatever came of it.
std::optional<Reassembled> ReassembleJpeg(Device& card, const ClusterGrid& grid, const OwnedBytes& owned,
                                          const OwnedBytes& folders, Piece first, std::uint64_t maxBytes,
                                          std::uint64_t& bytesRead);

// The movie (MP4, MOV, 3GP, AVI) that starts at first.firstByte, cut by the
// Deep Scan where another file began: followed through the free clusters
// until its own boxes or chunks end it, its bytes written to `writeTo` (a new
// file) as they are read. Taken only when its movie box (an AVI's index) lies
// where its media data ends and every video frame starts where that says;
// otherwise nullopt, and writeTo is gone.
std::optional<Reassembled> ReassembleMovie(Device& card, const ClusterGrid& grid, const OwnedBytes& owned,
                                           const OwnedBytes& folders, Piece first, std::uint64_t maxBytes,
                                           const std::string& writeTo, std::uint64_t& bytesRead);

// All of bytes written to fd (a short write goes on); false on a failure.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace camrescue::reassembly
