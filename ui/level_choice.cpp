/*
 * An entry becomes a level in two steps: "hull.lod12" reduces to "1", which then reads as 1.
 */
#include "ui/level_choice.h"

std::string ReduceLevelEntry(const std::string& entry) {
    size_t at = entry.find(".lod");
    if (at == std::string::npos || at + 4 >= entry.size()) return std::string();
    return entry.substr(at + 4, 1);
}

int LevelOfReducedEntry(const std::string& reduced) {
    if (reduced.size() != 1 || reduced[0] < '0' || reduced[0] > '9') return 0;
    return reduced[0] - '0';
}
