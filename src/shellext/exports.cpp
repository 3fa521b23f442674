// The library's exported entry points (named in mediqor_peekview_shellext.def).
#include <windows.h>

#include "peekview_command.h"

using mq::shellext::PeekviewCommandFactory;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        mq::shellext::recordModule(module);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, mq::shellext::kClsidPeekviewCommand)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return PeekviewCommandFactory::createAndQuery<PeekviewCommandFactory>(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return mq::shellext::canUnload() ? S_OK : S_FALSE;
}

// Registration belongs to the installer; DllUnregisterServer shares this entry point.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    return S_OK;
}
