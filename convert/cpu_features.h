// Instruction sets of this processor that the texture code has faster paths for; asked once, on first use
// (no start-up constructor). False on processors of other families.
#pragma once

namespace conv {

bool HasSsse3();
bool HasShaExtensions(); // SHA-NI with SSE4.1, which its code needs too

} // namespace conv
