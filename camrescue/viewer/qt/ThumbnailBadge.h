#pragma once
// The mark on the thumbnail of a file the check found damaged.

#include <QPixmap>

namespace camrescue {

// Paints a red badge with "!" into the thumbnail's top right corner.
void PaintDamagedBadge(QPixmap& thumbnail);

}  // namespace camrescue
