// The import command behind the plug-in object's Run.
#pragma once

struct msModel;

// Binds the host's model operations from the loaded modules, then runs the import dialog, which loads the
// document and, after OK, transfers it into model. Returns 0 after a completed import and after Cancel.
// No exception leaves it: a failure is shown once in a message box owned by the host window (what failed,
// naming the model file when one was involved) and the result is -1; an import that failed before the
// transfer leaves the host model as it was.
int RunImportCommand(msModel* model) noexcept;
