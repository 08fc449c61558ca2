-- The price through the link, plus the secret once it is public, plus 1000
-- when the first value channel of the group is the price itself.
function GetValue()
    local value = channel.GetChild(0):GetValue()
    local secret = channel.GetPublicFromGroup("Shop", "secret")
    if secret then
        value = value + secret:GetValue()
    end
    local shop = channelGroup.GetGroup("shop")
    local first = shop:GetChannelOfSameTypeInGroup(channel.GetChild(0))
    if first and first:GetValue() == channel.GetChild(0):GetValue() then
        value = value + 1000
    end
    return value
end

-- The first call makes the secret public; the next value request finds it.
function CallChannel()
    channel.GetChild(1):SetPublic(1)
end
