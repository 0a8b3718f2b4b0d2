// Entry of the import dialog for the plug-in's import command.
#pragma once

struct msModel;

// Runs the import file dialog modally with the plug-in module's instance (the one the common dialog loads
// its templates from) and, after OK, imports the loaded document into model. Returns 0 after a completed
// import and after Cancel. A file that did not load, a load that failed or a document that fails the
// transfer's check raises ImportFailure naming the file, with the host model untouched; a failure during
// the transfer raises it too. Other exceptions reach the caller as well.
int RunImportDialog(msModel* model, void* moduleInstance);
