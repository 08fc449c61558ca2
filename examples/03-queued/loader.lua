-- Queues the level on the first call; its value is the loader's progress
-- for it, from 0 to 1 (0 before it is queued).
local queued = false

function CallChannel()
    if not queued then
        k.LoadChannelGroupDQ("level.grp", "Level", 0, "level")
        queued = true
    end
end

function GetValue()
    if not queued then
        return 0
    end
    return k.GetDQProgress("level")
end
