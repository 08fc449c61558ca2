-- Eases from 0 to 1 over the first two seconds (smoothstep), then holds.
function GetValue()
  local t = math.min(k.GetTick() / 2000, 1)
  return t * t * (3 - 2 * t)
end
