// Our in-memory model store: a real model of meshes and materials behind the host's model operations.
#pragma once

#include "host/host_model.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct StoreVertex {
    float position[3] = {0, 0, 0};
    float uv[2] = {0, 0};
};

struct StoreTriangle {
    uint16_t vertices[3] = {0, 0, 0};
    uint16_t normals[3] = {0, 0, 0};
    bool hasNormals = false;
    uint8_t smoothingGroup = 0;
};

struct StoreMesh {
    std::string name;
    std::string comment;
    int materialIndex = -1; // negative while none
    std::vector<StoreVertex> vertices;
    std::vector<StoreTriangle> triangles;
};

struct StoreMaterial {
    std::string name;
    float ambient[4] = {0, 0, 0, 0};
    float diffuse[4] = {0, 0, 0, 0};
    float specular[4] = {0, 0, 0, 0};
    float emissive[4] = {0, 0, 0, 0};
    float shininess = 0;
    float transparency = 0;
    std::string diffuseTexture;
    std::string alphaTexture;
};

// Handles are pointers to these objects; a deque keeps them valid while items are added.
class ModelStore {
  public:
    std::deque<StoreMesh> meshes;
    std::deque<StoreMaterial> materials;

    msModel* handle() { return reinterpret_cast<msModel*>(this); }
    static ModelStore* FromHandle(msModel* model) { return reinterpret_cast<ModelStore*>(model); }
    bool MeshHasMaterial(int mesh) const;
};

// The store's implementation of every host operation.
const HostModelOperations& ModelStoreOperations();

// The model as JSON: {"materials":[...],"meshes":[...]} in the order the host received them.
std::string ModelStoreToJson(const ModelStore& store);
