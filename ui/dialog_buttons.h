// The buttons of the import file dialog: the textures-folder button, the import-mode button and the
// option boxes. Each writes the settings directly: the folder button when a press on it (or the space key)
// chose a folder, the mode button and the option boxes whenever a click (mouse or keyboard) changed their
// state.
#pragma once

#include "fw/win/controls.h"

#include <string>

// Caption of the mode button for an import mode, with its mnemonic (the same letter in all three); null
// outside 0 to 2.
const char* ModeCaption(int mode);
// Settings key of an option box by its control identifier (3006 to 3010); null for any other.
const char* OptionKeyForControl(int id);
// A text shown as a control's caption as it is: each "&" doubled, so that none becomes a mnemonic.
std::string CaptionOf(const std::string& text);

// Title of the folder browser of both folder buttons.
constexpr const char* kFolderBrowserTitle = "Select folder to extract textures to:";
// Browser flags: edit box (BIF_EDITBOX) and the newer style (BIF_NEWDIALOGSTYLE).
constexpr unsigned kFolderBrowserFlags = 0x50;

// Shows and changes g_strTexturesFolder; its caption is the folder. A press inside, or the space key while
// it has the focus, opens the folder browser at the folder shown; a press is then spent (passed on it would
// leave the button holding the mouse, the release having gone to the browser).
class CDirButton : public CButton {
    DECLARE_DYNAMIC(CDirButton)

  public:
    // The folder shown on the button.
    void ShowFolder(const std::string& folder) { SetWindowText(CaptionOf(folder)); }

  protected:
    void OnLButtonDown(UINT flags, POINT point) override;
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    void ChooseFolder();
};

// An automatic three-state button whose check state is the import mode; its caption names the state in
// force. It draws itself: the system draws the third state greyed, as if the button were disabled, and the
// second pushed in; every state here shows its caption in the button's text colour on a raised face.
class CModeButton : public CButton {
    DECLARE_DYNAMIC(CModeButton)

  public:
    // Caption from the check state (unchanged outside 0 to 2); stores "Import" = the state.
    void UpdateMode();

  protected:
    void OnCheckChanged() override { UpdateMode(); }
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    void Paint(HDC dc);
};

// An automatic check box whose option is stored as the state each click gives it.
class COptButton : public CButton {
    DECLARE_DYNAMIC(COptButton)

  protected:
    void OnCheckChanged() override;
};
