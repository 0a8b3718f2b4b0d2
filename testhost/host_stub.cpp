// Every export forwards to the model store's operation of the same name. The exports (host_stub.def, made
// from host/host_operations.def) give each stub the host's name, which our own entry points already use.
#include "testhost/host_stub.h"

#include "host/model_store.h"

#include <cstring>

namespace {
const HostModelOperations& Ops() {
    return ModelStoreOperations();
}
} // namespace

#define FL_STUB extern "C"

#define FL_HOST_OPERATION(result, name, parameters, arguments)                                               \
    FL_STUB result stub_##name parameters {                                                                  \
        return Ops().name arguments;                                                                         \
    }
#include "host/host_operations.def"
#undef FL_HOST_OPERATION

FL_STUB msModel* flhost_CreateModel() {
    return (new ModelStore)->handle();
}

FL_STUB void flhost_DestroyModel(msModel* m) {
    delete ModelStore::FromHandle(m);
}

FL_STUB size_t flhost_ModelJson(msModel* m, char* out, size_t capacity) {
    const std::string json = m ? ModelStoreToJson(*ModelStore::FromHandle(m)) : std::string("null");
    if (out && capacity) {
        const size_t n = json.size() < capacity ? json.size() : capacity - 1;
        std::memcpy(out, json.data(), n);
        out[n] = '\0';
    }
    return json.size();
}
