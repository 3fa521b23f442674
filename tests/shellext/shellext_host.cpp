// Test host for mediqor_peekview_shellext.dll, run under wine: loads the library as Explorer
// would and walks its exports, the factory and the command object with its own shell item
// arrays. The stand-in companion (fake_companion.exe, installed as the companion beside the
// library) records the command line each start received.
// Usage: shellext_host.exe <folder holding the library and its Mediqor-Peekview subfolder>
// windows.h must come first.
// clang-format off
#include <windows.h>
#include <inspectable.h>
#include <shobjidl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launch_command.h"
#include "module_state.h"
#include "weak_reference.h"

namespace {

// Counted by check and turned into the exit code by wmain.
int g_failures = 0;
std::vector<IWeakReference*> g_weak;  // weak references to the objects that checkQueries saw

// Reports a failed condition and goes on. Code that needs the condition to hold, such as an index
// or a pointer access, has to test it again itself.
void check(bool ok, const char* what, long line) {
    if (!ok) {
        ++g_failures;
        std::printf("FAILED line %ld: %s\n", line, what);
    }
}
// A macro, so that the text of the condition and the line of the caller reach the message. The
// condition is evaluated exactly once in every build, which matters because many conditions make
// the call under test themselves.
#define CHECK(cond) check((cond), #cond, __LINE__)

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgFn = HRESULT(STDAPICALLTYPE*)();

template <class Fn>
Fn exported(HMODULE dll, const char* name) {
    // GetProcAddress gives null for a name that is not exported, and the cast passes that on. The
    // step through void* avoids the warning some compilers give for a direct cast between unlike
    // function pointer types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// A shell item with a fixed file-system path, or a failing GetDisplayName.
class FakeItem : public IShellItem {
public:
    FakeItem(std::wstring path, HRESULT result) : path_(std::move(path)), result_(result) {}
    // Starts at 1 for the test's own hold and is public, so a test can see after a call whether
    // every reference taken was given back.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellItem)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
        *name = nullptr;
        // A forced failure comes before the check of the name kind, so the caller gets exactly the
        // error set by the test. With no forced failure, any kind but the file system path is
        // refused.
        if (kind != SIGDN_FILESYSPATH || FAILED(result_)) {
            return FAILED(result_) ? result_ : E_INVALIDARG;
        }
        // One unit more for the terminating zero. The block comes from CoTaskMemAlloc because the
        // caller of GetDisplayName frees it with CoTaskMemFree.
        const std::size_t bytes = (path_.size() + 1) * sizeof(wchar_t);
        *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*name, path_.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

private:
    std::wstring path_;
    HRESULT result_;
};

// An item array over FakeItems; count and item errors can be forced.
class FakeArray : public IShellItemArray {
public:
    // The item pointers are borrowed and must outlive the array. A null entry is allowed and
    // stands for an item that is missing although the call succeeds.
    explicit FakeArray(std::vector<FakeItem*> items, HRESULT countResult = S_OK,
                       HRESULT itemResult = S_OK)
        : items_(std::move(items)), countResult_(countResult), itemResult_(itemResult) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // No AddRef here, as this class keeps no count.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellItemArray)) {
            *out = this;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Fixed answers: the array lives on the stack of the test, so its lifetime does not follow the
    // references, and Release never reports zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = static_cast<DWORD>(items_.size());
        // The count is filled in even when the result is a failure. A caller that looked only at
        // the number would go on, and the test for a failing count would show it.
        return countResult_;
    }
    HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override {
        *item = nullptr;
        // The forced error comes before the range check, so it is returned for any index.
        if (FAILED(itemResult_)) {
            return itemResult_;
        }
        if (index >= items_.size()) {
            return E_INVALIDARG;
        }
        *item = items_[index];
        // A null entry is handed out as S_OK with a null item.
        if (*item != nullptr) {
            (*item)->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

private:
    std::vector<FakeItem*> items_;
    HRESULT countResult_;
    HRESULT itemResult_;
};

std::wstring g_records;  // the companion's folder, where it leaves its records

// Lists the finished records only. The companion writes under a .tmp name and renames at the end,
// so a file that matches *.txt is complete.
std::vector<std::wstring> recordFiles() {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((g_records + L"\\record_*.txt").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return found;
    }
    // The first call has already filled data, so the entry is used before the next one is fetched.
    do {
        found.push_back(g_records + L"\\" + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

// Splits one record into its lines: index 0 is the raw command line, 1 the program and 2 the first
// argument after it. An argument with a newline in it would be split as well.
std::vector<std::wstring> readRecord(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    std::wstring text(32768, L'\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
    CloseHandle(file);
    // got counts bytes, while the string is measured in UTF-16 units of two bytes.
    text.resize(got / sizeof(wchar_t));
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t cut; (cut = text.find(L'\n', start)) != std::wstring::npos; start = cut + 1) {
        lines.push_back(text.substr(start, cut - start));
    }
    // The companion puts newlines between the entries and none at the end, so the last entry is
    // added after the loop. Without this line "a\nb" would give only "a".
    lines.push_back(text.substr(start));
    return lines;
}

// Waits (at most 20 s) for the first record, then 1.5 s for any further starts; returns every
// record's lines and removes the files.
std::vector<std::vector<std::wstring>> collectStarts(bool expectOne) {
    const DWORD deadline = GetTickCount() + 20000;
    // When no start is expected this wait is skipped, and the pause below is the whole time in
    // which an unwanted start can show up.
    while (expectOne && recordFiles().empty() && GetTickCount() < deadline) {
        Sleep(50);
    }
    Sleep(1500);
    std::vector<std::vector<std::wstring>> records;
    for (const auto& file : recordFiles()) {
        records.push_back(readRecord(file));
        // Deleted so that the next call begins with an empty folder and does not count this start
        // again.
        DeleteFileW(file.c_str());
    }
    return records;
}

std::wstring modulePathOf(HMODULE module) {
    // Larger than the longest path Windows can hold, about 32767 units, so the name is not cut
    // off. The call returns the length without the terminating zero, which is what resize needs.
    std::wstring buffer(70000, L'\0');
    buffer.resize(GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

// Makes a command through a short-lived factory. The caller owns the one reference returned; null
// means that the factory or the command could not be made.
IExplorerCommand* newCommand(GetClassObjectFn getClassObject) {
    IClassFactory* factory = nullptr;
    IExplorerCommand* command = nullptr;
    if (SUCCEEDED(getClassObject(mq::shellext::kClsidPeekviewCommand, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_IExplorerCommand, reinterpret_cast<void**>(&command));
        factory->Release();
    }
    return command;
}

// Checks the rules of COM identity, the queries to refuse and the weak reference for one object.
// own is the interface the object is for, foreign one it must not answer to. The object's count is
// as before at the end, but one weak reference stays behind in g_weak.
void checkQueries(IUnknown* object, REFIID own, REFIID foreign) {
    // Output pointers start with a value other than null, so that null afterwards proves that the
    // callee cleared them.
    void* out = reinterpret_cast<void*>(1);
    CHECK(object->QueryInterface(foreign, &out) == E_NOINTERFACE && out == nullptr);
    CHECK(object->QueryInterface(IID_IMarshal, &out) == E_NOINTERFACE && out == nullptr);
    CHECK(object->QueryInterface(own, nullptr) == E_POINTER);
    // A caller in C can pass no interface ID at all.
    const IID* volatile none = nullptr;
    // none is volatile, so the compiler cannot assume its value and the call really passes a null
    // address.
    out = reinterpret_cast<void*>(1);
    CHECK(object->QueryInterface(*none, &out) == E_POINTER && out == nullptr);
    // This reference is held until the end, as the pointer that all later answers are compared
    // with.
    IUnknown* identity = nullptr;
    CHECK(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)) == S_OK);
    for (const IID* iid : {&own, &__uuidof(IAgileObject), &__uuidof(IInspectable)}) {
        IUnknown* answer = nullptr;
        CHECK(object->QueryInterface(*iid, reinterpret_cast<void**>(&answer)) == S_OK);
        // A failed query was already counted; going on with a null pointer would crash the host
        // and lose the remaining checks.
        if (answer == nullptr) {
            continue;
        }
        IUnknown* back = nullptr;
        CHECK(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)) == S_OK);
        CHECK(back == identity);  // one identity whichever interface is asked
        back->Release();
        answer->Release();
    }
    IInspectable* inspectable = nullptr;
    object->QueryInterface(__uuidof(IInspectable), reinterpret_cast<void**>(&inspectable));
    // Starts with the other value, so that BaseTrust can only come from the call.
    TrustLevel level = FullTrust;
    CHECK(inspectable->GetTrustLevel(&level) == S_OK && level == BaseTrust);
    ULONG count = 0;
    IID* iids = nullptr;
    // Only the object's own interface is reported. The list is allocated by the callee and freed
    // here.
    CHECK(inspectable->GetIids(&count, &iids) == S_OK && count == 1 && IsEqualIID(iids[0], own));
    CoTaskMemFree(iids);
    inspectable->Release();

    // A weak reference resolves to the object while it lives.
    IWeakReferenceSource* source = nullptr;
    CHECK(object->QueryInterface(__uuidof(IWeakReferenceSource),
                                 reinterpret_cast<void**>(&source)) == S_OK);
    IWeakReference* weak = nullptr;
    CHECK(source->GetWeakReference(&weak) == S_OK && weak != nullptr);
    // Released before the weak reference is used, which must work without its source.
    source->Release();
    IInspectable* resolved = nullptr;
    // Resolve hands out a strong reference typed as IInspectable, whichever interface was asked
    // for; it is released below.
    CHECK(weak->Resolve(own, &resolved) == S_OK && resolved != nullptr);
    IInspectable* unresolved = reinterpret_cast<IInspectable*>(1);
    CHECK(weak->Resolve(*none, &unresolved) == E_POINTER && unresolved == nullptr);
    out = reinterpret_cast<void*>(1);
    CHECK(weak->QueryInterface(*none, &out) == E_POINTER && out == nullptr);
    IUnknown* back = nullptr;
    resolved->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
    CHECK(back == identity);
    back->Release();
    resolved->Release();
    identity->Release();
    // The reference from GetWeakReference is not released here but passes to g_weak.
    // checkExportsAndCounting needs it after the object is gone, and releases it then.
    g_weak.push_back(weak);
}

// Walks the library's exports and follows its count of living objects and locks by means of
// DllCanUnloadNow. It must run while nothing else made by the library is alive, since it expects
// S_OK near the start and again at the end.
void checkExportsAndCounting(HMODULE dll) {
    const auto getClassObject = exported<GetClassObjectFn>(dll, "DllGetClassObject");
    const auto canUnload = exported<NoArgFn>(dll, "DllCanUnloadNow");
    const auto reg = exported<NoArgFn>(dll, "DllRegisterServer");
    const auto unreg = exported<NoArgFn>(dll, "DllUnregisterServer");
    CHECK(GetProcAddress(dll, "DllMain") != nullptr);
    // Both names lead to the same function, so one call covers both.
    CHECK(reg != nullptr && reg == unreg && reg() == S_OK);

    void* out = reinterpret_cast<void*>(1);
    // An interface ID serves as a class ID here: any GUID other than the command's will do for an
    // unknown class.
    CHECK(getClassObject(IID_IClassFactory, IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE);
    CHECK(out == nullptr);
    out = reinterpret_cast<void*>(1);
    // The class is right but the factory does not have this interface, so the error differs from
    // the one for an unknown class.
    CHECK(getClassObject(mq::shellext::kClsidPeekviewCommand, IID_IExplorerCommand, &out) ==
          E_NOINTERFACE);
    CHECK(out == nullptr);
    const IID* volatile none = nullptr;
    out = reinterpret_cast<void*>(1);
    CHECK(getClassObject(mq::shellext::kClsidPeekviewCommand, *none, &out) == E_POINTER);
    CHECK(out == nullptr);
    CHECK(canUnload() == S_OK);  // the failed queries left no object alive

    IClassFactory* factory = nullptr;
    CHECK(getClassObject(mq::shellext::kClsidPeekviewCommand, IID_IClassFactory,
                         reinterpret_cast<void**>(&factory)) == S_OK);
    CHECK(canUnload() == S_FALSE);  // a living factory keeps the library
    checkQueries(factory, IID_IClassFactory, IID_IExplorerCommand);

    out = reinterpret_cast<void*>(1);
    // Any outer object that is not null asks for aggregation; the factory is passed merely because
    // it is at hand.
    CHECK(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IExplorerCommand,
                                  &out) == CLASS_E_NOAGGREGATION);
    CHECK(out == nullptr);
    out = reinterpret_cast<void*>(1);
    CHECK(factory->CreateInstance(nullptr, IID_IClassFactory, &out) == E_NOINTERFACE);
    CHECK(out == nullptr);

    IExplorerCommand* command = nullptr;
    CHECK(factory->CreateInstance(nullptr, IID_IExplorerCommand,
                                  reinterpret_cast<void**>(&command)) == S_OK);
    checkQueries(command, IID_IExplorerCommand, IID_IClassFactory);

    // Two locks and one unlock leave a lock count of 1, so locks must be counted and not kept as a
    // flag.
    CHECK(factory->LockServer(TRUE) == S_OK);
    CHECK(factory->LockServer(TRUE) == S_OK);
    CHECK(factory->LockServer(FALSE) == S_OK);
    factory->Release();
    command->Release();
    CHECK(canUnload() == S_FALSE);  // one lock left, no object alive
    // A lock outlives the factory that took it; the second unlock goes through a new factory.
    getClassObject(mq::shellext::kClsidPeekviewCommand, IID_IClassFactory,
                   reinterpret_cast<void**>(&factory));
    command = newCommand(getClassObject);
    // Brings the lock count from 1 to 0.
    CHECK(factory->LockServer(FALSE) == S_OK);
    factory->Release();
    CHECK(canUnload() == S_FALSE);  // no lock, but the command still lives
    command->Release();
    // The objects are gone: their weak references resolve to nothing, yet keep the library.
    for (IWeakReference* weak : g_weak) {
        // For an object that is gone Resolve succeeds and gives null; it does not report an error.
        IInspectable* resolved = reinterpret_cast<IInspectable*>(1);
        CHECK(weak->Resolve(IID_IUnknown, &resolved) == S_OK && resolved == nullptr);
    }
    CHECK(canUnload() == S_FALSE);
    for (IWeakReference* weak : g_weak) {
        weak->Release();
    }
    g_weak.clear();
    // Objects, locks and weak references are all given back, so a count that was off by one
    // anywhere above shows here.
    CHECK(canUnload() == S_OK);
}

// The command must answer the same for no selection and for two files of different types, so
// title, icon and state do not depend on the items.
void checkCommandAnswers(IExplorerCommand* command, const std::wstring& dllPath) {
    FakeItem a(L"C:\\x\\notes.txt", S_OK), b(L"C:\\x\\b.mkv", S_OK);
    FakeArray two({&a, &b});
    for (IShellItemArray* items :
         {static_cast<IShellItemArray*>(nullptr), static_cast<IShellItemArray*>(&two)}) {
        LPWSTR text = nullptr;
        CHECK(command->GetTitle(items, &text) == S_OK && text != nullptr &&
              std::wstring(text) == L"Mit Mediqor pr\u00fcfen");
        CoTaskMemFree(text);
        // By the Windows convention a negative number after the comma is a resource ID and not a
        // position in the list of icons.
        CHECK(command->GetIcon(items, &text) == S_OK && text != nullptr &&
              std::wstring(text) == dllPath + L",-100");
        CoTaskMemFree(text);
        // Set to hidden before each call, so that a result left over from the call before cannot
        // pass for an answer. Both values of the flag that permits slow work must give the same
        // state.
        EXPCMDSTATE state = ECS_HIDDEN;
        CHECK(command->GetState(items, TRUE, &state) == S_OK && state == ECS_ENABLED);
        state = ECS_HIDDEN;
        CHECK(command->GetState(items, FALSE, &state) == S_OK && state == ECS_ENABLED);
    }
    LPWSTR tip = reinterpret_cast<LPWSTR>(1);
    CHECK(command->GetToolTip(nullptr, &tip) == E_NOTIMPL && tip == nullptr);
    GUID name{};
    CHECK(command->GetCanonicalName(&name) == S_OK &&
          IsEqualGUID(name, mq::shellext::kClsidPeekviewCommand));
    // Starts with a value that is not expected, so that ECF_DEFAULT, which is zero, must have been
    // written.
    EXPCMDFLAGS flags = ECF_HASSUBCOMMANDS;
    CHECK(command->GetFlags(&flags) == S_OK && flags == ECF_DEFAULT);
    IEnumExplorerCommand* sub = reinterpret_cast<IEnumExplorerCommand*>(1);
    CHECK(command->EnumSubCommands(&sub) == E_NOTIMPL && sub == nullptr);
}

// Runs Invoke and compares what the companion received with what was selected. Each round collects
// its own records, so a start is counted for the call that caused it.
void checkInvokeStarts(IExplorerCommand* command, const std::wstring& companion) {
    // Three files: one start, with the first path.
    {
        FakeItem first(L"C:\\Videos\\first clip.mkv", S_OK),
            second(L"C:\\Videos\\second.mkv", S_OK), third(L"C:\\Videos\\third.mp4", S_OK);
        FakeArray items({&first, &second, &third});
        CHECK(command->Invoke(&items, nullptr) == S_OK);
        // Back at 1, the items show that Invoke released what it took, also for those it did not
        // pass on.
        CHECK(first.refs == 1 && second.refs == 1 && third.refs == 1);
        const auto starts = collectStarts(true);
        CHECK(starts.size() == 1);
        if (starts.size() == 1) {
            const auto& args = starts[0];
            // Three entries mean that the blank in "first clip.mkv" did not split the path into
            // two arguments.
            CHECK(args.size() == 3 && args[1] == companion &&
                  args[2] == L"C:\\Videos\\first clip.mkv");
            // Entry 0 is the command line as it arrived, which must equal what launchCommand
            // builds for the same input.
            CHECK(args[0] == mq::shellext::launchCommand(companion, L"C:\\Videos\\first clip.mkv"));
        }
    }
    // Paths that the quoting must carry exactly.
    const wchar_t* paths[] = {
        L"D:\\",                             // drive root, ends in a backslash
        L"C:\\My Videos\\with space\\",      // spaces and a trailing backslash
        L"\\\\server\\share\\dir\\a b.mkv",  // UNC path
        L"C:\\odd\\\\\"quoted\\\\\"",        // backslashes before quotes, inside and at the end
        L"C:\\Vid\u00e9os\\\u6f14\u793a.mkv",
    };
    for (const wchar_t* path : paths) {
        FakeItem item(path, S_OK);
        FakeArray items({&item});
        CHECK(command->Invoke(&items, nullptr) == S_OK);
        const auto starts = collectStarts(true);
        CHECK(starts.size() == 1);
        if (starts.size() == 1) {
            CHECK(starts[0].size() == 3 && starts[0][2] == path);
            if (starts[0].size() != 3 || starts[0][2] != path) {
                // Prints the raw command line, where a quoting error can be seen directly.
                std::printf("  path case %ls arrived as %ls\n", path, starts[0][0].c_str());
            }
        }
    }
}

// Goes through the selections that must not start anything. An empty selection or path counts as
// success, while an error from the array or the item comes back unchanged. The records are looked
// at once, after the last call, which covers all of them.
void checkInvokeWithoutStart(IExplorerCommand* command, const std::wstring& companionFolder) {
    // empty succeeds with a path of no length; noPath fails when it is asked for its path.
    FakeItem empty(L"", S_OK), noPath(L"", E_INVALIDARG), file(L"C:\\x\\a.mkv", S_OK);
    FakeArray none({}), emptyPath({&empty}), nullItem({nullptr}), pathless({&noPath});
    // The default S_OK is spelled out in the second one to reach the third argument: the count
    // works and fetching the item fails.
    FakeArray countFails({&file}, E_FAIL), itemFails({&file}, S_OK, E_ACCESSDENIED);
    CHECK(command->Invoke(nullptr, nullptr) == S_OK);
    CHECK(command->Invoke(&none, nullptr) == S_OK);
    CHECK(command->Invoke(&emptyPath, nullptr) == S_OK && empty.refs == 1);
    CHECK(command->Invoke(&nullItem, nullptr) == S_OK);
    CHECK(command->Invoke(&pathless, nullptr) == E_INVALIDARG && noPath.refs == 1);
    CHECK(command->Invoke(&countFails, nullptr) == E_FAIL);
    CHECK(command->Invoke(&itemFails, nullptr) == E_ACCESSDENIED);
    // The companion missing: S_OK and nothing started.
    const std::wstring moved = companionFolder + L".away";
    // The library lies in the parent folder and stays where it is. The folder has to be moved back
    // before the records are searched, because g_records names a place inside it.
    CHECK(MoveFileW(companionFolder.c_str(), moved.c_str()) != 0);
    FakeArray one({&file});
    CHECK(command->Invoke(&one, nullptr) == S_OK && file.refs == 1);
    CHECK(MoveFileW(moved.c_str(), companionFolder.c_str()) != 0);
    CHECK(collectStarts(false).empty());
}

// Installed under a folder whose path is longer than 520 units: the icon names the whole path,
// not a cut-off one. (Starting a program from beyond MAX_PATH is up to the system's long-path
// support, which wine does not give CreateProcessW, so Invoke is not walked here.)
void checkLongInstallPath(IExplorerCommand* command, const std::wstring& dllPath) {
    // Checks the setup and not the library: with a shorter folder the icon check below would prove
    // nothing about long paths.
    CHECK(dllPath.size() > 520);
    LPWSTR icon = nullptr;
    CHECK(command->GetIcon(nullptr, &icon) == S_OK && icon != nullptr &&
          std::wstring(icon) == dllPath + L",-100");
    CoTaskMemFree(icon);
}

}  // namespace

// Usage: shellext_host.exe <install folder> [--long-path]
int wmain(int argc, wchar_t** argv) {
    // Exit codes: 2 for a wrong call, 1 for a failed check or a library that does not load, 0 when
    // every check passed.
    if (argc < 2) {
        std::printf("usage: shellext_host.exe <folder> [--long-path]\n");
        return 2;
    }
    // Expected without a backslash at the end, since the names below add their own.
    const std::wstring folder = argv[1];
    const bool longPath = argc > 2 && std::wstring(argv[2]) == L"--long-path";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring dllPath = folder + L"\\mediqor_peekview_shellext.dll";
    HMODULE dll = LoadLibraryW(dllPath.c_str());
    CHECK(dll != nullptr);
    if (dll == nullptr) {
        return 1;
    }
    const auto getClassObject = exported<GetClassObjectFn>(dll, "DllGetClassObject");
    const std::wstring companionFolder = folder + L"\\Mediqor-Peekview";
    // Must be set before the first call of collectStarts, which searches this folder.
    g_records = companionFolder;

    // Comes before the command is made, because a living command would keep the library and its
    // first check for S_OK would fail.
    if (!longPath) {
        checkExportsAndCounting(dll);
    }
    IExplorerCommand* command = newCommand(getClassObject);
    CHECK(command != nullptr);
    if (command != nullptr && longPath) {
        // The path is asked from the loaded module and not taken from the argument, so the
        // expected icon text uses the form Windows reports.
        checkLongInstallPath(command, modulePathOf(dll));
    } else if (command != nullptr) {
        checkCommandAnswers(command, modulePathOf(dll));
        checkInvokeStarts(command, companionFolder + L"\\Mediqor-Peekview.exe");
        checkInvokeWithoutStart(command, companionFolder);
    }
    if (command != nullptr) {
        command->Release();
    }
    std::printf("%s: %d failure(s)\n", g_failures == 0 ? "ok" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
