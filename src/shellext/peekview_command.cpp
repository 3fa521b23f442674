/*
 * Implements the Explorer command and its class factory. CreateInstance makes the command, which
 * then answers for its title, icon and state, and Invoke runs it. Invoke takes the file system
 * path of the first selected item to startCompanion, which builds the command line and launches
 * the program found relative to this library's own folder. Strings are handed out as task memory
 * copies that belong to the caller.
 */
#include "peekview_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "launch_command.h"

namespace mq::shellext {
namespace {

// "Mit Mediqor prüfen", with the umlaut escaped so the source file's encoding cannot change it.
constexpr wchar_t kTitle[] = L"Mit Mediqor pr\u00fcfen";

// The caller frees the copy with CoTaskMemFree. The added unit carries the terminator: "ab" takes
// 3 units, which is 6 bytes on Windows.
HRESULT copyToTaskMemory(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

std::wstring companionPath() {
    return parentFolder(modulePath()) + L"\\Mediqor-Peekview\\Mediqor-Peekview.exe";
}

// Starts the companion detached; a failed start is dropped, as Explorer shows nothing for it.
void startCompanion(const std::wstring& file) {
    const std::wstring line = launchCommand(companionPath(), file);
    // CreateProcessW may write into its command line, so it gets a mutable copy with its own
    // terminator.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
        // Closing the two handles does not end the companion; keeping them would leak both on
        // every start.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

}  // namespace

HRESULT PeekviewCommand::GetTitle(IShellItemArray*, LPWSTR* title) {
    return copyToTaskMemory(kTitle, title);
}

HRESULT PeekviewCommand::GetIcon(IShellItemArray*, LPWSTR* icon) {
    return copyToTaskMemory(modulePath() + L",-100", icon);
}

HRESULT PeekviewCommand::GetToolTip(IShellItemArray*, LPWSTR* tip) {
    if (tip != nullptr) {
        *tip = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT PeekviewCommand::GetCanonicalName(GUID* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    *name = kClsidPeekviewCommand;
    return S_OK;
}

// The selection is not examined: the command is enabled whatever the items are, so slowOk has no
// bearing.
HRESULT PeekviewCommand::GetState(IShellItemArray*, BOOL, EXPCMDSTATE* state) {
    if (state == nullptr) {
        return E_POINTER;
    }
    *state = ECS_ENABLED;
    return S_OK;
}

HRESULT PeekviewCommand::Invoke(IShellItemArray* items, IBindCtx*) {
    if (items == nullptr) {
        return S_OK;
    }
    DWORD count = 0;
    HRESULT hr = items->GetCount(&count);
    // An empty selection counts as success and starts nothing.
    if (FAILED(hr) || count == 0) {
        return FAILED(hr) ? hr : S_OK;
    }
    IShellItem* item = nullptr;
    hr = items->GetItemAt(0, &item);
    if (FAILED(hr) || item == nullptr) {
        return FAILED(hr) ? hr : S_OK;
    }
    LPWSTR raw = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &raw);
    if (FAILED(hr)) {
        item->Release();
        return hr;
    }
    // The path is copied before its task memory is freed. A null pointer becomes an empty path,
    // for which nothing is started.
    const std::wstring path = raw != nullptr ? raw : L"";
    CoTaskMemFree(raw);
    if (!path.empty()) {
        startCompanion(path);
    }
    item->Release();
    return S_OK;
}

HRESULT PeekviewCommand::GetFlags(EXPCMDFLAGS* flags) {
    if (flags == nullptr) {
        return E_POINTER;
    }
    *flags = ECF_DEFAULT;
    return S_OK;
}

HRESULT PeekviewCommand::EnumSubCommands(IEnumExplorerCommand** commands) {
    if (commands != nullptr) {
        *commands = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT PeekviewCommandFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // Aggregation is refused because the object's reference count and queries are its own and
    // never pass to an outer object.
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return createAndQuery<PeekviewCommand>(iid, out);
}

HRESULT PeekviewCommandFactory::LockServer(BOOL lock) {
    mq::shellext::lockServer(lock != FALSE);
    return S_OK;
}

}  // namespace mq::shellext
