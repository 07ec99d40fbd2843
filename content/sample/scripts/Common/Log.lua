-- Common.Log: the sample scripts' log lines go to the host's log at three
-- levels (information, warning, error), each line starting with a tag that
-- names the part of the scripts that wrote it.
local Log = {}

local sink
do
    local ok, debug = pcall(function() return CS.engine.Debug end)
    if ok and debug then
        sink = {
            info = function(text) debug.Log(text) end,
            warning = function(text) debug.LogWarning(text) end,
            error = function(text) debug.LogError(text) end,
        }
    else
        sink = {
            info = function(text) print("[info] " .. text) end,
            warning = function(text) print("[warning] " .. text) end,
            error = function(text) print("[error] " .. text) end,
        }
    end
end

local function line(tag, fmt, ...)
    local text = select("#", ...) > 0 and string.format(fmt, ...) or tostring(fmt)
    return tag and (tag .. ": " .. text) or text
end

-- A logger whose lines start with "<tag>: ".
function Log.Tagged(tag)
    return {
        Info = function(fmt, ...) sink.info(line(tag, fmt, ...)) end,
        Warning = function(fmt, ...) sink.warning(line(tag, fmt, ...)) end,
        Error = function(fmt, ...) sink.error(line(tag, fmt, ...)) end,
    }
end

return Log
