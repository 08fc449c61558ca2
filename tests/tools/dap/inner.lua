local offset = 1

function GetValue()
  compiled = jit and jit.status()
  return offset
end
