// The platform's module lookup. This platform has no Windows system modules
// (no "ntdll.dll" and no export table to ask), so every lookup gives none.

#include "scriptlib/services/ModuleLookup.h"

namespace {

class PlatformModuleLookup final : public ModuleLookup {
public:
    ModuleHandle GetModuleHandle(const char*) override { return nullptr; }
    ExportAddress GetProcAddress(ModuleHandle, const char*) override { return nullptr; }
};

PlatformModuleLookup platformLookup;
ModuleLookup* installedLookup = nullptr;

}  // namespace

ModuleLookup& CurrentModuleLookup() { return installedLookup ? *installedLookup : platformLookup; }

ModuleLookup* SetModuleLookup(ModuleLookup* lookup) {
    ModuleLookup* previous = installedLookup;
    installedLookup = lookup;
    return previous;
}
