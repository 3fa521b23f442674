#pragma once

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <inspectable.h>
// clang-format on

// mingw's headers lack the weak-reference interfaces; they are declared here with their
// published interface IDs.
MIDL_INTERFACE("00000037-0000-0000-C000-000000000046")
IWeakReference : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable * *object) = 0;
};
__CRT_UUID_DECL(IWeakReference, 0x00000037, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46)

MIDL_INTERFACE("00000038-0000-0000-C000-000000000046")
IWeakReferenceSource : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference * *reference) = 0;
};
__CRT_UUID_DECL(IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x46)

namespace mq::shellext {

// True for an interface ID passed as a null pointer. REFIID is a reference in C++, which the
// compiler may assume is never null, while callers written in C pass a pointer that can be; the
// address is read through a volatile so that the test is not folded away.
inline bool isNullIid(REFIID iid) {
    const IID* volatile address = &iid;
    return address == nullptr;
}

// The strong count of one COM object and the weak references to it: the object holds one
// reference to this block, each IWeakReference handed out another, so the block outlives the
// object for as long as a weak reference does. Resolve revives nothing: it succeeds only while
// the strong count is above 0.
class WeakReference final : public IWeakReference {
public:
    // A weak reference is a living object of this library too: it may outlive its target.
    explicit WeakReference(IUnknown* object);
    ~WeakReference();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) override;

    LONG addStrong() { return InterlockedIncrement(&strong_); }
    LONG releaseStrong() { return InterlockedDecrement(&strong_); }

private:
    LONG strong_ = 1;
    LONG refs_ = 1;
    IUnknown* object_;
};

}  // namespace mq::shellext
