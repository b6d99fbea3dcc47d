#include "winapp/package_choice.h"

// windows.h first (package_choice.h): commdlg.h and objbase.h need its types.
#include <commdlg.h>
#include <objbase.h>

#include "platform/windows/text.h"

namespace tarv {

std::optional<std::string> AskForPackage(HWND owner) {
    // The dialog's folder view is made of COM objects, in a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Update package (*.Bin)\0*.Bin\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = L"Open the update package";
    dialog.lpstrDefExt = L"Bin";
    // No initial folder: the system opens the one this program last chose from.
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                   OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    const BOOL chosen = GetOpenFileNameW(&dialog);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (!chosen) {
        return std::nullopt;
    }
    file.resize(file.find(L'\0'));
    return platform::Narrow(file);
}

}  // namespace tarv
