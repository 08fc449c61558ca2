local helper = {}

function helper.double(x)
  local result = x * 2
  return result
end

return helper
