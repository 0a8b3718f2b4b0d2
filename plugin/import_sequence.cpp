#include "plugin/import_sequence.h"

#include "host/transfer.h"
#include "ui/settings.h"

void ImportIntoModel(CMPDocument& document, msModel* model) {
    if (document.options[settings::kOptClear]) msModel_Destroy(model);
    TransferMaterials(document, model);
    const int count = document.parts.GetSize();
    for (int i = 0; i < count; ++i)
        TransferPart(document, i, model);
    if (document.options[settings::kOptImportHPLast]) AddAllHardpointMarkers(document, model);
}
