// The host's model operations. The transfers call these functions; behind them stands either the host's
// own model library (bound at run time inside the plug-in) or our in-memory model store.
#pragma once

#include <cstdint>

struct msModel;
struct msMesh;
struct msVertex;
struct msTriangle;
struct msMaterial;

// One function pointer per operation, with the host library's calling convention (cdecl).
struct HostModelOperations {
#define FL_HOST_OPERATION(result, name, parameters, arguments) result(*name) parameters;
#include "host/host_operations.def"
#undef FL_HOST_OPERATION
};

// The operations in use; by default those of our model store.
const HostModelOperations& HostOperations();
void SetHostOperations(const HostModelOperations& operations);

// Every operation has one entry point that calls through the operations in use.
#define FL_HOST_OPERATION(result, name, parameters, arguments)                                               \
    inline result name parameters {                                                                          \
        return HostOperations().name arguments;                                                              \
    }
#include "host/host_operations.def"
#undef FL_HOST_OPERATION
