local helper = require("helper")
local frames = 0

function GetValue()
  local speed = channel.GetChild(0)
  frames = frames + 1
  local doubled = helper.double(speed:GetValue())
  local inner = channel.GetChild(1)
  local innerValue = inner:GetValue()
  return doubled + innerValue
end

function CallChannel()
  error("called after " .. frames .. " frames")
end
