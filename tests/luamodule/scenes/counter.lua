local calls = 0

function GetValue()
  local v = channel.GetChild(0)
  assert(v, "no child")
  if v:GetValue() < 0 then
    error("below zero")
  end
  return calls * 1000 + k.GetTick()
end

function CallChannel()
  calls = calls + 1
end
