-- Child 0 is a text channel, child 1 another script channel.
function GetValue()
    local title = channel.GetChild(0)
    assert(title, "banner needs its title as child 0")
    return #title:GetText()
end

-- Called each frame: appends a mark to the title while the other script's
-- value stays below 10 (asking for that value doubles it again).
function CallChannel()
    local title = channel.GetChild(0)
    local other = channel.GetChild(1)
    if title and other and other:GetValue() < 10 then
        title:SetText(title:GetText() .. "!")
    end
end
