// Values fixed at build time and the hotfix root: the one path that the boot,
// the hotfix stage and the script loaders share.
#pragma once

#include <string>

class MainValue {
public:
    MainValue() = delete;

    // The build's project version (CMakeLists.txt), the one place it is written.
    static constexpr int majorVersion = VIRELUNE_VERSION_MAJOR;
    static constexpr int minorVersion = VIRELUNE_VERSION_MINOR;
    static constexpr int revisionVersion = VIRELUNE_VERSION_PATCH;

    // The three numbers joined with dots ("2.0.15").
    static std::string Version();

    static inline std::string productName = "Virelune";

    static inline const std::string VersionFileName = "version.txt";
    static inline const std::string HotfixPath = "hotfix";

    // "luacode.unity3d": the script code archive.
    static std::string LuaCodeFileName();

    // The data directory joined with "hotfix"; computed on every call, and
    // the directory is not created.
    static std::string GetHotfixPathRoot();
};
