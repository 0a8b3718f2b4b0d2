// The plug-in object that the host lists among its importers.
#pragma once

#include "plugin/ms_plugin.h"

#ifdef _WIN32

class CImportPlugIn final : public cMsPlugIn {
  public:
    CImportPlugIn();

    void* FL_THISCALL DeletingDestructor(unsigned flags) override;
    // 1: the kind of plug-in that the host lists among its importers.
    int FL_THISCALL QueryType() override;
    const char* FL_THISCALL QueryTitle() override;
    // The import command; -1 for a null model.
    int FL_THISCALL Run(msModel* model) override;

    char szTitle[64];
};

extern "C" __declspec(dllexport) cMsPlugIn* CreatePlugIn();

#endif
