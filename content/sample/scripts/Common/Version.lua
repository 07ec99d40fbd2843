-- Common.Version: content versions as the layer writes them in "version.txt":
-- the first "<minor> <major>" pair of numbers in the text (blanks or tabs
-- between them). The major number is compared first. A text without such a
-- pair, or with a zero in it, is no version at all.
local Version = {}

function Version.Parse(text)
    if type(text) ~= "string" then return nil end
    local minor, major = text:match("(%d+)[ \t]+(%d+)")
    minor, major = tonumber(minor), tonumber(major)
    if not minor or not major or minor == 0 or major == 0
        or minor > 0x7fffffff or major > 0x7fffffff then
        return nil
    end
    return { minor = math.tointeger(minor), major = math.tointeger(major) }
end

-- -1, 0 or 1 as a is older than, the same as, or newer than b.
function Version.Compare(a, b)
    if a.major ~= b.major then return a.major < b.major and -1 or 1 end
    if a.minor ~= b.minor then return a.minor < b.minor and -1 or 1 end
    return 0
end

function Version.Format(v)
    return string.format("%d %d", v.minor, v.major)
end

return Version
