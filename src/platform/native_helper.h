// NativeHelper is the one static facade through which the program and the
// scripts reach the device without knowing its operating system: the build
// and platform flags, the device language and the LZMA unpacker, among
// others. It keeps no state. The platform is fixed when the program is built
// (VIRELUNE_PLATFORM_IOS selects the iOS values; the default is Android).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/application.h"

class NativeHelper {
public:
    NativeHelper() = default;

    // Build and platform flags.
    static bool isEditor();
    static bool isAndroid();
    static bool isIOS();
    static std::string GetPlatform();
    // True on a device build; inside the editor, Game::Type::ConstValue's flag.
    static bool IsSimulateMode();
    // The device language as the engine reports it.
    static engine::SystemLanguage SystemLanguage();

    // ZipHelper's unpacker, arguments and result passed through unchanged.
    static bool DecompressionFile(const std::string& intputFileName, const std::string& outputFileName);
    static bool DecompressionData(std::span<const uint8_t> input, const std::string& outputFileName);
};
