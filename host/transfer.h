// Transfer of a loaded document into the host model: materials, part meshes and hardpoint markers.
#pragma once

#include "host/host_model.h"
#include "model/document.h"

#include <array>
#include <vector>

// Creates a host material for each decoded material the host does not have by name yet, and records the
// host's index of each in nHostIndex.
void TransferMaterials(CMPDocument& document, msModel* model);

// Builds the host meshes of one part (three vertices per triangle, moved by the part's transform when
// "Unpack" is on), then its hardpoint markers when the import mode and "ImportHPLast" ask for them. A host
// mesh holds at most 65535 vertices; a part mesh needing more goes on in further host meshes of the same
// name, material and smoothing group. References outside the document's arrays raise
// CInvalidArgException; what was added before stays in the host.
void TransferPart(CMPDocument& document, int part, msModel* model);

// TransferPart of every part in order, then every marker when "ImportHPLast" asks for them last: the
// parts' transforms composed once (ComposePartMatrices) and each part's hardpoints found in one pass over
// them, in work linear in parts and hardpoints.
void TransferParts(CMPDocument& document, msModel* model);

// One marker triangle per hardpoint of the part (or of every part), placed by the hardpoint's frame and
// its part's transform. Nothing in import mode 0.
void AddHardpointMarkers(msModel* model, CMPDocument& document, int part);
void AddAllHardpointMarkers(CMPDocument& document, msModel* model);

// The marker of the hardpoint at the position, placed by its frame and its part's transform `partWorld`.
void AddHardpointMarker(msModel* model, CMPDocument& document, int hardpoint, const float partWorld[16]);

// Name of a part's host meshes: its file name up to its last '_'.
std::string PartMeshName(const char* fileName);

// Most vertices one host mesh holds: the host indexes them with 16 bits.
constexpr int kMaxHostMeshVertices = 65535;
