-- Hotfix.LuaHotfixMain: the sample update stage.
--
-- It compares the content version on the update server with the installed
-- one (the packaged one when nothing is installed yet), downloads the files
-- the update lists, checks their MD5, installs them under the hotfix root,
-- writes the new version there and completes with parameters for the main
-- scripts. After installing an update the first run asks for the stage to
-- run once more ("runHotfix"), as a game does when the update replaced the
-- update scripts themselves; the second run ("ReHotfix") finds the versions
-- equal and hands over at once.
--
-- The update server's address comes from the run setting "update_url"; the
-- server serves "version.txt", "files.txt" (lines "<path> <md5> <size>",
-- closed by "end <count> <md5>") and each listed file under "assets/".
local Log = require 'Common.Log'
local Version = require 'Common.Version'
local Settings = require 'Common.Settings'

local hotfix = hotfix
local appName = hotfixAppName or "Hotfix"
local log = Log.Tagged(appName)

local hotfixRoot = hotfix.persistentDataPath .. "/hotfix"

local manager = { frames = 0, started = false, finished = false }

local function finish(params)
    if manager.finished then return end
    manager.finished = true
    log.Info("done after %d frames", manager.frames)
    hotfix:Complete(params)
end

-- "files.txt": one "<path> <md5> <size>" line per file ('#' starts a
-- comment), then the line "end <count> <md5>": how many files it lists and
-- the MD5 of every byte before that line. A transfer that failed or was cut
-- short gives the empty or a partial text, not an error, so a list that does
-- not prove itself complete is refused rather than taken as a shorter update.
local function parseManifest(text)
    text = text or ""
    local body, trailer = text:match("^(.-)([^\n]*)\n?$")
    local count, digest = trailer:match("^end%s+(%d+)%s+(%x+)%s*$")
    if not count then return nil, "no closing line (the list is cut short)" end
    if CS.UnityHelper.MD5String(body) ~= digest:lower() then
        return nil, "its MD5 does not match its closing line"
    end
    local files = {}
    for raw in body:gmatch("[^\r\n]+") do
        local l = raw:gsub("#.*", "")
        if l:match("%S") then
            local path, md5, size = l:match("^%s*(%S+)%s+(%x+)%s+(%d+)%s*$")
            if not path or path:find("%.%.") then return nil, "bad line: " .. raw end
            files[#files + 1] = { path = path, md5 = md5:lower(), size = tonumber(size) }
        end
    end
    if #files ~= tonumber(count) then
        return nil, string.format("it lists %d file(s), its closing line says %s", #files, count)
    end
    return files
end

-- Files are downloaded into a staging folder and moved under "assets" only
-- when every one of them has arrived and matches its MD5: a failed update
-- leaves the installed files as they were.
local function installFiles(baseUrl, files, remoteText, remote)
    local staging = string.format("%s/download-%d-%d", hotfixRoot, remote.minor, remote.major)
    local index = 0
    local function nextFile()
        index = index + 1
        local file = files[index]
        if not file then
            hotfix:MoveDir(staging, hotfixRoot .. "/assets")
            -- MoveDir reports nothing: check what landed before claiming the version.
            for _, f in ipairs(files) do
                if hotfix:GetFileMD5(hotfixRoot .. "/assets/" .. f.path) ~= f.md5 then
                    log.Error("could not install %s", f.path)
                    finish({ updated = false, error = "install failed: " .. f.path })
                    return
                end
            end
            hotfix:WriteTextToFile(hotfixRoot .. "/version.txt", remoteText)
            log.Info("installed content %s (%d file(s))", Version.Format(remote), #files)
            finish({
                version = Version.Format(remote),
                updated = true,
                files = #files,
                runHotfix = appName == "Hotfix",
            })
            return
        end
        local url = baseUrl .. "/assets/" .. file.path
        local target = staging .. "/" .. file.path
        local lastPercent = -1
        hotfix:DownloadAndSaveAsync(url, target, function(err)
            if err and err ~= "" then
                log.Error("download of %s failed: %s", file.path, err)
                finish({ updated = false, error = err })
                return
            end
            local md5 = hotfix:GetFileMD5(target)
            if md5 ~= file.md5 then
                log.Error("%s has MD5 %s, the update lists %s", file.path, tostring(md5), file.md5)
                finish({ updated = false, error = "checksum mismatch: " .. file.path })
                return
            end
            log.Info("downloading %s 100%%", file.path)
            nextFile()
        end, function(_, percent)
            if percent ~= lastPercent and percent < 100 then
                lastPercent = percent
                log.Info("downloading %s %d%%", file.path, percent)
            end
        end)
    end
    nextFile()
end

local function checkRemote(baseUrl, installed)
    local versionUrl = baseUrl .. "/version.txt"
    hotfix:DownloadFileAsync(versionUrl, function(remoteText)
        local remote = Version.Parse(remoteText)
        if not remote then
            log.Error("the update server's version file is unusable")
            hotfix:ErrorVersionFile(versionUrl)
            return
        end
        log.Info("installed %s, remote %s", Version.Format(installed), Version.Format(remote))
        local order = Version.Compare(installed, remote)
        if order > 0 then
            log.Warning("the installed content is newer than the server's")
            hotfix:ErrorLocalVersionGreaterRemote(versionUrl)
        elseif order == 0 then
            finish({ version = Version.Format(installed), updated = false })
        else
            hotfix:DownloadFileAsync(baseUrl .. "/files.txt", function(manifest)
                local files, why = parseManifest(manifest)
                if not files then
                    log.Error("the update's file list is unusable: %s", why)
                    hotfix:ErrorVersionFile(baseUrl .. "/files.txt")
                    return
                end
                installFiles(baseUrl, files, remoteText, remote)
            end)
        end
    end)
end

-- The installed version, or the packaged one when nothing usable is installed.
local function readInstalledVersion(act)
    hotfix:LoadFileAsync(hotfixRoot .. "/version.txt", function(text)
        local installed = Version.Parse(text)
        if installed then return act(installed) end
        hotfix:LoadFileAsync(hotfix.streamingAssetsPath .. "/version.txt", function(packaged)
            act(Version.Parse(packaged) or { minor = 0, major = 0 })
        end)
    end)
end

local function start()
    log.Info("platform %s, language %s, data %s", hotfix.platform, hotfix.language, hotfix.persistentDataPath)
    local baseUrl = Settings.Get("update_url")
    if not baseUrl then
        log.Warning("no update server given (run setting update_url); skipping the update")
        finish({ updated = false })
        return
    end
    baseUrl = baseUrl:gsub("/+$", "")
    readInstalledVersion(function(installed) checkRemote(baseUrl, installed) end)
end

-- The main stage's device services (Sample.DeviceDemo) start while this
-- stage checks and downloads, so their first call finds them ready; with run
-- setting device_demo=off, which leaves the device alone, nothing starts.
if Settings.Get("device_demo") ~= "off" then
    local ok, err = pcall(function() CS.NativeHelper.PrepareDevice() end)
    if not ok then log.Warning("cannot prepare the device: %s", tostring(err)) end
end

-- Called by the host once per frame with the manager as its argument.
function manager:Update()
    self.frames = self.frames + 1
    if not self.started then
        self.started = true
        start()
    end
end

hotfixManager = manager
