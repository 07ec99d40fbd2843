// The scripts' face of the platform subsystem: NativeHelper's flags and its
// unpacker.
#include "platform/platform_bindings.h"

#include "script/bridge/registration.h"

#include "platform/native_helper.h"

#include <cstdint>
#include <span>
#include <string>

namespace {

// DecompressionData(bytes, outputFileName) reads the script string in place:
// the compressed input is held once, by the script, never copied. Only Lua
// API calls that may raise run outside the try block, and no C++ object is
// alive across them.
int DecompressionData(lua_State* L) {
    size_t size = 0;
    const char* data = luaL_checklstring(L, 1, &size);
    size_t outputSize = 0;
    const char* output = luaL_checklstring(L, 2, &outputSize);
    bool ok = false;
    try {
        ok = NativeHelper::DecompressionData(std::span(reinterpret_cast<const uint8_t*>(data), size),
                                             std::string(output, outputSize));
    } catch (...) {
        ok = false;
    }
    lua_pushboolean(L, ok);
    return 1;
}

}  // namespace

void script::RegisterPlatformBindings(script::Registry& r) {
    r.Class<NativeHelper>("NativeHelper", "The device facade: platform flags, language, unpacker.")
        .StaticProperty("isEditor", "True inside the development editor.", [] { return NativeHelper::isEditor(); })
        .StaticProperty("isAndroid", "True on the Android build.", [] { return NativeHelper::isAndroid(); })
        .StaticProperty("isIOS", "True on the iOS build.", [] { return NativeHelper::isIOS(); })
        .StaticProperty("IsSimulateMode", "True on a device; in the editor, the simulate-mode flag.",
                        [] { return NativeHelper::IsSimulateMode(); })
        .StaticProperty("SystemLanguage", "The device language: the engine's SystemLanguage number.",
                        [] { return static_cast<int>(NativeHelper::SystemLanguage()); })
        .Static("GetPlatform", "\"Android\" on the Android build.", [] { return NativeHelper::GetPlatform(); })
        .Static("DecompressionFile",
                "Unpacks the .lzma file intputFileName into outputFileName; true when the whole output was made.",
                [](std::string intputFileName, std::string outputFileName) {
                    return NativeHelper::DecompressionFile(intputFileName, outputFileName);
                })
        .Raw("DecompressionData",
             "(bytes, string) -> boolean: unpacks .lzma bytes into outputFileName; true when the whole output "
             "was made.",
             &DecompressionData);
}
