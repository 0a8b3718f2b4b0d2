// The stand-in host library flhoststub.dll: the host's model operations (exported under the host library's
// names, cdecl) over our in-memory model store, plus the calls a test host needs to own a model.
#pragma once

#include <cstddef>

struct msModel;

extern "C" {
using FlHostCreateModelFunction = msModel* (*)();
using FlHostDestroyModelFunction = void (*)(msModel*);
// Writes the model's JSON (ModelStoreToJson) into out, NUL-terminated and cut to capacity; returns the
// length of the whole text.
using FlHostModelJsonFunction = size_t (*)(msModel*, char* out, size_t capacity);
}

constexpr const char* kHostStubDll = "flhoststub.dll";
constexpr const char* kHostStubCreateModel = "flhost_CreateModel";
constexpr const char* kHostStubDestroyModel = "flhost_DestroyModel";
constexpr const char* kHostStubModelJson = "flhost_ModelJson";
