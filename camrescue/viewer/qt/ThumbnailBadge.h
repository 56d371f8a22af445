#pragma once
// The mark on the thumbnail of a file the check found damaged.

#include <QPixmap>

namespace camrescue {

// Paints a red badge with "!" into the thumbnail's top right corner. With
// the part of the picture that decoded (0..1, from its top), the rows below
// it are shaded: that is where the picture is grey or wrong.
void PaintDamagedBadge(QPixmap& thumbnail, double decoded = -1);

}  // namespace camrescue
