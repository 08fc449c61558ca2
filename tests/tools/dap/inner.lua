local offset = 1

function GetValue()
  return offset
end
