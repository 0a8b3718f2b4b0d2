// The import file dialog: the common open-file dialog extended with the level-of-detail and materials
// lists, the import-mode and textures-folder buttons and five option boxes. It owns the document: each
// model selected is previewed, and so is a file confirmed with Open that was not (a typed name); closing
// stores the settings and loads the chosen level. Every load takes its options from the controls as they
// stand and the folder shown, not from the store, which may not have kept them: a settings file that
// cannot be written is said once, by the dialog while it is open or after it closed.
#pragma once

#include "fw/win/controls.h"
#include "fw/win/file_dialog.h"
#include "model/document.h"
#include "ui/dialog_buttons.h"
#include "ui/document_loader.h"

#include <exception>
#include <string>

namespace importdialog {

// Controls of the common dialog that the additions are placed by.
constexpr int kFileTypeList = 1136;
constexpr int kFileTypeLabel = 1089;

// Identifiers of the additions.
constexpr int kLevelList = 3001;
constexpr int kLevelLabel = 3002; // shared by the "Textures Folder" label
constexpr int kMaterialsLabel = 3003;
constexpr int kModeButton = 3004; // shared by the folder button
constexpr int kMaterialsList = 3005;
constexpr int kFirstOptionBox = 3006;

constexpr const char* kGameKey = "SOFTWARE\\Microsoft\\Microsoft Games\\Freelancer\\1.0";
constexpr const char* kNotInstalledText = "Freelancer not installed\n\rTerminating Application";
constexpr const char* kNotInstalledCaption = "Freelancer";
constexpr const char* kTitle = "Import Freelancer Model Files";

// Whether the game's registry key opens for reading.
bool GameInstalled();

} // namespace importdialog

class CImportFileDialog : public CFileDialog {
    DECLARE_DYNAMIC(CImportFileDialog)

  public:
    CImportFileDialog(const char* filter, DocumentLoader& loader);
    ~CImportFileDialog() override;

    INT_PTR DoModal() override;

    CComboBox m_cbLevel;
    CComboBox m_cbMaterials;
    CModeButton m_btnMode;
    CStatic m_stLevel;
    CStatic m_stMaterials;
    CStatic m_stFolder;
    std::string m_strLevel;
    CMPDocument m_document;
    CDirButton m_btnFolder;
    COptButton m_btnOptions[5];

    // The file confirmed with Open; empty when the dialog was cancelled.
    const std::string& ChosenPath() const { return m_chosenPath; }
    // What failed in loading the chosen file from Open on ("loading level 1 of the model failed: ..."),
    // for a person; empty when nothing did. Not shown by the dialog: the import reports it.
    const std::string& LoadFailure() const { return m_loadFailure; }
    // The options of a load as the dialog shows them (with none of its additions: as stored).
    LoadOptions ShownOptions() const;

  protected:
    BOOL OnInitDialog() override;
    void OnFileNameChange() override;
    void OnInitDone() override;
    void OnFileNameOK(const std::string& path) override;
    // The closing step.
    void OnDestroy() override;
    // Opens the options dialog.
    void OnLButtonDown(UINT flags, POINT point) override;
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    // Previews the file and fills both lists; the failure, if the preview threw.
    std::exception_ptr Preview(const std::string& path);
    void FillLevelList();
    void FillMaterialsList();
    // Widens the additions whose captions do not fit under the dialog's font (see the definition).
    void FitCaptions();
    // The option boxes as the store holds them.
    void ShowStoredOptions();
    // Places the additions by the dialog's own controls; see the definition.
    void PlaceAdditions();
    void ShowLoadError(const std::string& what, const std::string& path, const std::exception_ptr& error);
    // A write to the store failed: said once (posted while the dialog is open, else after it closed).
    void OnSettingsNotSaved(const std::string& file);
    void SaySettingsNotSaved(HWND owner);
    void StopWatchingSettings();

    DocumentLoader& m_loader;
    std::string m_previewedPath;
    std::string m_chosenPath;
    std::string m_loadFailure;
    // False after the game check failed: the dialog then has none of its additions.
    bool m_extended = false;
    bool m_watchingSettings = false;
    bool m_closing = false;
    bool m_settingsNotSaved = false;
    bool m_settingsNotSavedSaid = false;
    std::string m_unsavedSettingsFile;
};
