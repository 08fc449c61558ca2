-- Eases from 0 to 1 over the first two seconds (smoothstep), then holds.
function GetValue()
  local tick = k.GetTick()
  assert(tick, "a value request has a tick")
  local t = math.min(tick / 2000, 1)
  return t * t * (3 - 2 * t)
end
