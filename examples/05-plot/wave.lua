-- A sine wave of one cycle a second, from the frame's time.
function GetValue()
  local tick = k.GetTick()
  assert(tick, "a value request has a tick")
  local seconds = tick / 1000
  return math.sin(2 * math.pi * seconds)
end
