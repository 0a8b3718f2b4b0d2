/*
 * Runs the system's open and save dialogs through an OPENFILENAMEW that the object keeps. The
 * constructor converts the texts, DoModal points the structure at them and shows the dialog, and
 * HookProc ties the object to the child window the system makes for the hook. From then on
 * notifications arrive in OnNotify, which passes them to the virtual handlers; these can ask for
 * the path while the dialog is still open.
 */
#include "fw/win/file_dialog.h"

#include "fw/wide_text.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(bool openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, HWND parent, DWORD structSize)
    : CDialog(0, parent), m_ofn(), m_openFileDialog(openFileDialog),
      m_defaultExt(fw::Widen(defaultExt ? defaultExt : "")), m_fileName(MAX_PATH * 4, L'\0') {
    if (fileName) {
        const std::wstring name = fw::Widen(fileName);
        // Leaves at least the last unit as NUL, whatever the name's length.
        std::copy_n(name.begin(), std::min(name.size(), m_fileName.size() - 1), m_fileName.begin());
    }
    if (filter) {
        m_filter = fw::Widen(filter);
        // The system wants NUL between the parts and two at the end: "Text|*.txt|" becomes Text,
        // NUL, *.txt, NUL, and the string's own terminator is the second.
        std::replace(m_filter.begin(), m_filter.end(), L'|', L'\0');
    }
    // A caller may give another structure size; 0 means the full one.
    m_ofn.lStructSize = structSize ? structSize : sizeof(OPENFILENAMEW);
    m_ofn.Flags = flags | OFN_ENABLEHOOK | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
    m_ofn.hwndOwner = fw::win::SafeOwner(m_parent);
    if (!m_ofn.hInstance) m_ofn.hInstance = fw::win::ResourceInstance();
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
    // The system reads the starting name from this buffer and writes the chosen path into it, so a
    // second DoModal starts from the first one's choice.
    m_ofn.lpstrFile = m_fileName.data();
    m_ofn.nMaxFile = DWORD(m_fileName.size());
    m_ofn.lpstrDefExt = m_defaultExt.empty() ? nullptr : m_defaultExt.c_str();
    m_ofn.lpfnHook = &CFileDialog::HookProc;
    // HookProc is static and finds its object only through this value.
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
    BOOL chosen = m_openFileDialog ? ::GetOpenFileNameW(&m_ofn) : ::GetSaveFileNameW(&m_ofn);
    // A failure of the dialog itself is also reported as IDCANCEL.
    return chosen ? IDOK : IDCANCEL;
}

std::string CFileDialog::GetPathName() const {
    if (!m_hWnd) return fw::Narrow(m_fileName.data());
    // The object's window is the hook's child; the dialog that answers CDM messages is its parent.
    HWND dialog = ::GetParent(m_hWnd);
    std::vector<wchar_t> path(MAX_PATH * 2);
    LRESULT needed =
        ::SendMessageW(dialog, CDM_GETFILEPATH, WPARAM(path.size()), reinterpret_cast<LPARAM>(path.data()));
    // The answer is the size needed, so a path longer than the 520 units offered is asked for
    // again with enough room. A negative answer is an error and gives an empty string.
    if (needed > LRESULT(path.size())) {
        path.assign(size_t(needed) + 1, L'\0');
        needed = ::SendMessageW(dialog, CDM_GETFILEPATH, WPARAM(path.size()),
                                reinterpret_cast<LPARAM>(path.data()));
    }
    if (needed <= 0 || needed > LRESULT(path.size())) return std::string();
    path.back() = L'\0';
    return fw::Narrow(path.data());
}

std::string CFileDialog::GetFileExt() const {
    std::string path = GetPathName();
    size_t name = path.find_last_of("\\/");
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: in "C:\a.b\file" the dot is at 4 and the name starts
    // at 7. "x.tar.gz" gives "gz", without the dot.
    if (dot == std::string::npos || dot < name) return std::string();
    return path.substr(dot + 1);
}

BOOL CFileDialog::OnNotify(WPARAM, LPARAM lp, LRESULT* result) {
    const auto* notify = reinterpret_cast<const OFNOTIFYW*>(lp);
    if (!notify) return FALSE;
    if (notify->hdr.code == UINT(CDN_SELCHANGE)) {
        OnFileNameChange();
    } else if (notify->hdr.code == UINT(CDN_INITDONE)) {
        OnInitDone();
    } else if (notify->hdr.code == UINT(CDN_FILEOK)) {
        // The system has put the chosen file (a typed name completed with the folder and the default
        // extension) into the structure's file buffer.
        const OPENFILENAMEW* ofn = notify->lpOFN;
        OnFileNameOK(ofn && ofn->lpstrFile && *ofn->lpstrFile ? fw::Narrow(ofn->lpstrFile) : GetPathName());
    } else {
        // Leaves `result` untouched and tells the caller that the notification was not handled.
        return FALSE;
    }
    *result = 0;
    // For CDN_FILEOK a result of 0 accepts the file and lets the dialog close.
    return TRUE;
}

// Receives the child dialog's messages from the system. Only the dialog start is taken here: from then
// on the child's messages reach the object through its window procedure.
UINT_PTR CALLBACK CFileDialog::HookProc(HWND window, UINT msg, WPARAM, LPARAM lp) {
    // Zero leaves the message to the dialog's default handling.
    if (msg != WM_INITDIALOG) return 0;
    const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lp);
    auto* dialog = ofn ? reinterpret_cast<CFileDialog*>(ofn->lCustData) : nullptr;
    return UINT_PTR(StartDialog(dialog, window));
}
