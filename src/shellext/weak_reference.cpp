#include "weak_reference.h"

#include "module_state.h"

namespace mq::shellext {

WeakReference::WeakReference(IUnknown* object) : object_(object) {
    objectCreated();
}

WeakReference::~WeakReference() {
    objectDestroyed();
}

HRESULT WeakReference::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (isNullIid(iid)) {
        return E_POINTER;
    }
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, __uuidof(IWeakReference))) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IWeakReference*>(this);
    AddRef();
    return S_OK;
}

ULONG WeakReference::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG WeakReference::Release() {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT WeakReference::Resolve(REFIID iid, IInspectable** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (isNullIid(iid)) {
        return E_POINTER;
    }
    // Take a strong reference only while one exists: a count of 0 means the object is gone.
    for (LONG seen = InterlockedCompareExchange(&strong_, 0, 0); seen > 0;) {
        const LONG before = InterlockedCompareExchange(&strong_, seen + 1, seen);
        if (before == seen) {
            const HRESULT hr = object_->QueryInterface(iid, reinterpret_cast<void**>(object));
            object_->Release();
            return hr;
        }
        seen = before;
    }
    return S_OK;  // the object is gone: a null result, as weak references report it
}

}  // namespace mq::shellext
