// The transfer driver: a loaded document into the host model.
#pragma once

#include "host/host_model.h"
#include "model/document.h"

// Empties the host model when "Clear" is on, creates the materials, transfers every part in array order
// (root first) and, with "ImportHPLast" on, all hardpoint markers after the last part. Errors of the
// document's arrays (CInvalidArgException) end the transfer and reach the caller; what the host received
// before stays.
void ImportIntoModel(CMPDocument& document, msModel* model);
