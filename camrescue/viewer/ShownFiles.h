#pragma once
// Which files of a result folder the viewer shows, from the folder's check
// index: files with the same bytes once, and only the whole or only the
// damaged ones when the person asks for that.

#include "camrescue/verify/CheckIndex.h"

#include <string>
#include <vector>

namespace camrescue {

enum class ViewFilter { All, WholeOnly, DamagedOnly };

// names: the folder's files sorted by name. A file the index does not list
// counts as unchecked (shown under All only) and is never taken for a
// duplicate; of files with the same digest and size the first name is kept.
std::vector<std::string> ShownFiles(const std::vector<std::string>& names, const verify::CheckIndex& index,
                                    ViewFilter filter);

}  // namespace camrescue
