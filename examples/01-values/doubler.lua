-- The value of child 0, doubled; the child keeps the new value, so every
-- request doubles it again (two a frame in this scene: the run's and
-- banner's).
function GetValue()
    local speed = channel.GetChild(0)
    assert(speed, "doubler needs its speed as child 0")
    speed:SetValue(speed:GetValue() * 2)
    return speed:GetValue()
end
