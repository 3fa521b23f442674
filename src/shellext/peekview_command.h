/*
 * Declares the Explorer command and the factory that creates it. Both inherit reference counting,
 * interface queries and weak references from ComObject and add only the methods of their one
 * interface. Neither has fields of its own, so a call leaves nothing behind in the object for the
 * next one.
 */
#pragma once

#include <shobjidl.h>

#include "com_object.h"

namespace mq::shellext {

// The Explorer command "Mit Mediqor prüfen": starts the companion for the first selected item.
class PeekviewCommand final : public ComObject<IExplorerCommand> {
public:
    HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* items, LPWSTR* title) override;
    HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* items, LPWSTR* icon) override;
    HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* name) override;
    HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* items, BOOL slowOk,
                                       EXPCMDSTATE* state) override;
    HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* items, IBindCtx* context) override;
    HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* flags) override;
    HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** commands) override;
};

// DllGetClassObject creates a new factory on each successful class match; the lock count is
// therefore kept for the whole module, not in the factory.
class PeekviewCommandFactory final : public ComObject<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};

}  // namespace mq::shellext
