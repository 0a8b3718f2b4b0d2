// The converter writes its files through the framework's writer.
#pragma once

#include "fw/file_write.h"

namespace conv {
using fw::RemoveTree;
using fw::TemporaryFolder;
using fw::WriteFileReplacing;
} // namespace conv
