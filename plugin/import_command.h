// The import command behind the plug-in object's Run.
#pragma once

struct msModel;

// Binds the host's model operations from the loaded modules, then runs the import dialog, which loads the
// document and, after OK, transfers it into model. Returns 0 after OK and after Cancel. No exception
// leaves it: a failure is shown once in a message box owned by the host window (what failed, with the
// path when a file was involved) and the result is -1; the host model keeps what it had received.
int RunImportCommand(msModel* model) noexcept;
