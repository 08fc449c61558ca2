-- The level's public "door" once the level is loaded, -1 before.
function GetValue()
    local door = channel.GetPublicFromGroup("Level", "door")
    if door then
        return door:GetValue()
    end
    return -1
end
