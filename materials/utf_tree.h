// The UTF container writer (namespace utfw: Node, Folder, Leaf, Write) the library writer builds with.
#pragma once

#include "tests/support/utf_writer.h"
