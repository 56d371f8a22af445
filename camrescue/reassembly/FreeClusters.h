#pragma once
// A file in pieces on a card whose allocation table is gone, seen as one run
// of bytes: its first piece where the Deep Scan found it, then every cluster
// after that no saved file holds, in the order they lie on the card. A file
// written into the holes that deleted files left continues in the next free
// cluster after each file it had to go round; the structure reader that
// walks this source finds where the file ends, and the pieces it took.

#include "camrescue/carve/StructureReader.h"
#include "camrescue/device/Device.h"

#include <cstdint>
#include <span>
#include <vector>

namespace camrescue::reassembly {

// Where the card's clusters lie: the byte of the first and their size.
struct ClusterGrid {
    std::uint64_t firstByte = 0;
    std::uint64_t clusterBytes = 0;
    std::uint64_t endByte = 0;   // the data area's end (the card's size)
};

// A run of the card's bytes.
struct Piece {
    std::uint64_t firstByte = 0;
    std::uint64_t size = 0;
    bool operator==(const Piece&) const = default;
};

// The card's bytes that saved files hold, merged and in order.
class OwnedBytes {
public:
    void add(std::uint64_t firstByte, std::uint64_t size);
    // The end of the owned run that holds byte `at`, or `at` when none does.
    std::uint64_t skip(std::uint64_t at) const;
    // Whether any byte of [from, to) is owned.
    bool touches(std::uint64_t from, std::uint64_t to) const;
    // The first owned byte at or after `from` (UINT64_MAX when none).
    std::uint64_t nextOwned(std::uint64_t from) const;

private:
    void merge() const;
    mutable std::vector<Piece> runs_;
    mutable bool merged_ = true;
};

class FreeClusterSource final : public carve::ByteSource {
public:
    // first: the file's first piece (its start is the file's start); the
    // rest comes from the clusters after it that `owned` does not hold, up
    // to `ceiling` bytes in all. `own`: what the Deep Scan saved of this file
    // (first, or more: it may have run on past a folder cluster into the
    // file's next piece), whose clusters count as free unless `folders`
    // holds them.
    FreeClusterSource(Device& card, const ClusterGrid& grid, const OwnedBytes& owned, Piece first, std::uint64_t ceiling,
                      Piece own = {}, const OwnedBytes* folders = nullptr);

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return ceiling_; }

    // The card's runs that make up the source's first `length` bytes.
    std::vector<Piece> piecesOf(std::uint64_t length);
    // The source's first `length` bytes, as read (each byte is read from the card once).
    std::vector<std::uint8_t> takeBytes(std::uint64_t length);
    // The bytes read from the card so far.
    std::uint64_t bytesRead() const { return read_; }

private:
    // Reads the source's bytes up to `end` into the cache, a MiB at least at a time.
    bool fill(std::uint64_t end);
    // The piece that holds source byte `at` (covered already).
    std::size_t pieceAt(std::uint64_t at) const;
    // Bytes far past the cache, read without keeping them.
    std::size_t readThrough(std::uint64_t offset, std::span<std::uint8_t> out);
    // Extends the map of pieces until it covers `offset` (false: no more free clusters).
    bool cover(std::uint64_t offset);

    Device& card_;
    ClusterGrid grid_;
    const OwnedBytes& owned_;
    std::uint64_t ceiling_;
    Piece own_;
    const OwnedBytes* folders_;
    std::vector<Piece> pieces_;     // in source order
    std::vector<std::uint64_t> starts_;   // each piece's first byte in the source
    std::uint64_t covered_ = 0;     // bytes the pieces hold
    std::uint64_t nextCluster_ = 0; // the card byte where the search for free clusters goes on
    std::vector<std::uint8_t> cache_;   // the source's bytes from 0, as far as read
    std::vector<std::uint8_t> span_;    // a read of the card over several pieces
    static constexpr std::uint64_t kSpan = 1 << 20;
    bool failed_ = false;               // a card read fell short: nothing more is read
    std::uint64_t read_ = 0;
    static constexpr std::size_t kBlankWindow = 512;
    std::uint64_t blankChecked_ = 0, blankRun_ = 0, blankFrom_ = 0;   // the run of blank bytes read last
};

}  // namespace camrescue::reassembly
