// What the import dialog asks of the import sequence: the preview of a selected file and the final load
// when it closes. The plug-in hands the dialog its sequence through this interface.
#pragma once

#include "model/document.h"

#include <string>

class DocumentLoader {
  public:
    virtual ~DocumentLoader() = default;
    virtual void Preview(CMPDocument& document, const std::string& path, const LoadOptions& options) = 0;
    // options: as the dialog's controls stand when it closes; they apply to this load and the transfer.
    virtual void FinalLoad(CMPDocument& document, int level, const LoadOptions& options) = 0;
};
