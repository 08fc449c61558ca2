-- A sine wave of one cycle a second, from the frame's time.
function GetValue()
  local seconds = k.GetTick() / 1000
  return math.sin(2 * math.pi * seconds)
end
