// Values fixed at build time and the hotfix root: the one path that the boot,
// the hotfix stage and the script loaders share.
#pragma once

#include <string>

class MainValue {
public:
    MainValue() = delete;

    static constexpr int majorVersion = 2;
    static constexpr int minorVersion = 0;
    static constexpr int revisionVersion = 15;

    // "2.0.15": the three numbers joined with dots.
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
