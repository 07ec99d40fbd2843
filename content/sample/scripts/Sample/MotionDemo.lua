-- Sample.MotionDemo: a button that jumps when clicked, and a camera over a
-- bounded ground plane that is dragged, glides on after the release and
-- stops. The camera is not drawn; a marker on the map at the bottom shows
-- where it is, and the log says where it glides and stops.
-- Run with --set demo=motion (see docs/ui.md).
local Log = require 'Common.Log'

local log = Log.Tagged("MotionDemo")
local MotionDemo = {}

local camera, marker
local wasDragging, last, still = false, nil, 0
local mapScale = 600 / 40 -- map pixels per ground unit (boundaries -20..20)

function MotionDemo.Start()
    local archive = CS.engine.Application.streamingAssetsPath .. "/ui/screens.unity3d"
    local ok, screen = pcall(CS.engine.ui.Template.Load, archive, "Assets/UI/MotionScreen.json")
    if not ok then
        log.Warning("no motion screen: %s", tostring(screen))
        return
    end
    screen:Instantiate()
    camera = CS.engine.GameObject.Find("GroundCamera"):GetComponent("TouchCamera")
    marker = CS.engine.ui.RectTransform.Of(CS.engine.GameObject.Find("Marker"))
    -- The package's settings, from the script.
    camera.camFollowFactor = 12
    log.Info("camera over the ground from (%.0f, %.0f) to (%.0f, %.0f), zoom %.0f", camera.boundaryMin.x,
        camera.boundaryMin.y, camera.boundaryMax.x, camera.boundaryMax.y, camera.zoom)
end

local function where(p) return string.format("(%.2f, %.2f)", p.x, p.z) end

function MotionDemo.Update()
    if not camera then return end
    local p = camera.position
    marker.anchoredPosition = { x = p.x * mapScale, y = p.z * mapScale }
    local dragging = camera.isDragging
    if dragging and not wasDragging then log.Info("drag starts at %s", where(p)) end
    if wasDragging and not dragging then
        log.Info("released at %s", where(p))
        still = 0
    end
    if last and not dragging then
        local moved = math.abs(p.x - last.x) + math.abs(p.z - last.z)
        if moved > 1e-4 then
            if still < 0 then still = 0 end
            still = still + 1
            if still % 10 == 1 then log.Info("gliding at %s", where(p)) end
        elseif still > 0 then
            log.Info("stopped at %s", where(p))
            still = -1
        end
    end
    wasDragging = dragging
    last = p
end

return MotionDemo
