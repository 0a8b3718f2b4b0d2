// Entry of the import dialog for the plug-in's import command.
#pragma once

struct msModel;

// Runs the import file dialog modally with the plug-in module's instance (the one the common dialog loads
// its templates from) and, after OK, imports the loaded document into model. Returns 0 after OK and after
// Cancel. Exceptions reach the caller.
int RunImportDialog(msModel* model, void* moduleInstance);
