#pragma once

#include <windows.h>

#include <string>

namespace mq::shellext {

// {9F2A1C8E-3D4B-4F8C-9A6E-2B1D5E7F8A9C}
inline constexpr CLSID kClsidPeekviewCommand = {
    0x9f2a1c8e, 0x3d4b, 0x4f8c, {0x9a, 0x6e, 0x2b, 0x1d, 0x5e, 0x7f, 0x8a, 0x9c}};

void recordModule(HMODULE module);
// This library's full path; empty when it cannot be read.
std::wstring modulePath();

// Living COM objects and LockServer locks: the library may be unloaded only when both are 0.
void objectCreated();
void objectDestroyed();
void lockServer(bool lock);
bool canUnload();

}  // namespace mq::shellext
