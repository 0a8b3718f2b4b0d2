// The model's animations and the collision hulls of the ".sur" file beside it, read when the load's
// options ask for them.
#pragma once

#include "model/document.h"

// Decodes the "Animation" folder of the loaded file (options.animations) and reads the surface file named
// like the model (options.hulls): "ship.cmp" -> "ship.sur", found whatever the case of its extension.
// What cannot be read or is damaged is a warning; what can be read is kept.
void LoadModelExtras(CMPDocument& document, const LoadOptions& options);

// Name of the surface file beside a model, as it would be written ("<model without extension>.sur").
std::string SurfacePathOf(const std::string& modelPath);
