-- The value of child 0, doubled; the child keeps the new value.
function GetValue()
    local speed = channel.GetChild(0)
    speed:SetValue(speed:GetValue() * 2)
    return speed:GetValue()
end
