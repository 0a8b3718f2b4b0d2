// The plain records that the decoders fill and the transfers read.
#pragma once

#include <cstdint>
#include <string>

struct CMPMesh {
    uint32_t nMaterialId;    // name hash of the material's name; 0 = none
    uint16_t nStartVertex;   // first vertex, counted from the mesh reference's start vertex
    uint16_t nEndVertex;     // kept, never used
    uint16_t nNumIndices;    // three per triangle
    uint16_t nMaterialIndex; // index into the document's materials; 0xFFFF = none
    uint32_t nFlags;         // vertex format flags of the block
};

struct CMPTriangle {
    uint16_t nIndex[3]; // corners, counted from the owning mesh's start vertex
};

struct CMPVertex {
    float fPosition[3];
    float fNormal[3];
    float fUV[2];
    float fUV2[2];
    uint32_t nColor;
};

constexpr uint16_t kNoMaterialIndex = 0xFFFF;

// One imported part.
enum JointKind : uint8_t { kJointNone = 0, kJointFix, kJointRev, kJointPris, kJointSphere, kJointLoose };

struct VMeshRef {
    const uint8_t* pRefData; // the part's "VMeshRef" leaf in the loaded file (read only)
    // The reference's fields, with the three start positions rebased onto the document's arrays. Each part
    // keeps its own copy, so two parts sharing one leaf are both right and positions past 65535 do not wrap.
    uint32_t nMeshLibraryId;
    uint32_t nStartVertex;
    uint32_t nStartIndex; // three per triangle
    uint32_t nStartMesh;
    uint32_t nMeshCount;
    uint32_t nNameHash; // name hash of the part's object name
    float fOrigin[3];   // constraint origin
    float fRotation[9]; // constraint rotation, rows in order
    float fMatrix[16];  // local transform, rows in order, translation in the fourth column
    VMeshRef* pParent;  // parent part, null when none
    // The joint to the parent as its constraint record gives it (kJointNone when no record names the part):
    // offset, axis and limits of revolute and sliding joints (radians or distance), the six limits of a
    // sphere joint (min x, max x, min y, max y, min z, max z).
    uint8_t nJointKind;
    float fJointOffset[3];
    float fJointAxis[3];
    float fJointLimits[6];
    char szFileName[64];   // the part's file name; "Root" for a single model
    char szObjectName[64]; // the part's object name, cut to 63 characters; "Root" for a single model

    VMeshRef(); // identity rotation and matrix, everything else zero
};

struct CMPMaterial {
    std::string strDiffuseTexture;  // "Dt_name", then the path of the extracted file or empty
    std::string strEmissiveTexture; // "Et_name", likewise
    // The textures' names as their library holds them (the name of the texture's folder there), set with
    // the paths; empty where none was extracted.
    std::string strDiffuseName;
    std::string strEmissiveName;
    std::string strName;            // name of the material's node; empty until decoded
    std::string strType;            // the "Type" leaf: the game's shader ("DcDt", "DcDtTwo", "DcDtOcOt"...)
    int32_t nHostIndex = 0;         // index in the host model; -1 until transferred
    uint32_t nMaterialId = 0;       // name hash of the material's name
    float fAmbient[4] = {};
    float fDiffuse[4] = {};
    float fSpecular[4] = {};
    float fEmissive[4] = {};
    float fShininess = 0;
    float fOpacity = 0; // handed to the host as transparency; 1 is opaque
    bool bTransfer = false;
    bool bDecoded = false;
};

struct HPNode {
    char szName[32];   // two prefix characters and the hardpoint's name
    int32_t nPart;     // position in the document's parts
    float fMatrix[16]; // frame relative to the part, rows in order
    bool bRevolute;
    int32_t nMax; // revolute only: whole degrees
    int32_t nMin;
    // Revolute only, as the file stores them: the limits in radians and the axis of rotation in the
    // hardpoint's frame ((0, 1, 0) without an "Axis" leaf).
    float fMaxRadians;
    float fMinRadians;
    float fAxis[3];
};

void SetIdentity(float matrix[16]);
