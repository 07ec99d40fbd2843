-- Sample.ListDemo: a screen made from a template in an asset archive, with a
-- vertical list of 1,000 entries that keeps only the rows on screen alive.
-- Drive it with timed input and look at it with snapshots (see README.md).
local Log = require 'Common.Log'

local log = Log.Tagged("ListDemo")
local ListDemo = {}

-- Alternate rows get a lighter colour, so scrolling shows in a snapshot.
local rowColours = {
    [0] = { r = 0.25, g = 0.3, b = 0.4, a = 1 },
    [1] = { r = 0.3, g = 0.38, b = 0.5, a = 1 },
}

function ListDemo.Start()
    local archive = CS.engine.Application.streamingAssetsPath .. "/ui/screens.unity3d"
    local ok, screen = pcall(CS.engine.ui.Template.Load, archive, "Assets/UI/ListScreen.json")
    if not ok then
        log.Warning("no list screen: %s", tostring(screen))
        return
    end
    screen:Instantiate()
    local list = CS.engine.GameObject.Find("List"):GetComponent("Assets.UI.ScrollList")
    local rendered = 0
    local firstScreen = true
    list.onItemRender = function(index, item)
        rendered = rendered + 1
        if not firstScreen then
            log.Info("entry %d shown in a recycled row (%d rows alive, %d renders)", index + 1, list.poolSize, rendered)
        end
        item.gameObject:GetComponent("engine.ui.Image").color = rowColours[index % 2]
        local label = item.gameObject:GetChildren()[1]:GetComponent("engine.ui.Text")
        -- Chinese as the game shows it: from the CJK face, shaped with the rest.
        label.text = string.format("Entry %d · 条目 %d", index + 1, index + 1)
    end
    list:SetItem(CS.engine.GameObject.FindIncludingInactive("Row"))
    list.ChildCount = 1000
    log.Info("a list of %d entries is up at frame %d", list.ChildCount, CS.engine.Time.frameCount)
    -- The list lays itself out when it starts, in the next frame; what is
    -- rendered after that comes from scrolling.
    ListDemo.started = function() firstScreen = false end
end

-- Called every frame by LuaMain.
function ListDemo.Update()
    if ListDemo.started and CS.engine.Time.frameCount > 0 then
        ListDemo.started()
        ListDemo.started = nil
    end
end

return ListDemo
