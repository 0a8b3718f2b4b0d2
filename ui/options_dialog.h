// The options dialog (template 3000): six option boxes and a textures-folder button, stored on close. It
// opens centred on its owner; its folder button shows the textures folder in force, then the one chosen.
#pragma once

#include "fw/win/dialog.h"

#include <string>
#include <vector>

class COptDialog : public CDialog {
    DECLARE_DYNAMIC(COptDialog)

  public:
    // owner: the window it is centred on and disables while it runs (null: the thread's active window).
    explicit COptDialog(HWND owner = nullptr);
    // Registers the edit-with-browse class that the template names, for the time the dialog runs.
    INT_PTR DoModal() override;

    // "ExtractTextures", "Search", "FrontToBack", "Regroup", "Arrow", "Clear", "TexturesFolder"; filled at
    // the dialog start. Key i belongs to box 3007 + i for i = 0 to 5.
    std::vector<std::string> m_optionKeys;
    // The folder chosen with the folder button; empty when none was chosen.
    std::string m_strFolder;
    // The boxes' check states (0 or 1) when the dialog closed, in the order of m_optionKeys; -1 before.
    int m_boxStates[6] = {-1, -1, -1, -1, -1, -1};

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    void OnDestroy() override;

  private:
    void OnFolderButton();
    void FitCaptions();
    void CentreOnOwner();
};
