-- Child 0 is a text channel, child 1 another script channel.
function GetValue()
    return #channel.GetChild(0):GetText()
end

-- Called each frame: appends a mark to the title while the other script's
-- value stays below 10 (asking for that value doubles it again).
function CallChannel()
    local title = channel.GetChild(0)
    if channel.GetChild(1):GetValue() < 10 then
        title:SetText(title:GetText() .. "!")
    end
end
