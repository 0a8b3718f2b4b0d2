// The module's application object: the plug-in's own framework state and its profile store (an INI file
// named after the DLL in the user's application-data folder).
#pragma once

#include "fw/app.h"

class CQuarnelApp : public CWinApp {
  public:
    CQuarnelApp() : CWinApp(nullptr) {}
    bool InitInstance() override;
};

// The one instance, constructed when the module is loaded and destroyed when it is unloaded.
extern CQuarnelApp theApp;

// The plug-in module's own instance handle (HINSTANCE of the DLL; of the program when linked into one).
void* PlugInModuleInstance();
