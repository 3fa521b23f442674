#pragma once

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <inspectable.h>
#include <objidl.h>
// clang-format on

#include <new>

#include "module_state.h"
#include "weak_reference.h"

namespace mq::shellext {

// Reference counting and the query for one COM interface `I`: IUnknown, IInspectable and
// IAgileObject answer besides `I`. Each object is created with one reference and counts as
// living for DllCanUnloadNow until its last reference is released.
template <class I>
class ComObject : public I, public IInspectable, public IWeakReferenceSource {
public:
    ComObject() : weak_(new (std::nothrow) WeakReference(static_cast<I*>(this))) {
        objectCreated();
    }
    virtual ~ComObject() {
        if (weak_ != nullptr) {
            weak_->Release();
        }
        objectDestroyed();
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (isNullIid(iid)) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IAgileObject)) ||
            IsEqualIID(iid, __uuidof(I))) {
            *out = static_cast<I*>(this);
        } else if (IsEqualIID(iid, __uuidof(IInspectable))) {
            *out = static_cast<IInspectable*>(this);
        } else if (IsEqualIID(iid, __uuidof(IWeakReferenceSource))) {
            *out = static_cast<IWeakReferenceSource*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(weak_->addStrong()); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = weak_->releaseStrong();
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
    bool valid() const { return weak_ != nullptr; }
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** reference) override {
        if (reference == nullptr) {
            return E_POINTER;
        }
        weak_->AddRef();
        *reference = weak_;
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
        if (object == nullptr || !object->valid()) {
            delete object;
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

protected:
    WeakReference* weak_;  // holds the strong count; null only when its allocation failed
};

}  // namespace mq::shellext
