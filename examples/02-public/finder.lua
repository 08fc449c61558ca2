-- The price through the link, plus the secret once it is public, plus 1000
-- when the first value channel of the group is the price itself.
function GetValue()
    local price = channel.GetChild(0)
    assert(price, "finder needs the price's link as child 0")
    local value = price:GetValue()
    local secret = channel.GetPublicFromGroup("Shop", "secret")
    if secret then
        value = value + secret:GetValue()
    end
    local shop = channelGroup.GetGroup("shop")
    local first = shop and shop:GetChannelOfSameTypeInGroup(price)
    if first and first:GetValue() == price:GetValue() then
        value = value + 1000
    end
    return value
end

-- The first call makes the secret public; the next value request finds it.
function CallChannel()
    local secret = channel.GetChild(1)
    if secret then
        secret:SetPublic(1)
    end
end
