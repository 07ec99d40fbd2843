-- Common.Settings: run-time values given to the host with
-- `virelune run --set KEY=VALUE` (nil when the key was not given, or when the
-- host offers no run settings at all).
local Settings = {}

local ok, runSettings = pcall(function() return CS.RunSettings end)
if not ok then runSettings = nil end

function Settings.Get(key)
    if not runSettings then return nil end
    local value = runSettings.Get(key)
    if value == nil or value == "" then return nil end
    return value
end

return Settings
