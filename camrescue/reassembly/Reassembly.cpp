/*
 * Measures a cut photo through a source that carries its first piece on over the free clusters,
 * then collects the pieces and bytes of the measured length and keeps them only if the picture
 * checks as whole.
 */
#include "camrescue/reassembly/Reassembly.h"

#include "camrescue/carve/Families.h"
#include "camrescue/verify/FormatChecks.h"

namespace camrescue::reassembly {

std::optional<Reassembled> ReassembleJpeg(Device& card, const ClusterGrid& grid, const OwnedBytes& owned,
                                          const OwnedBytes& folders, Piece first, std::uint64_t maxBytes,
                                          std::uint64_t& bytesRead) {
    const Piece own = first;
    // The piece is shortened only by a folder strictly inside it; one at its very start would
    // leave it empty. own keeps the unshortened range for the source.
    if (const std::uint64_t folder = folders.nextOwned(first.firstByte);
        folder > first.firstByte && folder < first.firstByte + first.size)
        first.size = folder - first.firstByte;
    FreeClusterSource source(card, grid, owned, first, maxBytes, own, &folders);
    // Sets bytesRead on each way out, early returns included. Declared after source, so it is
    // destroyed first and can still ask it.
    struct Count {
        const FreeClusterSource& s;
        std::uint64_t& n;
        ~Count() { n = s.bytesRead(); }
    } count{source, bytesRead};
    std::optional<carve::Extent> extent;
    try {
        extent = carve::MeasureJpeg(source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!extent || extent->length <= first.size || extent->length > maxBytes) return std::nullopt;
    Reassembled r;
    r.pieces = source.piecesOf(extent->length);
    r.bytes = source.takeBytes(extent->length);
    if (r.bytes.size() != extent->length) return std::nullopt;
    r.size = extent->length;
    // Taken only when every bit of the picture decodes: a wrong cluster in
    // its entropy-coded data shows as corrupt data or a cut.
    if (verify::detail::CheckJpeg(r.bytes).status != verify::CheckStatus::Whole) return std::nullopt;
    return r;
}

}  // namespace camrescue::reassembly
