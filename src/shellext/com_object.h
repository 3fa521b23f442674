#pragma once

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <inspectable.h>
#include <objidl.h>
// clang-format on

#include <new>

#include "module_state.h"

namespace mq::shellext {

// Reference counting and the query for one COM interface `I`: IUnknown, IInspectable and
// IAgileObject answer besides `I`. Each object is created with one reference and counts as
// living for DllCanUnloadNow until its last reference is released.
template <class I>
class ComObject : public I, public IInspectable {
public:
    ComObject() { objectCreated(); }
    virtual ~ComObject() { objectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IAgileObject)) ||
            IsEqualIID(iid, __uuidof(I))) {
            *out = static_cast<I*>(this);
        } else if (IsEqualIID(iid, __uuidof(IInspectable))) {
            *out = static_cast<IInspectable*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (count == nullptr || iids == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *iids = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID)));
        if (*iids == nullptr) {
            return E_OUTOFMEMORY;
        }
        **iids = __uuidof(I);
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        *name = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        if (level == nullptr) {
            return E_POINTER;
        }
        *level = BaseTrust;
        return S_OK;
    }

    // Creates an object, queries it for `iid` into `out` and drops the creation reference.
    template <class T>
    static HRESULT createAndQuery(REFIID iid, void** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        T* object = new (std::nothrow) T();
        if (object == nullptr) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

private:
    LONG refs_ = 1;
};

}  // namespace mq::shellext
