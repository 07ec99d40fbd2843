// The hotfix stage's Lua face: the services object the hotfix scripts find in
// their global "hotfix" (and as the class CS.HotfixMethod).
#include "hotfix/hotfix_bindings.h"

#include "hotfix/hotfix_method.h"
#include "host/hotfix_value_convert.h"
#include "script/bridge/registration.h"

// Ties each name the scripts use to a C++ member and a help text. The quoted names are what
// scripts call, so changing one breaks them even though the C++ still compiles. The static task
// functions and ProgressPercent are not bound: scripts reach downloads and loads only through the
// wrappers, which check the callback and run the work on the current stage.
void script::RegisterHotfixBindings(script::Registry& r) {
    // The properties are given getters only. Enable is bound as a static because it needs no
    // services object. LoadUiPrefab goes through a lambda returning script::Nil instead of the C++
    // method, whose result is an empty object handle. For DownloadAndSaveAsync, the callback's
    // optional text is what makes success nil and failure a string. Complete and the two Error
    // entries end in the same HotFixMain::HotfixComplete, so the first of them to be called
    // decides the parameters and later ones are ignored with a warning.
    r.Class<HotfixMethod>("HotfixMethod",
                          "Services of the hotfix stage; the hotfix scripts find one in the global \"hotfix\".")
        .Constructor<>("A new services object (the stage makes the one in \"hotfix\").")
        .Property("streamingAssetsPath", "The packaged content directory.", &HotfixMethod::streamingAssetsPath)
        .Property("persistentDataPath", "The device's persistent data directory.", &HotfixMethod::persistentDataPath)
        .Property("temporaryCachePath", "The device's temporary cache directory.", &HotfixMethod::temporaryCachePath)
        .Property("platform", "The platform name, \"android\".", &HotfixMethod::platform)
        .Property("language", "The update language, \"en\".", &HotfixMethod::language)
        .Static("Enable", "True unless the program runs inside the development editor.", &HotfixMethod::Enable)
        .Method("LoadFileAsync",
                "Loads a local file's text (a path, or a file:// or jar:file:// location); act(text) in a later "
                "frame, empty text when it cannot be read.",
                &HotfixMethod::LoadFileAsync)
        .Method("DownloadFileAsync", "GET of a URL; act(text) in a later frame, also after an error (logged).",
                &HotfixMethod::DownloadFileAsync)
        .Method("DownloadAndSaveAsync",
                "GET of a URL saved to a file (replaced only when the whole body arrived); act(nil) on success, "
                "act(error text) on failure; progress(url, percent) once per frame when given.",
                &HotfixMethod::DownloadAndSaveAsync)
        .Method("WriteTextToFile", "Writes a text to a file, replacing it.", &HotfixMethod::WriteTextToFile)
        .Method("MoveDir", "Moves a directory (its content merged into an existing destination).",
                &HotfixMethod::MoveDir)
        .Method("GetFileMD5", "MD5 of a file as 32 lowercase hex digits; nil when it cannot be read.",
                &HotfixMethod::GetFileMD5)
        .Method("LoadUiPrefab", "Always nil.", [](HotfixMethod&, const std::string&) { return script::Nil{}; })
        .Method("Complete",
                "Ends the stage with a table of parameters for the main scripts (\"hotfixParam\"); teardown on the "
                "next frame. Values: nil, booleans, numbers, strings and tables of them.",
                &HotfixMethod::Complete)
        .Method("ErrorVersionFile", "Ends the stage without parameters (the version file was unusable).",
                &HotfixMethod::ErrorVersionFile)
        .Method("ErrorLocalVersionGreaterRemote",
                "Ends the stage without parameters (the installed content is newer than the server's).",
                &HotfixMethod::ErrorLocalVersionGreaterRemote);
}
