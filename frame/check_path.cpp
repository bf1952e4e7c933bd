// check_path.cpp: choosing among a checksum's paths by the features of the
// running CPU.
#include "checksum.h"
#include "cpu_features.h"

namespace qelt::engine {

bool path_usable(const check_path &path) { return (path.needs & ~cpu_feature_mask()) == 0; }

const check_path &chosen_path(std::span<const check_path> paths) {
    return best_usable_path(paths.data(), paths.size());
}

}  // namespace qelt::engine
