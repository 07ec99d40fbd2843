#include "platform/native_helper.h"

#include "util/const_value.h"
#include "storage/zip_helper.h"

bool NativeHelper::isEditor() { return engine::Application::isEditor(); }

#if defined(VIRELUNE_PLATFORM_IOS)
bool NativeHelper::isAndroid() { return false; }
bool NativeHelper::isIOS() { return true; }
std::string NativeHelper::GetPlatform() { return "iOS"; }
#else
bool NativeHelper::isAndroid() { return true; }
bool NativeHelper::isIOS() { return false; }
std::string NativeHelper::GetPlatform() { return "Android"; }
#endif

bool NativeHelper::IsSimulateMode() { return !isEditor() || Game::Type::ConstValue::IsSimulateMode(); }

engine::SystemLanguage NativeHelper::SystemLanguage() { return engine::Application::systemLanguage(); }

bool NativeHelper::DecompressionFile(const std::string& intputFileName, const std::string& outputFileName) {
    return ZipHelper::DecompressionFile(intputFileName, outputFileName);
}

bool NativeHelper::DecompressionData(std::span<const uint8_t> input, const std::string& outputFileName) {
    return ZipHelper::DecompressionData(input, outputFileName);
}
