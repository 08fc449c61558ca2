// The platform layer behind k.GetIsTransGamingOnMac: finding a loaded
// system module and an export of it by name. The platform's own lookup is
// used unless a stand-in is installed (tests).
#pragma once

class ModuleLookup {
public:
    using ModuleHandle = void*;
    using ExportAddress = void (*)();

    virtual ~ModuleLookup() = default;
    // An already loaded module by file name, or none. Never loads one.
    virtual ModuleHandle GetModuleHandle(const char* name) = 0;
    // An export of the module by name, or none.
    virtual ExportAddress GetProcAddress(ModuleHandle module, const char* name) = 0;
};

// The lookup in use.
ModuleLookup& CurrentModuleLookup();
// Installs a stand-in (none puts the platform's own back); gives the one
// that was installed before, none when it was the platform's.
ModuleLookup* SetModuleLookup(ModuleLookup* lookup);
