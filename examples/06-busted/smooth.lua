-- Follows its target (child 0), halving the distance every 10 frames.
local kept = 1 - 0.5 ^ (1 / 10)
local value = 0

function GetValue()
  local target = channel.GetChild(0)
  assert(target, "smooth needs a target as child 0")
  value = value + (target:GetValue() - value) * kept
  return value
end
