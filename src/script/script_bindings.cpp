// The script host's own Lua face: the run-time values given on the command
// line (`virelune run --set KEY=VALUE`).
#include "script/script_bindings.h"

#include "script/bridge/registration.h"
#include "script/run_settings.h"

void script::RegisterScriptBindings(script::Registry& r) {
    r.Class<RunSettings>("RunSettings", "Run-time values given to the host with `virelune run --set KEY=VALUE`.")
        .Static("Get", "The value given for a key, or nil.",
                [](const std::string& key) { return RunSettings::Get(key); })
        .Static("GetOr", "The value given for a key, or the fallback.",
                [](const std::string& key, const std::string& fallback) { return RunSettings::GetOr(key, fallback); })
        .Static("Has", "True when a value was given for the key.",
                [](const std::string& key) { return RunSettings::Has(key); });
}
