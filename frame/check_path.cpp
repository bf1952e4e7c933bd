// check_path.cpp: choosing among a checksum's paths by the features of the
// running CPU.
#include "checksum.h"
#include "cpu_features.h"

namespace qelt::engine {

bool path_usable(const check_path &path) { return (path.needs & ~cpu_feature_mask()) == 0; }

const check_path &chosen_path(std::span<const check_path> paths) {
    // The portable path comes first and needs nothing, so the search ends there.
    for (size_t i = paths.size(); i-- > 1;)
        if (path_usable(paths[i])) return paths[i];
    return paths[0];
}

}  // namespace qelt::engine
