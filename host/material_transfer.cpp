/*
 * Copies the document's named materials marked for transfer into the host model and records their
 * host index in nHostIndex. It has to run before TransferPart, which binds a material only when
 * that index is not negative and then looks it up by name.
 */
#include "host/transfer.h"

void TransferMaterials(CMPDocument& document, msModel* model) {
    const int count = document.materials.GetSize();
    for (int i = 0; i < count; ++i) {
        CMPMaterial& m = document.materials[i];
        if (m.strName.empty() || !m.bTransfer) continue;
        int existing = msModel_FindMaterialByName(model, m.strName.c_str());
        if (existing >= 0) {
            // A host material of the same name is reused with its colours and textures unchanged,
            // so a repeated name adds no duplicate.
            m.nHostIndex = existing;
            continue;
        }
        msMaterial* material = msModel_GetMaterialAt(model, msModel_AddMaterial(model));
        msMaterial_SetName(material, m.strName.c_str());
        msMaterial_SetAmbient(material, m.fAmbient);
        msMaterial_SetDiffuse(material, m.fDiffuse);
        msMaterial_SetSpecular(material, m.fSpecular);
        msMaterial_SetEmissive(material, m.fEmissive);
        msMaterial_SetShininess(material, m.fShininess);
        msMaterial_SetTransparency(material, m.fOpacity);
        m.nHostIndex = msModel_FindMaterialByName(model, m.strName.c_str());
        if (!m.strDiffuseTexture.empty()) {
            msMaterial_SetDiffuseTexture(material, m.strDiffuseTexture.c_str());
            msMaterial_SetAlphaTexture(material, m.strEmissiveTexture.c_str());
        }
    }
}
