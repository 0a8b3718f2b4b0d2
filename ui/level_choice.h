// The level of detail that an entry of the import dialog's level list chooses.
#pragma once

#include <string>

// The single character after the first ".lod" in an entry; empty when there is none.
std::string ReduceLevelEntry(const std::string& entry);
// The reduced entry read as a decimal digit; 0 for a non-digit or an empty text.
int LevelOfReducedEntry(const std::string& reduced);
